/*
 * Renders the collector's counters and connection flags as one Prometheus page. Each atomic is
 * loaded by itself, without a lock, so a page made while a message is being counted can mix
 * figures from slightly different moments.
 */
#include "CollectMetrics.h"

#include "fleet/PrometheusText.h"

namespace collect {

std::string CollectMetrics::text() const {
    using screen::PrometheusText;
    using Kind = PrometheusText::Kind;
    PrometheusText out;
    const auto counter = [&out](const char* name, const char* help,
                                const std::atomic<uint64_t>& value) {
        // The family comes first: sample() is given no name, so it belongs to the family opened
        // before it.
        out.family(name, Kind::Counter, help);
        out.sample(static_cast<double>(value.load()));
    };
    counter("thermal_collect_received_total", "Screening messages received from the broker.",
            received);
    counter("thermal_collect_inserted_total", "Screenings written to the database.", inserted);
    counter("thermal_collect_duplicates_total",
            "Screenings received again and already in the database.", duplicates);
    counter("thermal_collect_gaps_total", "Jumps over ids in a kiosk's screenings.", gaps);
    counter("thermal_collect_missing_ids_total", "Ids jumped over in a kiosk's screenings.",
            missingIds);
    counter("thermal_collect_rejected_total", "Messages that are no screening, dropped.", rejected);
    out.family("thermal_collect_connected", Kind::Gauge,
               "1 while connected to the broker or the database.");
    // Both connections share one family and are told apart by the label "to"; a query can pick
    // either.
    out.sample(mqttConnected ? 1 : 0, {{"to", "mqtt"}});
    out.sample(databaseConnected ? 1 : 0, {{"to", "postgres"}});
    return out.text();
}

}  // namespace collect
