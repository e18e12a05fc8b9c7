// HandOvers: a visitor in front is followed at once by the next one, the
// hand-overs of an ordinary queue: the gap between them 0, 0.05, 0.1 or
// 0.5 s or the next one already behind, at the same and at another
// distance, febrile after well and well after febrile.
#ifndef TESTS_SCREENING_HANDOVERS_H
#define TESTS_SCREENING_HANDOVERS_H

#include <string>
#include <vector>

#include "VisitorQueue.h"

namespace screen {

struct HandOver {
    std::string name;
    QueueScene scene;
};

inline std::vector<HandOver> handOvers() {
    constexpr double kWellC = 35.4, kFebrileC = 37.0, kStandS = 4.0;
    struct Gap {
        const char* name;
        double s;  // negative: the next one stands behind for this long first
    };
    const Gap gaps[] = {{"gap 0", 0.0},
                        {"gap 0.05 s", 0.05},
                        {"gap 0.1 s", 0.1},
                        {"gap 0.5 s", 0.5},
                        {"overlapping", -0.6}};
    const std::pair<double, double> distances[] = {{600, 600}, {600, 450}};
    std::vector<HandOver> cases;
    for (const Gap& gap : gaps)
        for (const auto& [aMm, bMm] : distances)
            for (const bool febrileFirst : {false, true}) {
                const double aC = febrileFirst ? kFebrileC : kWellC;
                const double bC = febrileFirst ? kWellC : kFebrileC;
                HandOver h;
                h.name = std::string(gap.name) + ", " + std::to_string(int(aMm)) + " then " +
                         std::to_string(int(bMm)) + " mm, " +
                         (febrileFirst ? "well after febrile" : "febrile after well");
                const double bFrom = kStandS + std::max(0.0, gap.s);
                h.scene.visitors.push_back({1, 0.0, kStandS, DrawnFace{aC, {}, aMm}});
                if (gap.s < 0) {
                    DrawnFace behind{bC, {}, bMm + 400};
                    behind.centreX = 105;
                    h.scene.visitors.push_back({2, kStandS + gap.s, kStandS, behind});
                }
                h.scene.visitors.push_back({2, bFrom, bFrom + kStandS, DrawnFace{bC, {}, bMm}});
                const auto verdictOf = [](double c) {
                    return c >= 36.04 ? ScreeningVerdict::Elevated : ScreeningVerdict::Normal;
                };
                h.scene.truths = {{1, verdictOf(aC)}, {2, verdictOf(bC)}};
                cases.push_back(h);
            }
    return cases;
}

}  // namespace screen

#endif
