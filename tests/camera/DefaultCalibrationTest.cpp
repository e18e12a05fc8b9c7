// The default calibration offsets through the C interface.
#include <gtest/gtest.h>

#include "ThermalSDK.h"
#include "magsim.h"

namespace {

TEST(DefaultCalibration, WritesExactlyTwoInts) {
    magsim_set_auto_frames(0);
    int buffer[4] = {-7, -7, -7, -7};
    GetDefaultCalibration(buffer);
    EXPECT_EQ(buffer[0], 107);  // no preset, no camera linked
    EXPECT_EQ(buffer[1], 104);
    EXPECT_EQ(buffer[2], -7);
    GetDefaultCalibration(nullptr);
}

}  // namespace
