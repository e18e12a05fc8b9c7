/*
 * Turns one site reading into a verdict, with a sentence of reason that quotes the numbers
 * compared. Each judgement first settles its threshold from the estimates already held, then adds
 * the site's offset to the reading, compares, and last stores the new estimate. The baseline and
 * the time of the last judgement carry over between calls, so readings should arrive in time
 * order.
 */
#include "Decision.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

namespace screen {

namespace {

// The share of the baseline's estimates left out at each end.
constexpr double kTrimShare = 0.2;

std::string figure(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

const char* ruleName(DecisionRule rule) {
    return rule == DecisionRule::Absolute ? "absolute" : "relative";
}

// Sorts a copy, because m_baseline must keep its arrival order. Twelve estimates lose two at each
// end (0.2 * 12 = 2.4, cut to 2) and fewer than five lose none; an empty baseline would divide
// zero by zero.
double Decision::baselineC() const {
    std::vector<double> sorted(m_baseline.begin(), m_baseline.end());
    std::sort(sorted.begin(), sorted.end());
    const auto trim = static_cast<long>(kTrimShare * sorted.size());
    return std::accumulate(sorted.begin() + trim, sorted.end() - trim, 0.0) /
           static_cast<double>(sorted.size() - 2 * trim);
}

double Decision::thresholdAt(double tS) {
    if (m_settings.rule == DecisionRule::Absolute) return m_settings.elevatedC;
    // Even asking for a threshold can drop the baseline here.
    if (!m_baseline.empty() && tS - m_lastS > m_settings.baselineResetS) m_baseline.clear();
    if (static_cast<int>(m_baseline.size()) < m_settings.baselineMin) return m_settings.elevatedC;
    // The band must not be negative, as std::clamp needs its lower bound at or below its upper.
    return std::clamp(baselineC() + m_settings.marginC,
                      m_settings.elevatedC - m_settings.relativeBandC,
                      m_settings.elevatedC + m_settings.relativeBandC);
}

Judgement Decision::judge(double tS, Site site, double siteC) {
    Judgement j;
    j.thresholdC = thresholdAt(tS);
    // Set only after thresholdAt, which measures the quiet time from the previous value.
    m_lastS = tS;
    const bool forming = m_settings.rule == DecisionRule::Relative &&
                         static_cast<int>(m_baseline.size()) < m_settings.baselineMin;
    j.estimateC =
        siteC + (site == Site::InnerCanthi ? m_settings.canthiOffsetC : m_settings.faceMaxOffsetC);
    const std::string against = m_settings.rule == DecisionRule::Absolute || forming
                                    ? figure("the threshold %.2f", j.thresholdC) +
                                          (forming ? " (baseline still forming)" : "")
                                    : figure("the baseline %.2f", baselineC()) +
                                          figure(" + %.2f", m_settings.marginC) +
                                          figure(" (threshold %.2f)", j.thresholdC);
    const std::string estimate = figure("estimate %.2f", j.estimateC);
    // Tested before the ceiling and returned early, so such a reading is neither elevated nor
    // added to the baseline.
    if (j.estimateC > m_settings.highC) {
        j.verdict = ScreeningVerdict::Retry;
        j.reason = estimate + figure(" above %.2f: no skin reading", m_settings.highC);
        return j;
    }
    if (j.estimateC < m_settings.lowC) {
        j.verdict = ScreeningVerdict::Low;
        j.reason = estimate + figure(" below %.2f: skin too cold to judge", m_settings.lowC);
    } else if (j.estimateC >= m_settings.ceilingC) {
        j.verdict = ScreeningVerdict::Elevated;
        j.reason = estimate + figure(" at or above the ceiling %.2f", m_settings.ceilingC);
    } else if (j.estimateC >= j.thresholdC) {
        j.verdict = ScreeningVerdict::Elevated;
        j.reason = estimate + " at or above " + against;
    } else {
        j.verdict = ScreeningVerdict::Normal;
        j.reason = estimate + " below " + against;
    }
    // Added after the verdict, so an estimate never shifts its own threshold; low ones join too.
    m_baseline.push_back(j.estimateC);
    if (static_cast<int>(m_baseline.size()) > m_settings.baselineCount) m_baseline.pop_front();
    return j;
}

}  // namespace screen
