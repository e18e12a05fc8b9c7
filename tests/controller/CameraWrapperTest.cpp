// The camera wrappers' own rules, below the controller.
#include <gtest/gtest.h>

#include "CMagDevice.h"
#include "CMagService.h"
#include "MagsimLog.h"

namespace {

// Exercises CMagDevice and CMagService directly: output sizes, failed links, initialisation and
// clean-up. A device has to be linked before it can process images, and the service sets itself up
// when cameras are enumerated. The cases check what the information record holds afterwards and
// which library calls were logged.
TEST(CameraWrapper, OutputParameterSizesAreRoundedAndDefaulted) {
    struct_CamInfo info{};
    info.frameSizeA = 11;
    info.frameSizeB = 22;
    info.imageWidth = 160;
    info.imageHeight = 120;
    struct Case {
        int sizeA, sizeB;
        uint32_t word4, word5;
    };
    // Size A is rounded down to a multiple of 4, then zero becomes 4: 642 gives 640, and 3 gives 0
    // and so 4. Size B is not rounded, 7 stays 7, but zero also becomes 4.
    for (const Case& c :
         {Case{0, 0, 4, 4}, Case{642, 0, 640, 4}, Case{3, 7, 4, 7}, Case{8, 1, 8, 1}}) {
        const OutputPara para = CMagDevice::BuildOutputPara(info, c.sizeA, c.sizeB);
        EXPECT_EQ(para.word[0], 11u);
        EXPECT_EQ(para.word[1], 22u);
        EXPECT_EQ(para.word[2], 160u);
        EXPECT_EQ(para.word[3], 120u);
        EXPECT_EQ(para.word[4], c.word4);
        EXPECT_EQ(para.word[5], c.word5);
    }
}

TEST(CameraWrapper, FailedLinkKeepsTheInformationRecord) {
    CMagDevice device;
    magsim_fail("MAG_LinkCamera", 1);
    EXPECT_EQ(device.LinkCamera(0), 0);
    const struct_CamInfo& info = *device.GetCamInfo();
    // The record starts zeroed, and a failed link must not leave half-filled data in it.
    EXPECT_EQ(info.imageWidth, 0u);
    EXPECT_EQ(info.serial[0], 0);
}

TEST(CameraWrapper, StartStoresTheOutputSizesInTheRecord) {
    CMagService service;
    CMagDevice device;
    magsim_set_auto_frames(0);
    ASSERT_NE(service.EnumCameras(), 0);
    ASSERT_EQ(device.LinkCamera(0), 1);
    ASSERT_NE(device.StartProcessImage([](unsigned, unsigned, unsigned, void*) {}, 642, 0, nullptr),
              0);
    // The record holds the adjusted sizes, not the 642 and 0 passed in.
    EXPECT_EQ(device.GetCamInfo()->outputSizeA, 640u);
    EXPECT_EQ(device.GetCamInfo()->outputSizeB, 4u);
}

TEST(CameraWrapper, ServiceCallsNeedAnInitialisedService) {
    magsim_fail("MAG_NewChannel", 1);
    CMagService service;
    EXPECT_EQ(CMagService::m_bInitialized, 0);
    magsim_log_clear();
    // Without initialisation both calls return zero by themselves, and the log shows that the
    // library was not asked.
    EXPECT_EQ(service.GetTerminalCount(), 0u);
    EXPECT_EQ(service.GetTerminalList(nullptr, 0), 0);
    EXPECT_EQ(magsimlog::count("MAG_GetTerminalList"), 0u);
    magsim_fail("MAG_NewChannel", 0);
    EXPECT_NE(service.EnumCameras(), 0);  // initialises on the way
    EXPECT_EQ(CMagService::m_bInitialized, 1);
}

TEST(CameraWrapper, DestroyingAnUnlinkedDeviceOnlyFreesItsChannel) {
    {
        // The inner block ends the device's life before the counts are read. The log is cleared
        // after construction, so it holds the destructor's calls alone.
        CMagDevice device;
        magsim_log_clear();
    }
    EXPECT_EQ(magsimlog::count("MAG_StopProcessImage"), 0u);
    EXPECT_EQ(magsimlog::count("MAG_DisLinkCamera"), 0u);
    EXPECT_EQ(magsimlog::count("MAG_Free"), 1u);
    EXPECT_EQ(magsimlog::count("MAG_DelChannel"), 1u);
}

}  // namespace
