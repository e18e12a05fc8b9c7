/*
 * Stores calls in a ring that overwrites the oldest once full, and reads them back by age. Index 0
 * is the oldest call still held, so each add to a full log moves the remaining calls down by one
 * index.
 */
#include "CallLog.h"

#include <cstring>

namespace magsim {

void CallLog::add(const MagsimCall& c) {
    if (ring_.empty()) ring_.resize(kCapacity);
    if (count_ < kCapacity) {
        ring_[(start_ + count_) % kCapacity] = c;
        ++count_;
    } else {
        ring_[start_] = c;
        start_ = (start_ + 1) % kCapacity;
    }
}

bool CallLog::get(int i, MagsimCall* out) const {
    if (i < 0 || static_cast<size_t>(i) >= count_ || !out) return false;
    *out = ring_[(start_ + static_cast<size_t>(i)) % kCapacity];
    return true;
}

// To walk through all matches, pass the last answer plus one as from.
int CallLog::find(const char* function, int from) const {
    if (!function) return -1;
    if (from < 0) from = 0;
    for (size_t i = static_cast<size_t>(from); i < count_; ++i)
        if (std::strcmp(ring_[(start_ + i) % kCapacity].function, function) == 0)
            return static_cast<int>(i);
    return -1;
}

}  // namespace magsim
