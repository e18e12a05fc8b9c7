// Kiosk: the screening of the people in front, on the devices. It hands the
// screening the distance reports and each new frame's temperature map,
// prints what changes for the person in front, keeps every outcome with
// its snapshot, and tells the listeners (the records, the fleet) of
// outcomes, device events and health. It shows the camera and the module
// being lost and coming back; nobody is measured meanwhile.
//
// Everything here runs on the main thread: the SDK's callbacks only fill
// the Inbox, and frames are pulled from the SDK's frame mailbox. Nothing here knows whether the
// camera and the module are real or simulated.
#ifndef THERMAL_SCREEN_KIOSK_H
#define THERMAL_SCREEN_KIOSK_H

#include <cstdint>
#include <functional>
#include <vector>

#include "Screening.h"
#include "app/Console.h"
#include "device/CameraFrames.h"
#include "device/Inbox.h"
#include "device/SdkLibrary.h"
#include "device/TemperatureReader.h"
#include "kiosk/RunHistory.h"
#include "kiosk/ScreeningListener.h"
#include "kiosk/Snapshot.h"

namespace screen {

class Kiosk {
public:
    // snapshots: null keeps no images.
    Kiosk(const SdkApi& sdk, const CameraFrames& frames, const ScreeningSettings& settings,
          const SnapshotWriter* snapshots, Console& console, int unitMode);

    // Which outcomes get a snapshot, and its name: the id of the record the
    // outcome is to become.
    struct SnapshotRule {
        std::function<int64_t()> nextRecordId;
        bool elevatedOnly = false;
    };
    void setSnapshotRule(SnapshotRule rule) { m_snapshotRule = std::move(rule); }

    // Told of every outcome, device event and health change from now on;
    // the listener must outlive the kiosk.
    void addListener(ScreeningListener& listener) { m_listeners.push_back(&listener); }

    // Screening starts: the epoch of its clock (the terminal's time column
    // and the records count from it); the listeners get the health.
    void start(Clock::time_point epoch);
    // Handles the module events that arrived since the last call.
    void processInbox();
    // Screens the newest frame (the whole map while somebody is in range,
    // else what the screening reads then) and keeps the flat-field
    // corrections from getting too old; call it every tick.
    void tick();
    // A flat-field correction of the camera started at `at`.
    void correctionStarted(Clock::time_point at);
    // The correction that started last has ended.
    void correctionFinished(double durationS);
    // Tells the listeners of a device event the kiosk does not see itself
    // (a firmware update).
    void tellDeviceEvent(const DeviceEvent& event);

    const RunHistory& history() const { return m_history; }
    // The terminal's line of a kept outcome: printed once its record is
    // written, so that a printed verdict stands for a record on disk.
    void printOutcome(const ScreeningOutcome& outcome);

    // What the kiosk screen shows (main thread): the person in front only.
    const PersonView& personView() const { return m_view; }
    KioskHealth health() const;
    bool correcting() const { return m_correcting; }
    int unitMode() const { return m_unitMode; }
    // Figures are shown in unitMode from now on (the operator switched it).
    void switchUnit(int unitMode);

private:
    double now() const { return m_console.secondsNow(); }
    void handle(const ModuleEvent& event);
    void onDistance(const ModuleEvent& event);
    void onDistanceError(const ModuleEvent& event);
    void onLimit(const ModuleEvent& event);
    void onDeviceState(const ModuleEvent& event);

    void screenNewFrame();
    void reportChanges();
    void refreshView();
    void reportPhase();
    void keep(ScreeningOutcome outcome);
    void saveSnapshot(ScreeningOutcome& outcome);
    void keepCorrectionFresh();
    std::string where() const;

    const SdkApi& m_sdk;
    const CameraFrames& m_frames;
    const SnapshotWriter* m_snapshots;
    SnapshotRule m_snapshotRule;
    Console& m_console;
    int m_unitMode;
    Screening m_screening;
    RunHistory m_history;
    std::vector<ScreeningListener*> m_listeners;
    bool m_started = false;
    PersonView m_view;  // the screening's, with the kept outcome (its snapshot)

    TemperatureReader m_reader;
    TemperatureMap m_map;  // the newest frame's temperatures as far as they were read
    uint64_t m_lastFrame = 0;
    PersonPhase m_lastPhase = PersonPhase::Nobody;
    int m_lastPerson = 0;
    std::string m_lastReason;
    KioskHealth m_lastHealth;

    int m_errorStreak = 0;  // distance errors since the last report
    Clock::time_point m_lastCorrection;
    bool m_cameraUp = true;
    bool m_moduleUp = true;
    bool m_correcting = false;  // a correction started and has not ended
};

}  // namespace screen

#endif
