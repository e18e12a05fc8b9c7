#include <gtest/gtest.h>

#include "Screening.h"
#include "ScreeningPlayer.h"

namespace screen {
namespace {

ScreeningSettings withReference() {
    ScreeningSettings s;
    // The position is that of the patch DrawnScene paints, and 35.0 has to match its default
    // referenceC.
    s.reference = ReferenceSource{DrawnScene::kReferenceX, DrawnScene::kReferenceY, 35.0};
    return s;
}

DrawnScene sceneWith(std::vector<DrawnFace> faces) {
    DrawnScene scene;
    // In the callers sceneWith({}) draws nobody, while sceneWith({{}}) draws one face with the
    // default values.
    scene.faces = std::move(faces);
    return scene;
}

// Ready: warmed up and the reference watched.
ScreeningPlayer readyPlayer(const ScreeningSettings& settings) {
    ScreeningPlayer player(settings);
    player.play(sceneWith({}), std::nullopt, 3.0);
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_TRUE(player.screening().health().ready);
    return player;
}

TEST(ScreeningValidity, EachStateFromTheSceneBuiltForIt) {
    struct Case {
        const char* name;
        DrawnScene scene;
        double distanceMm;
        PersonPhase phase;
    };
    // The face is drawn as at 500 mm in the far and near cases too; there the phase follows from
    // the reported distance alone.
    DrawnScene steady = sceneWith({{}});
    const Case cases[] = {
        {"far", steady, 900, PersonPhase::ComeCloser},
        {"near", steady, 250, PersonPhase::StepBack},
        {"two overlapping", sceneWith({{35.6, {}, 500, 60}, {35.6, {}, 560, 105}}), 500,
         PersonPhase::OneAtATime},
        {"glasses", sceneWith({{35.6, {}, 500, 80, true}}), 500, PersonPhase::RemoveGlasses},
        {"in place", steady, 500, PersonPhase::HoldStill},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreeningPlayer player = readyPlayer(withReference());
        // Long enough for a few distance reports and eight frames, yet short enough that the
        // person in place is still holding still and has no verdict.
        player.play(c.scene, c.distanceMm, 0.3);
        EXPECT_EQ(player.screening().view().phase, c.phase);
    }
}

TEST(ScreeningValidity, NotReadyWhileWarmingUpOrTheReferenceIsMissingOrUnstable) {
    ScreeningPlayer warming(withReference());
    warming.play(sceneWith({{}}), 500, 1.0);
    EXPECT_EQ(warming.screening().view().phase, PersonPhase::NotReady);
    EXPECT_EQ(warming.screening().view().notReadyReason, "warming up");

    DrawnScene noReference = sceneWith({{}});
    noReference.referenceC.reset();
    ScreeningPlayer unseen(withReference());
    unseen.play(noReference, 500, 3.0);
    EXPECT_EQ(unseen.screening().view().phase, PersonPhase::NotReady);
    EXPECT_EQ(unseen.screening().view().notReadyReason, "reference not seen");
    EXPECT_EQ(unseen.screening().health().reference, "not seen");

    // The source's reading jumps by 0.4 °C: faster than a camera drifts, so
    // covered, the last good correction held (ready); then it reads
    // steadily at the new level and is taken again.
    ScreeningPlayer moving = readyPlayer(withReference());
    DrawnScene warmer = sceneWith({});
    warmer.referenceC = 35.4;
    moving.play(warmer, std::nullopt, 0.3);
    EXPECT_EQ(moving.screening().health().reference, "covered");
    EXPECT_TRUE(moving.screening().health().ready);
    bool unstable = false;
    for (int i = 0; i < 100 && moving.screening().health().reference != "ok"; ++i) {
        moving.play(warmer, std::nullopt, 0.1);
        unstable |= moving.screening().health().notReadyReason == "reference unstable";
    }
    EXPECT_TRUE(unstable);
    EXPECT_TRUE(moving.screening().health().ready);
    EXPECT_NEAR(*moving.screening().health().referenceDeviationC, 0.4, 0.05);
}

// The camera's reading of the source drifts (0.05 °C a second, as fast as
// a camera may) beyond its tolerance and back: not ready meanwhile, ready
// again once it reads steadily, without a restart.
TEST(ScreeningValidity, AReferenceDriftingOutOfItsToleranceAndBackIsTakenAgain) {
    ScreeningPlayer player = readyPlayer(withReference());
    DrawnScene scene = sceneWith({});
    bool lost = false;
    for (double c = 35.0; c < 38.4; c += 0.02) {
        scene.referenceC = c;
        player.play(scene, std::nullopt, 0.4);
        lost |= !player.screening().health().ready;
    }
    EXPECT_TRUE(lost);
    for (double c = 38.4; c > 37.0; c -= 0.02) {
        scene.referenceC = c;
        player.play(scene, std::nullopt, 0.4);
    }
    player.play(scene, std::nullopt, 3.0);
    EXPECT_TRUE(player.screening().health().ready) << player.screening().health().notReadyReason;
    EXPECT_EQ(player.screening().health().reference, "ok");
}

TEST(ScreeningValidity, WithoutAReferenceEveryOutcomeSaysSo) {
    // Default settings name no reference. The scene still paints the patch, so "none" comes from
    // the settings and not from the picture.
    ScreeningPlayer player = readyPlayer(ScreeningSettings{});
    const auto outcomes = player.play(sceneWith({{}}), 500, 1.5);
    // The person stays for the whole 1.5 s but is judged once.
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].reference, "none");
    EXPECT_EQ(player.screening().health().reference, "none");
}

