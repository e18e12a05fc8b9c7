// A fault armed for the next N frames of one sub command, or of every one.
#ifndef SIM_MODULE_FAULTBUDGET_H
#define SIM_MODULE_FAULTBUDGET_H

#include <cstdint>
#include <map>
#include <optional>

namespace sim {

class FaultBudget {
public:
    static constexpr int kAnySub = -1;

    // Arms the fault for the next nCount frames of bySub (kAnySub: of any
    // sub command), carrying nValue (a delay, for instance). nCount 0 disarms.
    void arm(int nSub, int nCount, int nValue = 0);
    // Uses up one frame of the budget for bySub, the specific sub command
    // first; returns the armed value, or nothing when the fault is not armed.
    std::optional<int> take(uint8_t bySub);
    void clear() { m_mapBudgets.clear(); }

private:
    struct Budget {
        int nCount;
        int nValue;
    };
    std::optional<int> takeFrom(int nKey);

    std::map<int, Budget> m_mapBudgets;
};

}  // namespace sim

#endif
