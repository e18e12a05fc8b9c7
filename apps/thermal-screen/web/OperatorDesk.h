// OperatorDesk: carries out the operator's requests from the kiosk screen
// on the main thread: a flat-field correction, a turn of the camera, or a
// switch of the display between °C / mm and °F / inches (the SDK stays in °C
// and mm, so the judgement and the distances do not change with it).
#ifndef THERMAL_SCREEN_OPERATORDESK_H
#define THERMAL_SCREEN_OPERATORDESK_H

#include "app/Console.h"
#include "app/Options.h"
#include "device/SdkLibrary.h"
#include "web/ControlQueue.h"

namespace screen {

class OperatorDesk {
public:
    // Motor units per press of rotate up / down.
    static constexpr int kRotateStep = 10;

    // The display unit and elevated boundary of options.
    OperatorDesk(const SdkApi& sdk, const Options& options, Console& console);

    // Main thread. Blocks as long as the SDK call (a rotation up to 100 ms).
    void run(Control control);

    int unitMode() const { return m_unitMode; }

private:
    void switchUnit();

    const SdkApi& m_sdk;
    Console& m_console;
    int m_unitMode;
    double m_alertC;  // elevated from this estimate, for the unit line
};

}  // namespace screen

#endif
