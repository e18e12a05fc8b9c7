// The accessory's module device: its peripheral set and wiring.
#include <gtest/gtest.h>

#include "LinkTestSupport.h"
#include "PtyPair.h"
#include "QorEEROMDevice.h"
#include "QorMotorDevice.h"
#include "QorProximityDevice.h"
#include "QorTCMHeartBeatDevice.h"
#include "QorTCMUpdaterDevice.h"
#include "StdoutCapture.h"
#include "ThermalTCMDevice.h"

namespace {

class Feeding : public ThermalTCMDevice {
public:
    // Hands bytes to the device as the port's reader would, so that parsing and dispatch can be
    // tested without a line.
    void feed(const Bytes& bytes) {
        onHandleDataRecv(bytes.data(), static_cast<int>(bytes.size()));
    }
    const std::vector<TCMVirtualDevice*>& devices() const { return m_vecDevices; }
};

TEST(ThermalTCMDevice, PeripheralSetInOrder) {
    Feeding device;
    // The peripherals are created by init(), so the getter has nothing to return before it.
    EXPECT_EQ(device.getMotorDevice(), nullptr);
    device.init();
    const auto& list = device.devices();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_NE(dynamic_cast<QorTCMUpdaterDevice*>(list[0]), nullptr);
    EXPECT_NE(dynamic_cast<QorMotorDevice*>(list[1]), nullptr);
    EXPECT_NE(dynamic_cast<QorProximityDevice*>(list[2]), nullptr);
    EXPECT_NE(dynamic_cast<QorEEROMDevice*>(list[3]), nullptr);
    EXPECT_EQ(device.getTCMUpdaterDevice(), list[0]);
    EXPECT_EQ(device.getMotorDevice(), list[1]);
    EXPECT_EQ(device.getProximityDevice(), list[2]);
    EXPECT_EQ(device.getEERomDevice(), list[3]);
    // The heartbeat device is not part of this set, which is why a beat frame goes unhandled in
    // the next test.
    EXPECT_EQ(device.getTCMHeartBeatDevice(), nullptr);
    for (TCMVirtualDevice* d : list) EXPECT_EQ(d->getFrame(), 1);  // wired to the frame numbers
}

TEST(ThermalTCMDevice, BeatFrameIsUnhandledAndAdvancesTheNumber) {
    Feeding device;
    device.init();
    StdoutCapture captured;
    device.feed({0x7E, 0x00, 0x05, 0x83, 0x02, 0x01, 0x00, 0x09, 0x0C});
    EXPECT_EQ(captured.text(), "Unhandled:7E 00 05 83 02 01 00 09 0C Main:02 Sub:01 Frame:9 \n");
    // The received number is 9 and the next one to use is one higher. The motor reads the same
    // source, so it also gives 10.
    EXPECT_EQ(device.getFrameValue(), 10);
    EXPECT_EQ(device.getMotorDevice()->getFrame(), 10);
}

TEST(ThermalTCMDevice, MotorDoneExampleIsTakenByTheMotor) {
    Feeding device;
    device.init();
    struct Done : IMotorDone {
        int calls = 0;
        void onMotorDone() override { ++calls; }
    } done;
    device.getMotorDevice()->setMotorDoneListener(&done);
    StdoutCapture captured;
    // The stray 0x00 in front has to be skipped until the start byte 0x7E. The sum 0x02 + 0x74 +
    // 0x00 + 0x01 = 0x77 completes the frame.
    device.feed({0x00, 0x7E, 0x00, 0x05, 0x83, 0x02, 0x74, 0x00, 0x01, 0x77});
    // Nothing is printed because a peripheral took the frame, unlike the beat above.
    EXPECT_EQ(captured.text(), "");
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(device.getFrameValue(), 2);
}

TEST(ThermalTCMDevice, OpenStartsNoSupervisionAndRequestsUseThePort) {
    PtyPair pty;
    ThermalTCMDevice device;
    device.init();
    ASSERT_TRUE(device.open(pty.slaveName()));
    EXPECT_TRUE(device.isOpened());
    // A request with nobody answering goes out on the line and times out.
    std::thread module([&] {
        const Bytes request = pty.read(9, std::chrono::milliseconds(2000));
        // The request carries number 1, as nothing has been received yet, and ends with 0x02 +
        // 0x76 + 0x00 + 0x01 = 0x79.
        EXPECT_EQ(request, (Bytes{0x7E, 0x00, 0x05, 0x83, 0x02, 0x76, 0x00, 0x01, 0x79}));
        // Answer with success.
        pty.write(makeFrame(0x02, 0x76, 1, {0x01}));
    });
    // True needs the whole path: the request out through the port, and the reply back through the
    // reader to the motor.
    EXPECT_TRUE(device.getMotorDevice()->limitReset());
    module.join();
    device.close();
    EXPECT_FALSE(device.isOpened());
    // A path that does not exist must give false, also on a device that was open before.
    EXPECT_FALSE(device.open("/dev/no-such-module-here"));
}

}  // namespace
