// Kiosk: the screening logic. It follows the visitors through the distance
// reports, measures each visitor once while they stand steady in range,
// judges the reading, prints it and saves a snapshot. It shows the camera and
// the module being lost and coming back, and measures nobody meanwhile.
//
// Everything here runs on the main thread: the SDK's callbacks only fill
// the Inbox and the FrameStore. Nothing here knows whether the camera and
// the module are real or simulated.
#ifndef THERMAL_SCREEN_KIOSK_H
#define THERMAL_SCREEN_KIOSK_H

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Console.h"
#include "ForeheadLocator.h"
#include "Inbox.h"
#include "ScreeningRecord.h"
#include "SdkLibrary.h"
#include "Snapshot.h"
#include "VisitTracker.h"
#include "screening/Outcome.h"

namespace screen {

// Where each screening's outcome goes besides its line, and what it is
// judged by, in °C.
struct OutcomeSinks {
    std::vector<ScreeningListener*> listeners;  // in order, the records first
    std::function<int64_t()> nextRecordId;      // the snapshot is named after it
    bool elevatedSnapshotsOnly = false;
    double thresholdC = 0.0;
    double lowC = 0.0;
};

class Kiosk {
public:
    // snapshots: null keeps no images.
    Kiosk(const SdkApi& sdk, ForeheadLocator& locator, const SnapshotWriter* snapshots,
          Console& console, double rangeMm, int unitMode);

    // Every outcome, device event and change of health goes to sinks (main
    // thread, before the outcome's line is printed).
    void setOutcomeSinks(OutcomeSinks sinks) { m_sinks = std::move(sinks); }

    // Handles the module events that arrived since the last call.
    void processInbox();
    // Measures the visitor when due and keeps the flat-field corrections
    // from getting too old; call it every tick.
    void tick();
    // A flat-field correction of the camera started at `at`.
    void correctionStarted(Clock::time_point at);
    // The correction that started last has ended.
    void correctionFinished(double durationS);

    const ScreeningRecord& record() const { return m_record; }

    // What the kiosk screen shows (main thread).
    const VisitTracker& tracker() const { return m_tracker; }
    double lastDistance() const { return m_lastDistance; }  // -1: nobody
    bool correcting() const { return m_correcting; }
    int unitMode() const { return m_unitMode; }
    // The SDK reports in unitMode from now on (the operator switched it).
    void switchUnit(int unitMode);

private:
    void handle(const ModuleEvent& event);
    void onDistance(const ModuleEvent& event);
    void onDistanceError(const ModuleEvent& event);
    void onLimit(const ModuleEvent& event);
    void onDeviceState(const ModuleEvent& event);
    std::string visitorName() const;

    void measure();
    ScreeningOutcome outcomeOf(const Reading& reading) const;
    void saveSnapshot(Reading& reading, const Frame& frame);
    void deviceEvent(const std::string& device, const std::string& event,
                     const std::string& details, double atS);
    void reportHealth();
    void printReading(const Reading& reading);
    void keepCorrectionFresh();

    const SdkApi& m_sdk;
    ForeheadLocator& m_locator;
    const SnapshotWriter* m_snapshots;
    OutcomeSinks m_sinks;
    std::optional<KioskHealth> m_health;  // as last reported
    Console& m_console;
    int m_unitMode;
    VisitTracker m_tracker;
    ScreeningRecord m_record;

    double m_lastDistance = -1.0;  // last report as the SDK gave it
    int m_errorStreak = 0;         // distance errors since the last report
    Clock::time_point m_lastCorrection;
    // While a device is lost its last frame or distance is stale: nobody is
    // measured until it is back.
    bool m_cameraUp = true;
    bool m_moduleUp = true;
    bool m_correcting = false;  // a correction started and has not ended
};

}  // namespace screen

#endif
