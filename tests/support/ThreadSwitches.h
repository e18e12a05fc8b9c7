// Context switches of one thread of this process, from /proc: each is a
// wake-up after a sleep or a preemption.
#ifndef TESTS_SUPPORT_THREADSWITCHES_H
#define TESTS_SUPPORT_THREADSWITCHES_H

#include <cstdlib>
#include <fstream>
#include <string>

// Voluntary and involuntary switches so far of the thread with id tid (a
// name in /proc/self/task); 0 for a thread that is gone.
inline long contextSwitchesOf(const std::string& tid) {
    std::ifstream status("/proc/self/task/" + tid + "/status");
    long total = 0;
    for (std::string line; std::getline(status, line);)
        if (line.find("ctxt_switches:") != std::string::npos)
            total += std::atol(line.substr(line.find(':') + 1).c_str());
    return total;
}

#endif
