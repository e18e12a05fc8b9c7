// ControlBudget: how many operator controls the kiosk screen accepts, for
// every client together (there is one motor): at most kPerSecond controls
// in any second, and rotations of at most kMotorUnitsPerMinute motor units
// in any minute, up and down counted alike (to and fro wears the motor as
// much as one way).
#ifndef THERMAL_SCREEN_CONTROLBUDGET_H
#define THERMAL_SCREEN_CONTROLBUDGET_H

#include <Mutex.h>

#include <chrono>
#include <deque>
#include <string>
#include <utility>

namespace screen {

class ControlBudget {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kPerSecond = 10;
    static constexpr int kMotorUnitsPerMinute = 250;

    // Server threads: counts a control that moves the motor by motorUnits
    // (either way; 0: no motion) at now and returns true, or returns false
    // and says in why which limit it would pass.
    bool admit(int motorUnits, Clock::time_point now, std::string& why) EXCLUDES(m_mutex);

private:
    Mutex m_mutex;
    std::deque<Clock::time_point> m_lastSecond GUARDED_BY(m_mutex);
    std::deque<std::pair<Clock::time_point, int>> m_lastMinute GUARDED_BY(m_mutex);
    int m_unitsInMinute GUARDED_BY(m_mutex) = 0;
};

}  // namespace screen

#endif
