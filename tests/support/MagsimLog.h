// Reading the stand-in camera library's call log in tests.
#ifndef TESTS_MAGSIMLOG_H
#define TESTS_MAGSIMLOG_H

#include <string>
#include <vector>

#include "magsim.h"

namespace magsimlog {

// Every logged call, oldest first; only those named function when given.
inline std::vector<MagsimCall> calls(const char* function = nullptr) {
    std::vector<MagsimCall> found;
    const int count = magsim_log_count();
    for (int i = 0; i < count; ++i) {
        MagsimCall call;
        if (magsim_log_get(i, &call) && (!function || std::string(call.function) == function))
            found.push_back(call);
    }
    return found;
}

inline size_t count(const char* function) { return calls(function).size(); }

// The names of the logged calls, oldest first, without the query calls
// (MAG_Is...) that only ask for state.
inline std::vector<std::string> actions() {
    std::vector<std::string> names;
    for (const MagsimCall& call : calls()) {
        const std::string name = call.function;
        if (name.rfind("MAG_Is", 0) != 0) names.push_back(name);
    }
    return names;
}

}  // namespace magsimlog

#endif
