/*
 * Takes each broker message through parsing, storing and counting, and answers whether it may be
 * acknowledged. Only a lost database gives false, which makes the broker send the message again; a
 * message that can never be stored is dropped with true. m_down limits the console to one line
 * when the database goes and one when it is back.
 */
#include "Collector.h"

#include "app/TextEscape.h"

namespace collect {

bool Collector::onMessage(const std::string& topic, const std::string& payload) {
    ++m_metrics.received;
    try {
        // store() belongs inside the try as well: the database throws std::invalid_argument for
        // data it refuses, and without the catch such a message would never be dropped.
        return store(parseScreeningMessage(topic, payload));
    } catch (const std::invalid_argument& error) {
        reject(topic, error.what());
        return true;
    }
}

bool Collector::store(const ScreeningMessage& message) {
    ScreeningDatabase::Stored stored;
    try {
        stored = m_database.store(message);
    } catch (const DatabaseDown& error) {
        m_metrics.databaseConnected = false;
        if (!m_down)
            m_console.line("postgres", "lost",
                           m_console.alert(std::string(error.what()) + "; the broker keeps the "
                                                                       "messages meanwhile"));
        m_down = true;
        return false;
    }
    m_metrics.databaseConnected = true;
    if (m_down) m_console.line("postgres", "back", m_database.where());
    m_down = false;
    counted(message, stored);
    return true;
}

void Collector::counted(const ScreeningMessage& m, const ScreeningDatabase::Stored& stored) {
    if (!stored.inserted) {
        ++m_metrics.duplicates;
        return;
    }
    ++m_metrics.inserted;
    const std::string kiosk = screen::escapeControls(m.kioskId);
    if (!stored.previousTop) {
        m_console.line("kiosk", "first", kiosk + ", record " + std::to_string(m.id));
    } else if (m.id > *stored.previousTop + 1) {
        // With previousTop 7 and id 10, from is 8 and to is 9: one gap, two missing ids, "records
        // 8..9". An id below previousTop that is new counts as inserted only, and the gap counted
        // earlier stays counted.
        const int64_t from = *stored.previousTop + 1;
        const int64_t to = m.id - 1;
        ++m_metrics.gaps;
        m_metrics.missingIds += static_cast<uint64_t>(to - from + 1);
        m_console.line("kiosk", "gap",
                       m_console.alert(kiosk + ": records " + std::to_string(from) +
                                       (to > from ? ".." + std::to_string(to) : "") +
                                       " not received before record " + std::to_string(m.id)));
    }
}

void Collector::reject(const std::string& topic, const std::string& reason) {
    ++m_metrics.rejected;
    m_console.line("mqtt", "rejected",
                   screen::escapeControls(topic) + ": " + screen::escapeControls(reason) +
                       "; dropped");
}

}  // namespace collect
