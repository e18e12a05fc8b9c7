/*
 * Each report drives two states, presence and visit, and fills a window of the visit's latest
 * distances, which readyToMeasure judges until the caller calls markMeasured.
 */
#include "VisitTracker.h"

#include <algorithm>

namespace screen {

VisitTracker::Change VisitTracker::onDistance(double distanceMm) {
    return distanceMm < 0.0 ? onNobody() : onSomebody(distanceMm);
}

VisitTracker::Change VisitTracker::onNobody() {
    const bool wasPresent = m_present;
    m_present = false;
    m_inVisit = false;
    m_recent.clear();
    return wasPresent ? Change::Vanished : Change::None;
}

VisitTracker::Change VisitTracker::onSomebody(double distanceMm) {
    Change change = m_present ? Change::None : Change::Appeared;
    m_present = true;
    // With the default tuning a visit starts at 700 mm or less and ends above 800 mm; at 750 mm
    // none starts and none ends.
    if (!m_inVisit && distanceMm <= m_tuning.rangeMm) {
        m_inVisit = true;
        m_measured = false;
        ++m_visits;
        change = Change::EnteredRange;
    } else if (m_inVisit && distanceMm > m_tuning.rangeMm + m_tuning.hysteresisMm) {
        m_inVisit = false;
        m_recent.clear();
        return Change::LeftRange;
    }
    if (m_inVisit) {
        m_recent.push_back(distanceMm);
        if (static_cast<int>(m_recent.size()) > m_tuning.steadyReports) m_recent.pop_front();
    }
    return change;
}

bool VisitTracker::readyToMeasure() const {
    if (!m_inVisit || m_measured || static_cast<int>(m_recent.size()) < m_tuning.steadyReports)
        return false;
    const auto [low, high] = std::minmax_element(m_recent.begin(), m_recent.end());
    // With the defaults, 650, 660 and 680 are ready (spread 30). 690, 705 and 695 are not: 705 is
    // beyond the range, although the visit goes on.
    return *high <= m_tuning.rangeMm && *high - *low <= m_tuning.steadySpreadMm;
}

}  // namespace screen
