/*
 * Checks the requests and events of a QorMotorDevice over a fake link instead of hardware. The
 * fixture joins one device to the link, to a frame source built with the number 5 and to a
 * listener that notes its calls. A test sets a responder and calls rotate or limitReset; what the
 * responder delivers goes back to the device and decides the returned value. The tests then
 * compare the bytes in link.written() and the texts in listener.calls. Without a responder a
 * request gets no answer and ends by its timeout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeModuleLink.h"
#include "QorMotorDevice.h"
#include "StdoutCapture.h"

namespace {

// One vector takes the calls of both interfaces, so comparing it also checks their order and that
// no extra call came.
class RecordingMotorListener : public ILimitEvent, public IMotorDone {
public:
    void onPlace(bool placed) override { calls.push_back(placed ? "placed" : "not placed"); }
    void onMotorDone() override { calls.push_back("done"); }
    std::vector<std::string> calls;
};

class MotorDeviceTest : public testing::Test {
protected:
    void SetUp() override {
        motor.setDataComm(&link);
        motor.setFrameDelegate(&frames);
        motor.setLimitEventListener(&listener);
        motor.setMotorDoneListener(&listener);
    }

    // motor stands before link because link is built with its address; destruction runs the other
    // way, so link goes first.
    QorMotorDevice motor;
    RecordingMotorListener listener;
    FixedFrameSource frames{5};
    FakeModuleLink link{&motor};
};

TEST_F(MotorDeviceTest, RotateSendsTheRequestFrameAndReturnsTheConfirmation) {
    link.setResponder(replyWith({0x01}));
    EXPECT_TRUE(motor.rotate(-30));
    ASSERT_EQ(link.written().size(), 1u);
    // The fourth byte is the sum of the first three, 0x7E + 0x00 + 0x07 = 0x85, and the last is
    // the sum of the bytes between: 0x02 + 0x77 + 0x00 + 0x05 + 0x01 + 0x1E = 0x9D. The angle -30
    // becomes the sign byte 0x01 and the magnitude 0x1E.
    EXPECT_EQ(link.written()[0],
              (Bytes{0x7E, 0x00, 0x07, 0x85, 0x02, 0x77, 0x00, 0x05, 0x01, 0x1E, 0x9D}));
}

TEST_F(MotorDeviceTest, LimitResetSendsTheRequestFrame) {
    // Takes the place of the fixture's source, so the frame carries 0x00, 0x01 as its number
    // rather than 5.
    FixedFrameSource frameOne(1);
    motor.setFrameDelegate(&frameOne);
    link.setResponder(replyWith({0x01}));
    EXPECT_TRUE(motor.limitReset());
    ASSERT_EQ(link.written().size(), 1u);
    EXPECT_EQ(link.written()[0], (Bytes{0x7E, 0x00, 0x05, 0x83, 0x02, 0x76, 0x00, 0x01, 0x79}));
}

TEST_F(MotorDeviceTest, RotateClampsAndSplitsTheAngle) {
    // extra is the sign byte, 0x01 for a negative angle, then the magnitude, which stops at 250
    // (0xFA). So 300 and 250 give the same bytes, while 249 goes out unchanged as 0xF9.
    const struct {
        int angle;
        Bytes extra;
    } cases[] = {
        {300, {0x00, 0xFA}}, {-300, {0x01, 0xFA}}, {250, {0x00, 0xFA}}, {-250, {0x01, 0xFA}},
        {-1, {0x01, 0x01}},  {1, {0x00, 0x01}},    {249, {0x00, 0xF9}},
    };
    link.setResponder(replyWith({0x01}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        motor.rotate(c.angle);
        EXPECT_EQ(extraOf(link.written().back()), c.extra);
    }
}

TEST_F(MotorDeviceTest, RotateByZeroSendsNothing) {
    // No responder is set, so the true result cannot come from a reply.
    EXPECT_TRUE(motor.rotate(0));
    EXPECT_TRUE(link.written().empty());
}

TEST_F(MotorDeviceTest, ResultIsWhetherTheSuccessByteIsOne) {
    // The first byte alone decides, and 1 is its one good value: 0x02 fails although it is not
    // zero, and a further 0x00 does no harm.
    const struct {
        Bytes reply;
        bool result;
    } cases[] = {{{0x01}, true}, {{0x00}, false}, {{0x02}, false}, {{0x01, 0x00}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.reply));
        link.setResponder(replyWith(c.reply));
        EXPECT_EQ(motor.rotate(10), c.result);
        EXPECT_EQ(motor.limitReset(), c.result);
    }
}

TEST_F(MotorDeviceTest, ReplyFromTheReaderThreadEndsTheWait) {
    link.setResponder([](FakeModuleLink& l, const Bytes&) {
        l.deliverLater(moduleFrame(MAINCMD_MOTOR, SUBCMD_ROTATE, {0x01}), 20);
    });
    EXPECT_TRUE(motor.rotate(10));
}

TEST_F(MotorDeviceTest, RotateWithoutReplyGivesUpAfterItsTimeout) {
    bool result = true;
    const long long ms = millisecondsOf([&] { result = motor.rotate(10); });
    EXPECT_FALSE(result);
    // The lower bound shows that rotate really waited instead of failing at once.
    EXPECT_GE(ms, 75);
    EXPECT_LE(ms, 600);
}

TEST_F(MotorDeviceTest, RepliesThatAreNotTheRequestsOwnDoNotEndIt) {
    const Bytes ignored[] = {
        moduleFrame(MAINCMD_MOTOR, SUBCMD_LIMIT_RESET, {0x01}),  // reply of the other request
        moduleFrame(MAINCMD_MOTOR, SUBCMD_ROTATE),               // no success byte
        moduleFrame(MAINCMD_MOTOR, SUBCMD_LIMIT_NOTIFY),         // no switch byte
    };
    for (const Bytes& frame : ignored) {
        SCOPED_TRACE(testing::PrintToString(frame));
        link.setResponder([frame](FakeModuleLink& l, const Bytes&) { l.deliver(frame); });
        // False means that the frame was passed over and the wait ran out.
        EXPECT_FALSE(motor.rotate(10));
    }
    EXPECT_TRUE(listener.calls.empty());
}

TEST_F(MotorDeviceTest, MotionFinishedEventEndsAWaitingLimitResetWithTrue) {
    link.setResponder([](FakeModuleLink& l, const Bytes&) {
        l.deliverLater(moduleFrame(MAINCMD_MOTOR, SUBCMD_MOTOR_DONE), 20);
    });
    bool result = false;
    const long long ms = millisecondsOf([&] { result = motor.limitReset(); });
    EXPECT_TRUE(result);
    EXPECT_LT(ms, 900);
    link.finishDeliveries();  // the listener is called after the request is woken
    EXPECT_EQ(listener.calls, std::vector<std::string>{"done"});
}

TEST_F(MotorDeviceTest, LimitEventEndsAWaitingRotateWithTrue) {
    link.setResponder([](FakeModuleLink& l, const Bytes&) {
        // The event alone ends the request. Its switch byte goes to the listener and does not
        // shape the result, which is true even for "not placed".
        l.deliver(moduleFrame(MAINCMD_MOTOR, SUBCMD_LIMIT_NOTIFY, {0x01}));
    });
    EXPECT_TRUE(motor.rotate(-5));
    EXPECT_EQ(listener.calls, std::vector<std::string>{"not placed"});
}

TEST_F(MotorDeviceTest, EventsWithoutARequestReachTheListeners) {
    // A switch byte of 0x00 means placed, other values such as 0x7F mean not placed, and a missing
    // one drops the event. A finished motion needs no extra byte.
    const struct {
        Bytes frame;
        std::vector<std::string> calls;
    } cases[] = {
        {moduleFrame(MAINCMD_MOTOR, SUBCMD_LIMIT_NOTIFY, {0x00}), {"placed"}},
        {moduleFrame(MAINCMD_MOTOR, SUBCMD_LIMIT_NOTIFY, {0x01}), {"not placed"}},
        {moduleFrame(MAINCMD_MOTOR, SUBCMD_LIMIT_NOTIFY, {0x7F}), {"not placed"}},
        {moduleFrame(MAINCMD_MOTOR, SUBCMD_LIMIT_NOTIFY), {}},
        {moduleFrame(MAINCMD_MOTOR, SUBCMD_MOTOR_DONE), {"done"}},
        {moduleFrame(MAINCMD_MOTOR, SUBCMD_MOTOR_DONE, {0x00}), {"done"}},
        {moduleFrame(MAINCMD_MOTOR, SUBCMD_ROTATE, {0x01}), {}},
        {moduleFrame(0x81, SUBCMD_MOTOR_DONE), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.frame));
        listener.calls.clear();
        motor.onHandleFTDICommand(c.frame);
        EXPECT_EQ(listener.calls, c.calls);
    }
}

TEST_F(MotorDeviceTest, AcceptsOnlyMotorCommands) {
    for (unsigned char sub : {0x74, 0x75, 0x76, 0x77})
        EXPECT_TRUE(motor.canHandleFTDICommand(0x02, sub));
    // 0x73 and 0x78 lie just outside the accepted range 0x74 to 0x77.
    for (unsigned char sub : {0x01, 0x73, 0x78, 0x10})
        EXPECT_FALSE(motor.canHandleFTDICommand(0x02, sub));
    EXPECT_FALSE(motor.canHandleFTDICommand(0x81, 0x77));
}

TEST_F(MotorDeviceTest, OutcomeTextsOnlyUnderTheLogSwitch) {
    link.setResponder(replyWith({0x01}));
    StdoutCapture captured;
    motor.rotate(10);
    EXPECT_EQ(captured.text(), "");

    LogSwitch log;
    StdoutCapture captured2;
    motor.rotate(10);
    link.setResponder(replyWith({0x00}));
    motor.limitReset();
    link.setResponder(nullptr);
    motor.rotate(10);
    // sent[0] belongs to the rotate made before the log switch, so the expected text starts with
    // sent[1].
    const std::vector<Bytes> sent = link.written();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(captured2.text(), sentDump(sent[1]) + "QorMotorDevice:1\n" + sentDump(sent[2]) +
                                    "QorMotorDevice:0\n" + sentDump(sent[3]) +
                                    "QorMotorDevice timeout\n");
}

}  // namespace
