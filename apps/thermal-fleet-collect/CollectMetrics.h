// CollectMetrics: the collector's own figures for /metrics: messages
// received, screenings inserted, duplicates, gaps in a kiosk's ids, messages
// rejected, and whether the broker and the database are connected.
//
// The counts are made on the broker's loop thread; text() runs on the metrics
// server's thread. Nothing blocks.
#ifndef THERMAL_FLEET_COLLECT_COLLECTMETRICS_H
#define THERMAL_FLEET_COLLECT_COLLECTMETRICS_H

#include <atomic>
#include <cstdint>
#include <string>

namespace collect {

struct CollectMetrics {
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> inserted{0};
    std::atomic<uint64_t> duplicates{0};
    std::atomic<uint64_t> gaps{0};
    std::atomic<uint64_t> missingIds{0};
    std::atomic<uint64_t> rejected{0};
    std::atomic<bool> mqttConnected{false};
    std::atomic<bool> databaseConnected{false};

    // The figures in the Prometheus text format 0.0.4.
    std::string text() const;
};

}  // namespace collect

#endif
