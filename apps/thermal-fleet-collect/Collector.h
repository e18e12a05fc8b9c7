// Collector: each screening message from the broker into the database, once,
// with its lines and counts: a kiosk seen for the first time, a gap in a
// kiosk's ids, a message that is no screening, the database lost and back.
//
// Called on the broker's loop thread; onMessage() blocks for the database.
#ifndef THERMAL_FLEET_COLLECT_COLLECTOR_H
#define THERMAL_FLEET_COLLECT_COLLECTOR_H

#include <string>

#include "CollectMetrics.h"
#include "app/Console.h"
#include "ScreeningDatabase.h"

namespace collect {

class Collector {
public:
    Collector(ScreeningDatabase& database, CollectMetrics& metrics, screen::Console& console)
        : m_database(database), m_metrics(metrics), m_console(console) {}

    // True when the message is committed to the database (or dropped as no
    // screening): it may be acknowledged. False: the database is down and
    // the message is to come again.
    bool onMessage(const std::string& topic, const std::string& payload);

private:
    bool store(const ScreeningMessage& message);
    void counted(const ScreeningMessage& message, const ScreeningDatabase::Stored& stored);
    void reject(const std::string& topic, const std::string& reason);

    ScreeningDatabase& m_database;
    CollectMetrics& m_metrics;
    screen::Console& m_console;
    bool m_down = false;  // the database was lost and it was said
};

}  // namespace collect

#endif
