// LegacyPerson: the person in front as a PersonView, worked out from the
// forehead kiosk's visit tracking and readings (main thread, every tick).
// A verdict is there only while the visitor it was measured on stays in
// range; the face box is where the kiosk measures or measured.
#ifndef THERMAL_SCREEN_LEGACYPERSON_H
#define THERMAL_SCREEN_LEGACYPERSON_H

#include "ForeheadLocator.h"
#include "Kiosk.h"
#include "screening/Outcome.h"

namespace screen {

class LegacyPerson {
public:
    // The forehead is looked for this often while a visitor holds still.
    static constexpr auto kLocateEvery = std::chrono::milliseconds(200);

    explicit LegacyPerson(ForeheadLocator& locator) : m_locator(locator) {}

    PersonView view(const Kiosk& kiosk, Clock::time_point now);

private:
    ForeheadLocator& m_locator;
    Clock::time_point m_nextLocate;
    std::optional<GridRect> m_forehead;
};

}  // namespace screen

#endif
