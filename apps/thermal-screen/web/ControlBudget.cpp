/*
 * Checks each control against two sliding windows, one of times and one of motor units. A refused
 * control is not recorded and uses up none of the budget.
 */
#include "web/ControlBudget.h"

#include <cstdlib>

namespace screen {

bool ControlBudget::admit(int motorUnits, Clock::time_point now, std::string& why) {
    MutexLock lock(m_mutex);
    while (!m_lastSecond.empty() && now - m_lastSecond.front() >= std::chrono::seconds(1))
        m_lastSecond.pop_front();
    while (!m_lastMinute.empty() && now - m_lastMinute.front().first >= std::chrono::minutes(1)) {
        // Keeps the sum equal to the units still in the deque.
        m_unitsInMinute -= m_lastMinute.front().second;
        m_lastMinute.pop_front();
    }
    const int units = std::abs(motorUnits);
    if (static_cast<int>(m_lastSecond.size()) >= kPerSecond) {
        why = "more than " + std::to_string(kPerSecond) + " controls a second";
        return false;
    }
    // With 240 units used, 10 more pass and 20 do not. A control without motion adds 0 and is not
    // stopped here.
    if (m_unitsInMinute + units > kMotorUnitsPerMinute) {
        why = "more than " + std::to_string(kMotorUnitsPerMinute) + " motor units a minute";
        return false;
    }
    m_lastSecond.push_back(now);
    if (units > 0) {
        m_lastMinute.emplace_back(now, units);
        m_unitsInMinute += units;
    }
    return true;
}

}  // namespace screen
