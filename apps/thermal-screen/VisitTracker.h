// VisitTracker: turns the stream of distance reports into visits.
//
// A visit begins when somebody comes within the measuring range and ends
// when they step back beyond it (with some hysteresis, so that a visitor
// swaying at the edge stays one visit) or nobody is reported. Each visit is
// measured once: the tracker says when the visitor stands steady in range
// and has not been measured yet.
#ifndef THERMAL_SCREEN_VISITTRACKER_H
#define THERMAL_SCREEN_VISITTRACKER_H

#include <deque>

namespace screen {

class VisitTracker {
public:
    struct Tuning {
        double rangeMm = 700.0;        // in range at or below this distance
        double hysteresisMm = 100.0;   // a visit ends beyond range + hysteresis
        int steadyReports = 3;         // reports in range before measuring...
        double steadySpreadMm = 40.0;  // ...that differ by at most this much
    };

    // What a report changed.
    enum class Change {
        None,
        Appeared,      // somebody is reported after nobody
        EnteredRange,  // a new visit began
        LeftRange,     // the visit ended, somebody is still reported
        Vanished,      // nobody is reported now (ends a visit too)
    };

    explicit VisitTracker(const Tuning& tuning) : m_tuning(tuning) {}

    // One distance report in millimetres; negative: nobody.
    Change onDistance(double distanceMm);

    // In range, steady, and not measured in this visit.
    bool readyToMeasure() const;
    void markMeasured() { m_measured = true; }

    bool present() const { return m_present; }
    bool inVisit() const { return m_inVisit; }
    bool measured() const { return m_measured; }
    int visitor() const { return m_visits; }  // number of the current or last visit

private:
    Change onNobody();
    Change onSomebody(double distanceMm);

    const Tuning m_tuning;
    bool m_present = false;
    bool m_inVisit = false;
    bool m_measured = false;
    int m_visits = 0;
    std::deque<double> m_recent;  // last reports of this visit
};

}  // namespace screen

#endif
