// Fleet: where the screening's outcomes go besides the terminal: the
// kiosk's records, the site's MQTT broker (with --mqtt) and the figures of
// /metrics. Made at start (a bad records file or broker URL ends the program
// there); everything but metricsText() is called on the main thread.
#ifndef THERMAL_SCREEN_FLEET_FLEET_H
#define THERMAL_SCREEN_FLEET_FLEET_H

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/Console.h"
#include "app/Options.h"
#include "device/SdkLibrary.h"
#include "fleet/KioskMetrics.h"
#include "fleet/MqttPublisher.h"
#include "kiosk/Kiosk.h"
#include "records/RecordKeeper.h"
#include "records/SnapshotLookup.h"
#include "records/WalCheckpointer.h"

namespace screen {

class Fleet {
public:
    // Opens the records (throws AppError, exit 1, when it cannot), prunes
    // them, and starts connecting to the broker with --mqtt.
    Fleet(const Options& options, Console& console);

    // The facts of the kiosk written with each record, once the devices run.
    void setDeviceFacts(const SdkApi& sdk);
    // The kiosk tells the records, the metrics and the broker from now on,
    // names its snapshots after the records and prints each outcome once
    // its record is written; the metrics count the
    // camera's frames from frames, which must outlive this.
    void attach(Kiosk& kiosk, const CameraFrames& frames, const Options& options);
    // The text of /metrics; the function runs on the web server's threads.
    std::function<std::string()> metricsText();
    // Whether a snapshot's name still belongs to a record (web server
    // threads); unset without --snapshots.
    std::function<bool(const std::string&)> snapshotKept();
    // Every tick: the hourly retention, and the line of each outcome whose
    // record was written since. Never waits for the disk.
    void tick();
    // At the end of screening: waits up to 5 s for the records handed over
    // and prints their lines.
    void finish();

private:
    KioskMetrics::Sources metricSources(const Options& options);
    MqttPublisher::Settings mqttSettings(const Options& options);

    const std::string m_kioskId;
    std::atomic<const CameraFrames*> m_frames{nullptr};  // set by attach()
    Kiosk* m_kiosk = nullptr;                            // set by attach()
    RecordStore m_store;
    WalCheckpointer m_checkpointer;
    std::unique_ptr<SnapshotLookup> m_snapshots;  // with --snapshots
    RecordKeeper m_keeper;
    KioskMetrics m_metrics;
    std::unique_ptr<MqttPublisher> m_publisher;
};

}  // namespace screen

#endif
