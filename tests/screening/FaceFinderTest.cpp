#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
}  // namespace screen