TEST(ScreeningDecision, VerdictsOfTheAbsoluteRuleAtTheInnerCanthi) {
    struct Case {
        double canthusC;
        ScreeningVerdict verdict;
    };
    for (const Case& c :
         {Case{35.6, ScreeningVerdict::Normal}, Case{36.3, ScreeningVerdict::Elevated},
          Case{33.0, ScreeningVerdict::Low}}) {
        SCOPED_TRACE(c.canthusC);
        ScreeningPlayer player = readyPlayer(withReference());
        const auto outcomes = player.play(sceneWith({{c.canthusC}}), 500, 1.5);
        ASSERT_EQ(outcomes.size(), 1u);
        const ScreeningOutcome& o = outcomes[0];
        EXPECT_EQ(o.verdict, c.verdict);
        EXPECT_EQ(o.site, "inner canthi");
        ASSERT_TRUE(o.siteC && o.estimateC);
        EXPECT_NEAR(*o.siteC, c.canthusC, 0.1);
        EXPECT_NEAR(*o.estimateC, *o.siteC + 1.30, 1e-9);
        EXPECT_EQ(o.thresholdC, ScreeningSettings{}.elevatedC);
        EXPECT_EQ(o.rule, "absolute");
        EXPECT_EQ(o.reference, "ok");
        EXPECT_EQ(player.screening().view().phase, PersonPhase::Verdict);
    }
}

TEST(ScreeningDecision, TheRelativeRuleFollowsACoolRoomWithinItsBand) {
    ScreeningSettings settings = withReference();
    settings.rule = DecisionRule::Relative;
    settings.baselineMin = 3;
    ScreeningPlayer player = readyPlayer(settings);
    // A room where everybody reads cool: 34.6 at the canthi, estimate 35.9.
    for (int i = 0; i < 3; ++i) {
        const auto normal = player.play(sceneWith({{34.6}}), 500, 1.0);
        ASSERT_EQ(normal.size(), 1u);
        EXPECT_EQ(normal[0].verdict, ScreeningVerdict::Normal);
        player.play(sceneWith({}), std::nullopt, 0.3);
    }
    // 35.85 (estimate 37.15) is normal to the absolute rule, elevated
    // against this baseline, whose threshold goes no lower than the band.
    const auto outcomes = player.play(sceneWith({{35.85}}), 500, 1.0);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].verdict, ScreeningVerdict::Elevated);
    EXPECT_EQ(outcomes[0].rule, "relative");
    EXPECT_NEAR(outcomes[0].thresholdC, settings.elevatedC - settings.relativeBandC, 1e-9);
}

