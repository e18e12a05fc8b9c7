/*
 * Arms faults in a running emulator, sends it requests written in hex, and checks the frames, raw
 * bytes or state that follow. start() comes first in each test, with reports off by default, so a
 * frame that arrives is one the test caused. Counted faults wear off, and a normal exchange after
 * them shows that the line still works. The emulator numbers its frames itself from 1 as it sends
 * them, so the number in a reply tells whether something was sent before it.
 */
#include <algorithm>
#include <string>

#include "EmulatorFixture.h"

namespace {

using namespace emutest;

const char* const kVersionRequest = "7E 00 05 83 02 04 00 01 07";
const char* const kReadRequest = "7E 00 05 83 02 10 00 01 13";

// The version reply with a given frame number, as bytes.
Bytes versionReply(unsigned nFrameNo) {
    return sim::encodeFrame(0x02, 0x04, nFrameNo, hex("31 2E 30 2E 35"));
}

TEST_F(EmulatorTest, WithheldReplyIsLostAndTheNextOneComes) {
    start();
    emulator().withholdReplies(0x04, 1);
    link().write(hex(kVersionRequest));
    // The read reply is the first frame: the version reply never came.
    EXPECT_EQ(sim::frameSub(exchange(kReadRequest)), 0x10);
    // Number 2, not 3: the read reply took 1 and the withheld reply took none.
    EXPECT_EQ(exchange(kVersionRequest), versionReply(2));
}

TEST_F(EmulatorTest, WithholdingForAnySubCommandCoversEveryRequest) {
    start();
    emulator().withholdReplies(ModuleEmulator::kAnySub, 2);
    link().write(hex(kReadRequest));
    link().write(hex("7E 00 05 83 02 12 00 01 15"));
    EXPECT_EQ(exchange(kVersionRequest), versionReply(1));
    EXPECT_EQ(emulator().resetCount(), 1);  // carried out, only the reply lost
}

TEST_F(EmulatorTest, DelayedReplyArrivesAfterTheNextRequestsReply) {
    start();
    // Held for 150 ms, the version reply is overtaken by the read reply and gets number 2: numbers
    // are given when a frame goes out, not when its request comes in.
    emulator().delayReplies(0x04, 150, 1);
    link().write(hex(kVersionRequest));
    const Bytes vecRead = exchange(kReadRequest);
    EXPECT_EQ(sim::frameSub(vecRead), 0x10);
    EXPECT_EQ(sim::frameNumber(vecRead), 1u);
    EXPECT_EQ(nextFrame(), versionReply(2));
}

TEST_F(EmulatorTest, FailedRequestChangesNothingAndRepliesZero) {
    start();
    emulator().failReplies(0x11, 1);
    // Length 0x65 is 101: 96 record bytes and 5 for commands, frame number and sum.
    const Bytes vecWrite =
        concat(concat(hex("7E 00 65 E3 02 11 00 02"), exampleRecord()), hex("AE"));
    link().write(vecWrite);
    // Extra data 00 refuses and 01 accepts; the same request sent again then changes the EEPROM.
    EXPECT_EQ(nextFrame(), hex("7E 00 06 84 02 11 00 01 00 14"));
    EXPECT_EQ(emulator().eeprom(), Bytes(96, 0xFF));
    link().write(vecWrite);
    EXPECT_EQ(nextFrame(), hex("7E 00 06 84 02 11 00 02 01 16"));
    EXPECT_EQ(emulator().eeprom(), exampleRecord());
}

TEST_F(EmulatorTest, FailingAnySubCommandRefusesAMotion) {
    start();
    emulator().failReplies(ModuleEmulator::kAnySub, 1);
    EXPECT_EQ(exchange("7E 00 07 85 02 77 00 05 00 32 B0"), hex("7E 00 06 84 02 77 00 01 00 7A"));
    EXPECT_EQ(emulator().motorPosition(), 0);
    EXPECT_EQ(exchange(kVersionRequest), versionReply(2));  // no motion events in between
}

// The raw line: the corrupted frame differs from the good one in its last
// byte only, and the frame behind it is intact.
TEST_F(EmulatorTest, CorruptsTheBodySumOfTheNextFrames) {
    start();
    emulator().corruptNextFrames(1);
    link().write(hex(kVersionRequest));
    link().write(hex(kVersionRequest));
    // The right body sum is F9; the corrupted frame ends in FA. Both frames still take numbers 1
    // and 2.
    const Bytes vecExpected =
        concat(hex("7E 00 0A 88 02 04 00 01 31 2E 30 2E 35 FA"), versionReply(2));
    Bytes vecRaw;
    // Raw bytes are read because a frame reader would drop the bad frame. One read may return only
    // part, so it repeats until the expected length or a timeout.
    while (vecRaw.size() < vecExpected.size() &&
           link().readSome(vecRaw, 2000) == ReadResult::Data) {
    }
    EXPECT_EQ(vecRaw, vecExpected);
}

// Garbage between frames and frames split in two writes: the raw line
// carries more than the frames, and the frames in it are intact.
TEST_F(EmulatorTest, GarbageAndSplitFramesLeaveTheFramesIntact) {
    start();
    emulator().garbageBetweenFrames(true);
    emulator().splitFrames(4);
    link().write(hex(kVersionRequest));
    link().write(hex(kReadRequest));
    EXPECT_EQ(nextFrame(), versionReply(1));
    const Bytes vecRead = nextFrame();
    // 105 is the 96-byte record plus 9 bytes of framing.
    ASSERT_EQ(vecRead.size(), 105u)
        << "requests the module took: " << emulator().receivedFrames().size();
    EXPECT_EQ(sim::frameNumber(vecRead), 2u);

    // Splitting ends but garbage stays on, so the beat must have extra bytes in front of it.
    emulator().splitFrames(0);
    emulator().sendBeat();
    const Bytes vecBeat = hex("7E 00 05 83 02 01 00 03 06");
    const auto endsWithBeat = [&](const Bytes& vecRaw) {
        return vecRaw.size() >= vecBeat.size() &&
               std::equal(vecBeat.rbegin(), vecBeat.rend(), vecRaw.rbegin());
    };
    Bytes vecRaw;
    while (!endsWithBeat(vecRaw) && link().readSome(vecRaw, 2000) == ReadResult::Data) {
    }
    ASSERT_TRUE(endsWithBeat(vecRaw));
    EXPECT_GT(vecRaw.size(), vecBeat.size());
    // The garbage holds no 7E, so it can't be taken for the start of a frame.
    EXPECT_EQ(std::count(vecRaw.begin(), vecRaw.end(), 0x7E), 1);
}

TEST_F(EmulatorTest, HangUpClosesTheLineAndStartOpensAFreshOne) {
    start();
    emulator().hangUp();
    EXPECT_TRUE(link().waitHangUp(2000));
    EXPECT_FALSE(emulator().isRunning());

    ASSERT_TRUE(emulator().start());
    SlaveLink fresh(emulator().devicePath());
    ASSERT_TRUE(fresh.isOpen());
    fresh.write(hex(kVersionRequest));
    const std::optional<Bytes> vecReply = fresh.readFrame();
    ASSERT_TRUE(vecReply);
    EXPECT_EQ(sim::frameSub(*vecReply), 0x04);
}

TEST_F(EmulatorTest, HangsUpOnTheNthFrameOfASubCommandWithoutAnsweringIt) {
    start();
    emulator().hangUpAfterFrames(0x07, 2);
    exchange("7E 00 05 83 02 05 00 01 08");
    EXPECT_EQ(exchange("7E 00 08 86 02 07 80 01 11 22 33 F0"),
              hex("7E 00 06 84 02 07 00 02 01 0C"));
    link().write(hex("7E 00 07 85 02 07 80 02 44 55 24"));
    EXPECT_TRUE(link().waitHangUp(2000));
    EXPECT_FALSE(emulator().isRunning());
    // The second 07 frame is received and counted, but its data 44 55 is not stored.
    EXPECT_EQ(emulator().firmwareImage(), hex("11 22 33"));
    EXPECT_EQ(emulator().receivedFrames().size(), 3u);
}

TEST_F(EmulatorTest, ReportStormFloodsTheLineWithDistances) {
    start();
    emulator().setPerson(sim::Presence::Distance, 300);
    emulator().setReportStorm(2000);
    for (int i = 0; i < 200; ++i) {
        const Bytes vecReport = nextFrame();
        ASSERT_EQ(sim::frameExtra(vecReport), hex("01 01 2C")) << "report " << i;
    }
    emulator().setReportStorm(0);  // back to the quiet period: no reports
    link().write(hex(kVersionRequest));
    Bytes vecFrame;
    // Reports sent before the storm ended may still be queued ahead of the reply.
    do {
        vecFrame = nextFrame();
    } while (sim::frameSub(vecFrame) == 0x78);
    EXPECT_EQ(sim::frameSub(vecFrame), 0x04);
}

}  // namespace
