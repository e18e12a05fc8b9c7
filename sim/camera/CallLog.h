// CallLog.h - bounded ring of MAG_* calls (not thread-safe itself; the caller
// holds the library's state mutex).
#pragma once

#include <cstddef>
#include <vector>

#include "magsim.h"

namespace magsim {

class CallLog {
public:
    static constexpr size_t kCapacity = 65536;
    void add(const MagsimCall& c);
    int count() const { return static_cast<int>(count_); }
    bool get(int i, MagsimCall* out) const;
    int find(const char* function, int from) const;
    void clear() { start_ = count_ = 0; }

private:
    std::vector<MagsimCall> ring_;  // allocated once, on the first call
    size_t start_ = 0, count_ = 0;
};

}  // namespace magsim
