/*
 * Checks how a QorProximityDevice turns distance reports into listener calls. Each report is built
 * with moduleFrame and handed straight to onHandleFTDICommand, so no link or request takes part.
 * The first extra byte, the status, selects between onDistance, onFail and no call at all. The
 * recorder keeps the calls as texts for comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeModuleLink.h"
#include "QorProximityDevice.h"

namespace {

class RecordingProximity : public IProximityDelegate {
public:
    void onDistance(int distance) override {
        calls.push_back("distance " + std::to_string(distance));
    }
    void onFail() override { calls.push_back("fail"); }
    std::vector<std::string> calls;
};

// extra is the status byte and what follows it; an empty calls means that the report must be
// dropped silently.
struct ReportCase {
    Bytes extra;
    std::vector<std::string> calls;
};

TEST(ProximityDevice, ReportsReachTheListenerByStatus) {
    // Status 0x01 needs two more bytes, high byte first: 0x01, 0x2C is 1 * 256 + 44 = 300, and
    // 0xFF, 0xFF stays positive as 65535. Status 0x00 gives -1 whatever follows, 0x02 fails, and
    // the others shown are ignored.
    const ReportCase cases[] = {
        {{0x01, 0x01, 0x2C}, {"distance 300"}},
        {{0x01, 0xFF, 0xFF}, {"distance 65535"}},
        {{0x01, 0x00, 0x00}, {"distance 0"}},
        {{0x00}, {"distance -1"}},
        {{0x00, 0x12, 0x34}, {"distance -1"}},
        {{0x02, 0x01, 0x2C}, {"fail"}},
        {{0x03, 0x01, 0x2C}, {}},
        {{0xFF}, {}},
        // Too short for their status: dropped whole.
        {{}, {}},
        {{0x01}, {}},
        {{0x01, 0x01}, {}},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.extra));
        // A new device and recorder for each case keep earlier calls out of the comparison.
        QorProximityDevice device;
        RecordingProximity listener;
        device.setProximityDelegate(&listener);
        device.onHandleFTDICommand(moduleFrame(MAINCMD_PROXIMITY, SUBCMD_PROXIMITY, c.extra));
        EXPECT_EQ(listener.calls, c.calls);
    }
}

TEST(ProximityDevice, AcceptsOnlyDistanceReports) {
    QorProximityDevice device;
    EXPECT_TRUE(device.canHandleFTDICommand(0x02, 0x78));
    EXPECT_FALSE(device.canHandleFTDICommand(0x02, 0x77));
    EXPECT_FALSE(device.canHandleFTDICommand(0x02, 0x79));
    EXPECT_FALSE(device.canHandleFTDICommand(0x02, 0x01));
    EXPECT_FALSE(device.canHandleFTDICommand(0x81, 0x78));

    RecordingProximity listener;
    device.setProximityDelegate(&listener);
    // The extra bytes would be a good report of 300, so only the subcommand can be why the handler
    // drops it.
    device.onHandleFTDICommand(moduleFrame(0x02, 0x77, {0x01, 0x01, 0x2C}));
    EXPECT_TRUE(listener.calls.empty());
}

TEST(ProximityDevice, ReplacedOrRemovedListenerHearsNothingMore) {
    QorProximityDevice device;
    RecordingProximity first;
    RecordingProximity second;
    device.setProximityDelegate(&first);
    device.setProximityDelegate(&second);
    device.onHandleFTDICommand(moduleFrame(MAINCMD_PROXIMITY, SUBCMD_PROXIMITY, {0x02}));
    device.setProximityDelegate(nullptr);
    // This report would give "distance -1" if a listener were still set.
    device.onHandleFTDICommand(moduleFrame(MAINCMD_PROXIMITY, SUBCMD_PROXIMITY, {0x00}));
    EXPECT_TRUE(first.calls.empty());
    EXPECT_EQ(second.calls, std::vector<std::string>{"fail"});
}

}  // namespace
