#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "DrawnScene.h"
#include "FaceFinder.h"
#include "StillMaps.h"

namespace screen {
namespace {

double apart(const GridPoint& p, double x, double y) { return std::hypot(p.x - x, p.y - y); }

TEST(FaceFinderStills, CloseUpInnerCanthiWithinThreePixelsOfTheMarks) {
    const TemperatureMap map = stillMap("face-closeup.pgm");
    FaceFinder finder;
    const Finding finding = finder.find(map);
    ASSERT_TRUE(finding.face);
    EXPECT_EQ(finding.people, 1);
    const FoundFace& face = *finding.face;
    ASSERT_EQ(face.site, Site::InnerCanthi);
    ASSERT_EQ(face.points.size(), 2u);
    std::printf("canthi (%d,%d) (%d,%d) %.2f, box %d %d %d %d\n", face.points[0].x,
                face.points[0].y, face.points[1].x, face.points[1].y, face.siteC, face.box.x,
                face.box.y, face.box.width, face.box.height);
    EXPECT_LE(apart(face.points[0], 148, 69), 3.0);
    EXPECT_LE(apart(face.points[1], 180, 81), 3.0);
    EXPECT_FALSE(face.glasses);
    // The canthi, not the mouth (the face's warmest pixel, about 37.2).
    EXPECT_NEAR(face.siteC, 36.15, 0.05);
}

// On the camera's grid (the still halved by area means) the canthi are still
// the site, found within 2.5 grid pixels of the still's marks: the halving
// moves a 2-pixel hot spot's maximum by a pixel.
TEST(FaceFinderStills, CloseUpOnTheCamerasGrid) {
    const TemperatureMap map = stillMap("face-closeup.pgm", 160, 120);
    FaceFinder finder;
    const Finding finding = finder.find(map);
    ASSERT_TRUE(finding.face);
    EXPECT_EQ(finding.people, 1);
    ASSERT_EQ(finding.face->site, Site::InnerCanthi);
    const std::vector<GridPoint>& p = finding.face->points;
    EXPECT_LE(apart(p[0], 148 / 2.0, 69 / 2.0), 2.5);
    EXPECT_LE(apart(p[1], 180 / 2.0, 81 / 2.0), 2.5);
}

TEST(FaceFinderStills, GroupsAreMoreThanOnePerson) {
    for (const char* file : {"lab-five-people.pgm", "crowd.pgm"}) {
        SCOPED_TRACE(file);
        FaceFinder finder;
        const Finding finding = finder.find(stillMap(file));
        std::printf("%s: %d people\n", file, finding.people);
        EXPECT_GE(finding.people, 2);
    }
}

Finding findDrawn(const DrawnScene& scene) {
    FaceFinder finder;
    return finder.find(scene.draw(), GridPoint{DrawnScene::kReferenceX, DrawnScene::kReferenceY});
}

// Drawn faces: the canthi where they are drawn; glasses over them; a single
// canthus of a turned head; and no site at all where none stands out (the
// forehead, the cheeks and the mouth are never one).
TEST(FaceFinderDrawn, TheSiteFollowsWhatTheFaceShows) {
    struct Case {
        const char* name;
        DrawnFace face;
        std::optional<Site> site;  // none: no site
        bool glasses;
        double siteC;
    };
    DrawnFace turned{35.6}, away{35.6}, awayWarmForehead{35.3, 36.5};
    turned.canthiShown = 1;
    away.canthiShown = awayWarmForehead.canthiShown = 0;
    const Case cases[] = {
        {"canthi", {35.6}, Site::InnerCanthi, false, 35.6},
        {"glasses", {35.6, {}, 500, 80, true}, std::nullopt, true, 0},
        {"turned head", turned, Site::FaceMax, false, 35.6},
        {"sun-warmed forehead", {35.3, 36.5}, Site::InnerCanthi, false, 35.3},
        // Warmer cheeks (forehead + 0.2) and mouth (canthi + 0.11) than any
        // point of the eye region.
        {"looking away", away, std::nullopt, false, 0},
        {"looking away, sun-warmed forehead", awayWarmForehead, std::nullopt, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawnScene scene;
        scene.faces = {c.face};
        const Finding finding = findDrawn(scene);
        ASSERT_TRUE(finding.face);
        EXPECT_EQ(finding.people, 1);
        EXPECT_EQ(finding.face->glasses, c.glasses);
        EXPECT_FALSE(finding.face->cut);
        EXPECT_EQ(finding.face->hasSite(), c.site.has_value());
        if (!c.site || !finding.face->hasSite()) continue;
        EXPECT_EQ(finding.face->site, *c.site);
        EXPECT_NEAR(finding.face->siteC, c.siteC, 0.12);
    }
}

// Cups, phones and radiators, beside a face or instead of one, are neither
// the face nor another person; a face touching the border is found, cut.
TEST(FaceFinderDrawn, ObjectsAreNoFacesAndCutFacesAreMarked) {
    const DrawnObject cup{20, 50, 10, 12, 45.0}, phone{120, 40, 9, 16, 33.0},
        radiator{110, 30, 45, 60, 40.0}, warmCup{20, 50, 12, 14, 39.0};
    struct Case {
        const char* name;
        std::vector<DrawnFace> faces;
        std::vector<DrawnObject> objects;
        bool face;
        bool cut;
    };
    DrawnFace left{38.0, {}, 500, 8}, right{38.0, {}, 500, 152}, top{38.0}, bottom{38.0};
    top.top = -12;
    bottom.top = 85;
    const Case cases[] = {
        {"hot cup beside", {{}}, {cup}, true, false},
        {"warm cup beside", {{}}, {warmCup}, true, false},
        {"phone beside", {{}}, {phone}, true, false},
        {"radiator beside", {{}}, {radiator}, true, false},
        {"hot cup alone", {}, {cup}, false, false},
        {"warm cup alone", {}, {warmCup}, false, false},
        {"phone alone", {}, {phone}, false, false},
        {"radiator alone", {}, {radiator}, false, false},
        {"face at the left edge", {left}, {}, true, true},
        {"face at the right edge", {right}, {}, true, true},
        {"face at the top edge", {top}, {}, true, true},
        {"face at the bottom edge", {bottom}, {}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawnScene scene;
        scene.faces = c.faces;
        scene.objects = c.objects;
        const Finding finding = findDrawn(scene);
        ASSERT_EQ(finding.face.has_value(), c.face);
        EXPECT_EQ(finding.people, c.face ? 1 : 0);
        if (!c.face) continue;
        EXPECT_EQ(finding.face->cut, c.cut);
        if (c.cut) continue;
        // The face drawn, measured at its canthi.
        EXPECT_NEAR(finding.face->box.x + finding.face->box.width / 2.0, 80, 3);
        EXPECT_EQ(finding.face->site, Site::InnerCanthi);
    }
}

}  // namespace
}  // namespace screen
