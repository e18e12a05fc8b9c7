#include <gtest/gtest.h>

#include <cmath>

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
    std::printf("canthi (%d,%d) (%d,%d) %.2f, face max (%d,%d) %.2f box %d %d %d %d\n",
                face.points[0].x, face.points[0].y, face.points[1].x, face.points[1].y, face.siteC,
                face.faceMax.x, face.faceMax.y, face.faceMaxC, face.box.x, face.box.y,
                face.box.width, face.box.height);
    EXPECT_LE(apart(face.points[0], 148, 69), 3.0);
    EXPECT_LE(apart(face.points[1], 180, 81), 3.0);
    EXPECT_FALSE(face.glasses);
    // The canthi, not the mouth (the face's warmest pixel).
    EXPECT_NEAR(face.siteC, 36.15, 0.05);
    EXPECT_LE(apart(face.faceMax, 120, 155), 3.0);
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

// Drawn faces: the canthi where they are drawn; glasses over them; and the
// face's warmest pixel (the mouth) only where no canthi stand out.
TEST(FaceFinderDrawn, TheSiteFollowsWhatTheFaceShows) {
    struct Case {
        const char* name;
        DrawnFace face;
        Site site;
        bool glasses;
        double siteC;
    };
    const Case cases[] = {
        {"canthi", {35.6}, Site::InnerCanthi, false, 35.6},
        {"glasses", {35.6, {}, 500, 80, true}, Site::FaceMax, true, 35.71},
        // The cheeks (forehead + 0.2) are the warmest then.
        {"no canthi to see", {34.75, 34.75}, Site::FaceMax, false, 35.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawnScene scene;
        scene.faces = {c.face};
        FaceFinder finder;
        const Finding finding =
            finder.find(scene.draw(), GridPoint{DrawnScene::kReferenceX, DrawnScene::kReferenceY});
        ASSERT_TRUE(finding.face);
        EXPECT_EQ(finding.people, 1);
        EXPECT_EQ(finding.face->site, c.site);
        EXPECT_EQ(finding.face->glasses, c.glasses);
        EXPECT_NEAR(finding.face->siteC, c.siteC, 0.12);
    }
}

}  // namespace
}  // namespace screen
