/*
 * Keeps a countdown per sub command, plus one for any, and hands out the armed value until the
 * count is used up.
 */
#include "FaultBudget.h"

namespace sim {

void FaultBudget::arm(int nSub, int nCount, int nValue) {
    if (nCount <= 0)
        m_mapBudgets.erase(nSub);
    else
        m_mapBudgets[nSub] = Budget{nCount, nValue};
}

std::optional<int> FaultBudget::take(uint8_t bySub) {
    if (auto value = takeFrom(bySub)) return value;
    return takeFrom(kAnySub);
}

std::optional<int> FaultBudget::takeFrom(int nKey) {
    auto it = m_mapBudgets.find(nKey);
    if (it == m_mapBudgets.end()) return std::nullopt;
    const int nValue = it->second.nValue;
    // The last use removes the entry, disarming it.
    if (--it->second.nCount == 0) m_mapBudgets.erase(it);
    return nValue;
}

}  // namespace sim
