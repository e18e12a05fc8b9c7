// The frame dump switch of the C interface and the exported flag it sets.
#include <gtest/gtest.h>

#include "TCMVirtualDevice.h"
#include "ThermalSDK.h"

namespace {

TEST(FrameLogging, TheExportedFlagFollowsTheSwitch) {
    for (bool on : {true, false, true, false}) {
        SetFrameLogging(on);
        EXPECT_EQ(TCMVirtualDevice::LOG_FTDI_SEND_RECV, on);
    }
}

}  // namespace
