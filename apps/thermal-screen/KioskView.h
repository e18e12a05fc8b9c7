// KioskView: what the kiosk screen shows, worked out from the kiosk on the
// main thread every tick: the visitor's state (nobody, come closer, hold
// still, or the verdict, kept on screen kVerdictHold after the reading and
// as long as the measured visitor stays), the measuring rectangle to draw,
// and the status JSON of GET /api/status.
#ifndef THERMAL_SCREEN_KIOSKVIEW_H
#define THERMAL_SCREEN_KIOSKVIEW_H

#include <optional>
#include <string>

#include "ForeheadLocator.h"
#include "Kiosk.h"

namespace screen {

// The accessory's facts that the kiosk itself does not keep.
struct DeviceFacts {
    int camera = -1;  // GetDeviceState: 1 up, 0 down, -1 unknown
    int module = -1;
    std::string firmware;   // module firmware version, empty: unknown
    uint64_t pictures = 0;  // live pictures encoded so far
};

class KioskView {
public:
    static constexpr auto kVerdictHold = std::chrono::seconds(6);
    // The forehead is looked for this often while a visitor holds still.
    static constexpr auto kLocateEvery = std::chrono::milliseconds(200);

    enum class Phase { Nobody, ComeCloser, HoldStill, Verdict };

    explicit KioskView(ForeheadLocator& locator) : m_locator(locator) {}

    // Brings the view up to the kiosk's state at now.
    void update(const Kiosk& kiosk, Clock::time_point now);

    Phase phase() const { return m_phase; }
    // The rectangle to draw on the live image (grid pixels), if any.
    const std::optional<GridRect>& overlay() const { return m_overlay; }
    // The JSON of GET /api/status.
    std::string statusJson(const Kiosk& kiosk, const DeviceFacts& facts, double timeS) const;

private:
    Phase phaseOf(const Kiosk& kiosk, Clock::time_point now) const;
    void followForehead(const Kiosk& kiosk, Clock::time_point now);

    ForeheadLocator& m_locator;
    Phase m_phase = Phase::Nobody;
    size_t m_readingsSeen = 0;
    Clock::time_point m_verdictUntil;
    Clock::time_point m_nextLocate;
    std::optional<GridRect> m_overlay;
};

}  // namespace screen

#endif
