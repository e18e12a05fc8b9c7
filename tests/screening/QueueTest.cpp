// People in order in front of the screening, one case per way a verdict
// could reach the wrong person or come from the wrong place; each checked
// against the visitors' own truth (VisitorQueue).
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "HandOvers.h"
#include "VisitorQueue.h"

namespace screen {
namespace {

constexpr double kWellC = 35.4, kFebrileC = 37.0;
constexpr ScreeningVerdict kNormal = ScreeningVerdict::Normal;
constexpr ScreeningVerdict kElevated = ScreeningVerdict::Elevated;

ScreeningSettings withReference() {
    ScreeningSettings s;
    s.reference = ReferenceSource{DrawnScene::kReferenceX, DrawnScene::kReferenceY, 35.0};
    return s;
}

void expectRightVerdicts(const std::string& name, const QueueScene& scene) {
    SCOPED_TRACE(name);
    const QueueResult result = VisitorQueue::play(withReference(), scene);
    for (const std::string& fault : result.faults) ADD_FAILURE() << fault;
    for (const ScreeningOutcome& o : result.outcomes)
        std::printf("  %-52s person %d %-8s at %.2f s  %s\n", name.c_str(), o.person,
                    verdictKey(o.verdict), o.atS, o.reason.c_str());
}

TEST(ScreeningQueue, EveryHandOverGivesEachVisitorTheirOwnVerdict) {
    for (const HandOver& h : handOvers()) expectRightVerdicts(h.name, h.scene);
}

// One visitor with this face standing 4 s, who must get `truth`.
QueueScene alone(DrawnFace face, std::optional<ScreeningVerdict> truth) {
    QueueScene scene;
    scene.visitors = {{1, 0.0, 4.0, face}};
    scene.truths = {{1, truth}};
    return scene;
}

QueueScene withObject(QueueScene scene, DrawnObject object) {
    scene.objects.push_back({0.0, 4.0, object});
    return scene;
}

TEST(ScreeningQueue, EachTrapGivesNoVerdictToAnyoneElse) {
    const DrawnObject cup{20, 50, 10, 12, 45.0}, phone{120, 40, 9, 16, 33.0},
        radiator{110, 30, 45, 60, 40.0};
    const DrawnFace well{kWellC}, febrile{kFebrileC};
    std::vector<std::pair<std::string, QueueScene>> cases;

    // A hold shorter than its time, then the next person at once: the
    // first gets nothing (they left before a reading), the second their own.
    QueueScene shortHold;
    shortHold.visitors = {{1, 0.0, 0.5, DrawnFace{kWellC, {}, 600}},
                          {2, 0.5, 4.5, DrawnFace{kFebrileC, {}, 600}}};
    shortHold.truths = {{1, std::nullopt}, {2, kElevated}};
    cases.emplace_back("a hold shorter than its time, then the next", shortHold);

    // A febrile child below the camera's view is what the sensor sees; a
    // well adult farther back is what the camera sees.
    QueueScene child;
    child.visitors = {{1, 0.0, 4.0, DrawnFace{kFebrileC, {}, 500}, false},
                      {2, 0.0, 4.0, DrawnFace{kWellC, {}, 1000}}};
    child.truths = {{1, std::nullopt}, {2, std::nullopt}};
    cases.emplace_back("a child below the view, a face behind", child);

    for (const auto& [edge, x, top] : {std::tuple{"left", 8, 18}, std::tuple{"right", 152, 18},
                                       std::tuple{"top", 80, -12}, std::tuple{"bottom", 80, 85}}) {
        DrawnFace face{38.0};
        face.centreX = x;
        face.top = top;
        cases.emplace_back(std::string("a febrile face at the ") + edge + " edge",
                           alone(face, std::nullopt));
    }
    cases.emplace_back("a sun-warmed forehead", alone(DrawnFace{35.3, 36.5}, kNormal));
    cases.emplace_back("a hot cup beside a well face", withObject(alone(well, kNormal), cup));
    cases.emplace_back("a phone beside a febrile face",
                       withObject(alone(febrile, kElevated), phone));
    cases.emplace_back("a radiator beside a well face", withObject(alone(well, kNormal), radiator));
    for (const auto& [name, object] : {std::pair{"a hot cup", cup}, std::pair{"a phone", phone},
                                       std::pair{"a radiator", radiator}}) {
        QueueScene scene = alone(well, std::nullopt);
        scene.visitors[0].inView = false;  // held by somebody out of view
        cases.emplace_back(std::string(name) + " instead of a face", withObject(scene, object));
    }
    DrawnFace masked = febrile, hatted = well, turned = febrile, away = febrile;
    masked.mask = true;
    hatted.hat = true;
    turned.canthiShown = 1;
    away.canthiShown = 0;
    cases.emplace_back("a febrile face with a mask", alone(masked, kElevated));
    cases.emplace_back("a well face with a hat", alone(hatted, kNormal));
    cases.emplace_back("a febrile head turned aside", alone(turned, kElevated));
    cases.emplace_back("a febrile face looking away", alone(away, std::nullopt));
    QueueScene noisy = alone(febrile, kElevated);
    noisy.noiseC = 0.12f;
    cases.emplace_back("a noisy camera", noisy);
    QueueScene blurred = alone(well, kNormal);
    blurred.blur = true;
    cases.emplace_back("a soft focus", blurred);

    // A bystander's head over the reference for 3 s before a well person:
    // the last good correction holds; the head is no new reference.
    QueueScene covered;
    covered.visitors = {{1, 3.5, 7.5, well}};
    covered.truths = {{1, kNormal}};
    covered.objects = {{0.0, 3.0, DrawnObject{140, 0, 20, 24, 33.8, true}}};
    cases.emplace_back("a head over the reference, then a well person", covered);
    // A hand on the reference while somebody stands in front: a second person.
    QueueScene hand = alone(febrile, std::nullopt);
    hand.objects = {{0.0, 4.0, DrawnObject{136, 6, 12, 16, 33.0, true}}};
    cases.emplace_back("a hand touching the reference", hand);
    // The reference moved away, or failing (its reading wanders by a degree):
    // after the hold nobody is measured.
    QueueScene moved = alone(febrile, std::nullopt);
    moved.visitors[0] = {1, 6.0, 10.0, febrile};
    moved.referenceAt = [](double t) {
        return t < 0.0 ? std::optional<double>(35.0) : std::nullopt;
    };
    cases.emplace_back("a moved reference", moved);
    QueueScene failing = moved;
    failing.referenceAt = [](double t) {
        return std::optional<double>(t < 0.0 ? 35.0 : 35.0 + std::sin(t * 7.0));
    };
    cases.emplace_back("a failing reference", failing);

    for (const auto& [name, scene] : cases) expectRightVerdicts(name, scene);
}

}  // namespace
}  // namespace screen
