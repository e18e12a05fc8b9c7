/*
 * Checks how the EEPROM device turns readPreset and writePreset into request frames, and the
 * module's answers into a 96-byte block or a yes or no. A request goes through FakeModuleLink,
 * which records it and calls the test's responder; the reply comes back through the device's
 * onHandleFTDICommand, either inside the write or later from another thread. Without a usable
 * reply a read gives an erased block and a write gives false. The device needs its link and its
 * frame number source set before the first request.
 */
#include <gtest/gtest.h>

#include <vector>

#include "FakeModuleLink.h"
#include "PresetTestData.h"
#include "QorEEROMDevice.h"
#include "StdoutCapture.h"

namespace {

// What readPreset returns when no whole block arrived: 96 bytes of 0xFF.
const Bytes ERASED(96, 0xFF);

// Each byte holds its own index, 0 to 95, so a shifted or cut copy does not compare equal.
Bytes countingBlock() {
    Bytes block(96);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i);
    return block;
}

class EEROMDeviceTest : public testing::Test {
protected:
    void SetUp() override {
        eeprom.setDataComm(&link);
        eeprom.setFrameDelegate(&frames);
    }

    // Answers the next request with a frame of its own code, carrying extra.
    void answerEach(Bytes extra) { link.setResponder(replyWith(std::move(extra))); }

    QorEEROMDevice eeprom;
    FixedFrameSource frames{1};
    // Declared last so that it is destroyed first: its destructor joins the delivery threads,
    // which still call into eeprom.
    FakeModuleLink link{&eeprom};
};

TEST_F(EEROMDeviceTest, ReadSendsTheRequestAndReturnsTheBlock) {
    answerEach(countingBlock());
    EXPECT_EQ(eeprom.readPreset(), countingBlock());
    ASSERT_EQ(link.written().size(), 1u);
    // Length 0x05 covers main and sub command, the two-byte frame number and the closing checksum.
    // 0x83 is 0x7E + 0x00 + 0x05, and 0x13 is 0x02 + 0x10 + 0x00 + 0x01.
    EXPECT_EQ(link.written()[0], (Bytes{0x7E, 0x00, 0x05, 0x83, 0x02, 0x10, 0x00, 0x01, 0x13}));
}

TEST_F(EEROMDeviceTest, ReadReplyFromTheReaderThreadFillsTheBuffer) {
    link.setResponder([](FakeModuleLink& l, const Bytes&) {
        // Arrives 20 ms later on another thread, while readPreset is already waiting.
        l.deliverLater(moduleFrame(MAINCMD_EEROM, SUBCMD_READ, countingBlock()), 20);
    });
    EXPECT_EQ(eeprom.readPreset(), countingBlock());
}

TEST_F(EEROMDeviceTest, ReadWithoutReplyReturnsAnErasedBlockAfterItsTimeout) {
    Bytes result;
    const long long ms = millisecondsOf([&] { result = eeprom.readPreset(); });
    EXPECT_EQ(result, ERASED);
    // The lower bound shows that the read really waits, the upper one that it gives up; the range
    // leaves room for a busy machine.
    EXPECT_GE(ms, 150);
    EXPECT_LE(ms, 600);
}

TEST_F(EEROMDeviceTest, UnansweredReadDoesNotReturnThePreviousBlock) {
    answerEach(countingBlock());
    ASSERT_EQ(eeprom.readPreset(), countingBlock());
    // The link now only records the request, so a block left from the first read would show up
    // here.
    link.setResponder(nullptr);
    EXPECT_EQ(eeprom.readPreset(), ERASED);
}

TEST_F(EEROMDeviceTest, ReadIgnoresRepliesThatAreNotAWholeBlock) {
    // One byte short, no data at all, and a write confirmation arriving during a read.
    const Bytes ignored[] = {
        moduleFrame(MAINCMD_EEROM, SUBCMD_READ, Bytes(95, 0x11)),
        moduleFrame(MAINCMD_EEROM, SUBCMD_READ),
        moduleFrame(MAINCMD_EEROM, SUBCMD_WRITE, {0x01}),
    };
    for (const Bytes& frame : ignored) {
        SCOPED_TRACE(testing::PrintToString(frame));
        link.setResponder([frame](FakeModuleLink& l, const Bytes&) { l.deliver(frame); });
        EXPECT_EQ(eeprom.readPreset(), ERASED);
    }
}

TEST_F(EEROMDeviceTest, WriteSendsTheRecordInOneFrame) {
    // A frame number other than the fixture's 1 shows that it is taken from the delegate.
    FixedFrameSource frameTwo(2);
    eeprom.setFrameDelegate(&frameTwo);
    answerEach({0x01});
    EXPECT_TRUE(eeprom.writePreset(exampleRecord()));

    // 0x65 is the read request's 0x05 plus 0x60 for the 96 bytes of the record.
    Bytes expected = {0x7E, 0x00, 0x65, 0xE3, 0x02, 0x11, 0x00, 0x02};
    const Bytes record = exampleRecord();
    expected.insert(expected.end(), record.begin(), record.end());
    expected.push_back(0xAE);
    ASSERT_EQ(link.written().size(), 1u);
    EXPECT_EQ(link.written()[0], expected);
}

TEST_F(EEROMDeviceTest, WriteResultIsWhetherTheModuleConfirmed) {
    const struct {
        Bytes reply;
        bool result;
    } cases[] = {{{0x01}, true}, {{0x00}, false}, {{0xFF}, false}, {{}, false}};
    // Only 0x01 confirms; another value, an empty reply or, below, no reply at all counts as
    // failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.reply));
        answerEach(c.reply);
        EXPECT_EQ(eeprom.writePreset(exampleRecord()), c.result);
    }
    link.setResponder(nullptr);
    EXPECT_FALSE(eeprom.writePreset(exampleRecord()));
}

TEST_F(EEROMDeviceTest, AcceptsOnlyReadAndWriteReplies) {
    EXPECT_TRUE(eeprom.canHandleFTDICommand(0x02, 0x10));
    EXPECT_TRUE(eeprom.canHandleFTDICommand(0x02, 0x11));
    // 0x0F and 0x12 sit just outside the accepted pair.
    for (unsigned char sub : {0x0F, 0x12, 0x04, 0x77})
        EXPECT_FALSE(eeprom.canHandleFTDICommand(0x02, sub));
    EXPECT_FALSE(eeprom.canHandleFTDICommand(0x81, 0x10));
}

TEST_F(EEROMDeviceTest, OutcomeTextsOnlyUnderTheLogSwitch) {
    answerEach({0x01});
    StdoutCapture captured;
    eeprom.writePreset(exampleRecord());
    EXPECT_EQ(captured.text(), "");

    LogSwitch log;
    StdoutCapture captured2;
    eeprom.writePreset(exampleRecord());
    answerEach({0x00});
    eeprom.writePreset(exampleRecord());
    answerEach(countingBlock());
    eeprom.readPreset();
    link.setResponder(nullptr);
    eeprom.readPreset();
    const std::vector<Bytes> sent = link.written();
    // sent[0] is the write made before the switch was on, so the expected text starts at sent[1].
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(captured2.text(), sentDump(sent[1]) + "QorEEROMDevice:1\n" + sentDump(sent[2]) +
                                    "QorEEROMDevice:0\n" + sentDump(sent[3]) +
                                    "QorEEROMDevice:1\n" + sentDump(sent[4]) +
                                    "QorEEROMDevice timeout\n");
}

}  // namespace
