// The world's speed as THERMAL_WORLD_SPEED gives it: only a plain number
// from 1 to the maximum is a speed.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "WorldSpeed.h"

namespace {

struct SpeedText {
    std::string text;
    std::optional<double> speed;
};

TEST(WorldSpeed, OnlyAPlainNumberFromOneToTheMaximumIsASpeed) {
    const SpeedText cases[] = {
        {"1", 1.0},         {"4", 4.0},          {"2.5", 2.5},        {"16", 16.0},
        {"0.5", std::nullopt}, {"0", std::nullopt}, {"-4", std::nullopt}, {"17", std::nullopt},
        {"", std::nullopt},  {"4x", std::nullopt}, {" 4", std::nullopt}, {"nan", std::nullopt},
        {"inf", std::nullopt}, {"1e1", std::nullopt},
    };
    for (const SpeedText& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        EXPECT_EQ(world::parseWorldSpeed(c.text), c.speed);
    }
}

}  // namespace
