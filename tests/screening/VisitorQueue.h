// VisitorQueue: people in order in front of a Screening, drawn frame by
// frame as the camera and the proximity sensor would see them, and each
// verdict checked against the visitors' own truth: who was in front when it
// was decided, whether every frame of its hold came from them, whether it
// is the verdict their canthi call for, and how long it stayed shown after
// they left.
#ifndef TESTS_SCREENING_VISITORQUEUE_H
#define TESTS_SCREENING_VISITORQUEUE_H

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DrawnScene.h"
#include "Screening.h"
#include "Wording.h"

namespace screen {

// One stretch of a visitor's stay: from..until seconds, at face.distanceMm.
// A visitor who moves has several stretches with the same `who`.
struct QueueVisitor {
    int who = 0;
    double fromS = 0.0, untilS = 0.0;
    DrawnFace face;
    bool inView = true;  // drawn in the camera's view
    bool sensed = true;  // seen by the proximity sensor
};

// What a visitor must get: a verdict, or none (then at most "retry").
struct QueueTruth {
    int who = 0;
    std::optional<ScreeningVerdict> verdict;
};

struct QueueObject {
    double fromS = 0.0, untilS = 0.0;
    DrawnObject object;
};

struct QueueScene {
    std::vector<QueueVisitor> visitors;
    std::vector<QueueTruth> truths;
    std::vector<QueueObject> objects;
    // The reference source's temperature at t (none: not there); default 35.
    std::function<std::optional<double>(double)> referenceAt;
    float noiseC = 0.03f;
    bool blur = false;
};

struct QueueResult {
    std::vector<ScreeningOutcome> outcomes;
    std::vector<std::string> faults;  // each a sentence; none: all verdicts right
    double worstClearS = 0.0;  // longest a verdict was shown after its visitor left the front
};

class VisitorQueue {
public:
    static constexpr double kFrameS = 0.04, kReportS = 0.1, kClearS = 0.2;

    // The scene's times count from the kiosk's being ready (3 s in).
    static QueueResult play(const ScreeningSettings& settings, const QueueScene& scene) {
        VisitorQueue queue(settings, scene);
        return queue.run();
    }

private:
    static constexpr double kReadyS = 3.0;

    VisitorQueue(const ScreeningSettings& settings, const QueueScene& scene)
        : m_settings(settings), m_scene(scene), m_screening(settings) {}

    static bool present(const QueueVisitor& v, double t) { return t >= v.fromS && t < v.untilS; }

    // The visitor the sensor reports: the nearest one sensed.
    const QueueVisitor* front(double t) const {
        const QueueVisitor* nearest = nullptr;
        for (const QueueVisitor& v : m_scene.visitors)
            if (present(v, t) && v.sensed &&
                (!nearest || v.face.distanceMm < nearest->face.distanceMm))
                nearest = &v;
        return nearest;
    }
    int frontWho(double t) const {
        const QueueVisitor* v = front(t);
        return v ? v->who : 0;
    }

    DrawnScene sceneAt(double t, unsigned seed) const {
        DrawnScene s;
        s.noiseSeed = seed;
        s.noiseC = m_scene.noiseC;
        s.blur = m_scene.blur;
        if (m_scene.referenceAt) s.referenceC = m_scene.referenceAt(t);
        std::vector<const QueueVisitor*> inView;
        for (const QueueVisitor& v : m_scene.visitors)
            if (present(v, t) && v.inView) inView.push_back(&v);
        std::sort(inView.begin(), inView.end(), [](const QueueVisitor* a, const QueueVisitor* b) {
            return a->face.distanceMm > b->face.distanceMm;
        });
        for (const QueueVisitor* v : inView) s.faces.push_back(v->face);
        for (const QueueObject& o : m_scene.objects)
            if (t >= o.fromS && t < o.untilS) s.objects.push_back(o.object);
        return s;
    }

    double endS() const {
        double end = 0.0;
        for (const QueueVisitor& v : m_scene.visitors) end = std::max(end, v.untilS);
        for (const QueueObject& o : m_scene.objects) end = std::max(end, o.untilS);
        return end + 1.0;
    }

    // Whether `who` was in front all through [fromS, toS].
    bool inFrontThrough(int who, double fromS, double toS) const {
        for (double t = fromS; t <= toS + 1e-9; t += kFrameS / 2)
            if (frontWho(t) != who) return false;
        return true;
    }

    QueueResult run() {
        QueueResult result;
        unsigned seed = 0;
        double nextReport = 0.0;
        std::vector<int> decidedFor;  // by outcome's person number
        std::vector<double> leftAt;   // when the verdict's visitor stopped being in front
        auto fault = [&](const std::string& text) { result.faults.push_back(text); };
        for (double clock = 0.0; clock < kReadyS + endS(); clock += kFrameS) {
            const double t = clock - kReadyS;
            if (clock >= nextReport) {
                const QueueVisitor* v = front(t);
                m_screening.onDistance(
                    clock, v ? std::optional<double>(v->face.distanceMm) : std::nullopt);
                nextReport = clock + kReportS - 1e-9;
            }
            m_screening.onFrame(clock, sceneAt(t, ++seed).draw());
            for (ScreeningOutcome& o : m_screening.takeOutcomes()) {
                o.atS -= kReadyS;
                const int who = frontWho(o.atS);
                if (decidedFor.size() <= static_cast<size_t>(o.person))
                    decidedFor.resize(o.person + 1, 0), leftAt.resize(o.person + 1, -1.0);
                decidedFor[o.person] = who;
                result.outcomes.push_back(o);
                if (o.verdict == ScreeningVerdict::Retry) continue;
                const std::string what =
                    std::string(verdictKey(o.verdict)) + " at " + std::to_string(o.atS) + " s";
                if (!inFrontThrough(who, o.atS - m_settings.holdS, o.atS))
                    fault(what + ": its hold did not come from one visitor");
                const auto truth = std::find_if(m_scene.truths.begin(), m_scene.truths.end(),
                                                [&](const QueueTruth& q) { return q.who == who; });
                if (truth == m_scene.truths.end() || truth->verdict != o.verdict)
                    fault(what + " reached visitor " + std::to_string(who) +
                          ", whose truth is another");
            }
            const PersonView& view = m_screening.view();
            if (view.phase != PersonPhase::Verdict || !view.outcome) continue;
            const int person = view.outcome->person;
            if (frontWho(t) == decidedFor[person]) continue;
            if (leftAt[person] < 0) leftAt[person] = t;
            result.worstClearS = std::max(result.worstClearS, t - leftAt[person]);
        }
        for (const QueueTruth& q : m_scene.truths) {
            if (!q.verdict) continue;
            const bool got = std::any_of(
                result.outcomes.begin(), result.outcomes.end(), [&](const ScreeningOutcome& o) {
                    return o.verdict == *q.verdict && frontWho(o.atS) == q.who;
                });
            if (!got)
                result.faults.push_back("visitor " + std::to_string(q.who) + " never got " +
                                        verdictKey(*q.verdict));
        }
        if (result.worstClearS > kClearS)
            result.faults.push_back("a verdict stayed " + std::to_string(result.worstClearS) +
                                    " s after its visitor left");
        return result;
    }

    const ScreeningSettings m_settings;
    const QueueScene& m_scene;
    Screening m_screening;
};

}  // namespace screen

#endif