TEST(ScreeningPerPerson, AVerdictGoesWithItsPerson) {
    ScreeningPlayer player = readyPlayer(withReference());
    ASSERT_EQ(player.play(sceneWith({{36.6}}), 500, 1.5).size(), 1u);
    ASSERT_EQ(player.screening().view().phase, PersonPhase::Verdict);
    EXPECT_EQ(player.screening().view().outcome->verdict, ScreeningVerdict::Elevated);
    // Somebody else steps up at once (the face is replaced, the distance
    // jumps): nothing of the first.
    player.play(sceneWith({{35.6}}), 900, 0.2);
    EXPECT_EQ(player.screening().view().phase, PersonPhase::ComeCloser);
    EXPECT_FALSE(player.screening().view().outcome);
    EXPECT_GE(player.screening().people(), 2);
    player.play(sceneWith({{35.6}}), 720, 0.2);  // walks up
    const auto second = player.play(sceneWith({{35.6}}), 520, 1.5);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].person, player.screening().people());
    EXPECT_EQ(second[0].verdict, ScreeningVerdict::Normal);
    // Nobody: the view is empty.
    player.play(sceneWith({}), std::nullopt, 0.2);
    EXPECT_EQ(player.screening().view().phase, PersonPhase::Nobody);
    EXPECT_FALSE(player.screening().view().outcome);
}

TEST(ScreeningPerPerson, RetryWhenNoValidReadingCameInPlace) {
    ScreeningSettings settings = withReference();
    settings.retryS = 2.0;
    ScreeningPlayer player = readyPlayer(settings);
    const auto outcomes = player.play(sceneWith({{35.6, {}, 500, 80, true}}), 500, 2.5);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].verdict, ScreeningVerdict::Retry);
    EXPECT_FALSE(outcomes[0].siteC);
    // One who leaves the window without a reading gets a retry too.
    player.play(sceneWith({}), std::nullopt, 0.3);
    player.play(sceneWith({{35.6, {}, 500, 80, true}}), 500, 0.5);
    const auto left = player.play(sceneWith({}), std::nullopt, 0.3);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].verdict, ScreeningVerdict::Retry);
    // Lingering outside the window is no failed reading: still told to come closer.
    EXPECT_TRUE(player.play(sceneWith({{}}), 900, 3.0).empty());
    EXPECT_EQ(player.screening().view().phase, PersonPhase::ComeCloser);
}

// A proximity sensor loses a report now and then: one "nobody" while the
// face stays in view is the same person with one verdict; "nobody" that
// lasts ends the person even with a face still in view.
TEST(ScreeningPeople, ASensorDropoutKeepsThePersonALastingNobodyEndsThem) {
    ScreeningPlayer player = readyPlayer(withReference());
    const DrawnScene febrile = sceneWith({{37.1}});
    std::vector<ScreeningOutcome> outcomes = player.play(febrile, 500, 0.3);
    for (int dropout = 0; dropout < 5; ++dropout) {
        const auto more = player.play(febrile, std::nullopt, 0.1);  // one lost report
        outcomes.insert(outcomes.end(), more.begin(), more.end());
        const auto after = player.play(febrile, 500, 0.5);
        outcomes.insert(outcomes.end(), after.begin(), after.end());
    }
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].verdict, ScreeningVerdict::Elevated);
    EXPECT_EQ(player.screening().people(), 1);

    player.play(febrile, std::nullopt, 0.5);
    EXPECT_EQ(player.screening().view().phase, PersonPhase::Nobody);
}

}  // namespace
}  // namespace screen

