/*
 * Plays the host against an emulated module: requests go down the line as raw frames, and what
 * comes back is mostly compared byte for byte, sums included. State that the line does not show,
 * such as the stored preset, motor position and firmware image, is read from emulator(). Replies,
 * events and reports share one running frame number, which starts at 1 with a new emulator and
 * does not echo the host's number. The expected frames therefore depend on the order of everything
 * sent before them, and a test has to read or discard each earlier frame first.
 */
#include <unistd.h>

#include <cstdio>
#include <string>

#include "EmulatorFixture.h"

namespace {

using namespace emutest;
using sim::Presence;

// A frame is 7E, a two-byte length, the sum of those three bytes, then main command, sub command,
// two-byte frame number, extra bytes and the sum of the body. Here the length 0x65 is 101: 4 bytes
// of commands and number, 96 of record and 1 of sum. The body sum is 0x13 plus 96 times 0xFF,
// which leaves 0xB3 in the low byte.
const Bytes kBlankPresetReply =
    concat(hex("7E 00 65 E3 02 10 00 01"), concat(Bytes(96, 0xFF), hex("B3")));

// --- Replies ------------------------------------------------------------------

struct ReplyCase {
    // Becomes part of the test's name, so it must be unique within the suite and made of letters,
    // digits or underscores.
    const char* szName;
    const char* szRequest;
    Bytes vecReply;
};

// Test names and failure messages show the case by its name.
void PrintTo(const ReplyCase& c, std::ostream* pOut) { *pOut << c.szName; }

class EmulatorReply : public EmulatorTest, public testing::WithParamInterface<ReplyCase> {};

// The first frame the module sends carries frame number 1.
TEST_P(EmulatorReply, AnswersWithTheExactFrame) {
    start();
    EXPECT_EQ(exchange(GetParam().szRequest), GetParam().vecReply);
}

// A refusal repeats the sub command with the single extra byte 00, where a success has 01.
// Rotations are refused for amount 0 and for direction 02, as only 00 (away) and 01 (toward the
// limit) are used elsewhere. The soft reset reply has no such byte, so it equals its request when
// both numbers are 1.
INSTANTIATE_TEST_SUITE_P(
    Requests, EmulatorReply,
    testing::Values(ReplyCase{"Version", "7E 00 05 83 02 04 00 01 07",
                              hex("7E 00 0A 88 02 04 00 01 31 2E 30 2E 35 F9")},
                    ReplyCase{"ReadBlankPreset", "7E 00 05 83 02 10 00 01 13", kBlankPresetReply},
                    ReplyCase{"SoftReset", "7E 00 05 83 02 12 00 01 15",
                              hex("7E 00 05 83 02 12 00 01 15")},
                    ReplyCase{"RotateByZeroRefused", "7E 00 07 85 02 77 00 01 00 00 7A",
                              hex("7E 00 06 84 02 77 00 01 00 7A")},
                    ReplyCase{"RotateBadDirectionRefused", "7E 00 07 85 02 77 00 01 02 0A 86",
                              hex("7E 00 06 84 02 77 00 01 00 7A")},
                    ReplyCase{"PresetOfWrongSizeRefused", "7E 00 07 85 02 11 00 01 51 4F B4",
                              hex("7E 00 06 84 02 11 00 01 00 14")},
                    ReplyCase{"PacketOutsideUpdateRefused", "7E 00 08 86 02 07 80 01 11 22 33 F0",
                              hex("7E 00 06 84 02 07 00 01 00 0A")},
                    ReplyCase{"CompleteWithoutBeginRefused", "7E 00 05 83 02 06 00 01 09",
                              hex("7E 00 06 84 02 06 00 01 00 09")}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return info.param.szName; });

TEST_F(EmulatorTest, IgnoresFramesItDoesNotKnow) {
    start();
    // Unknown sub command, then a main command other than 0x02; only the
    // version request behind them is answered.
    link().write(hex("7E 00 05 83 02 33 00 01 36  7E 00 05 83 05 04 00 01 0A"));
    // The reply still has number 1, so the two ignored frames used up none of the module's
    // numbers.
    EXPECT_EQ(exchange("7E 00 05 83 02 04 00 01 07"),
              hex("7E 00 0A 88 02 04 00 01 31 2E 30 2E 35 F9"));
    // Unanswered frames are recorded too, as long as they are well formed.
    EXPECT_EQ(emulator().receivedFrames().size(), 3u);
}

TEST_F(EmulatorTest, StoresThePresetAndReadsItBack) {
    start();
    // The body sum covers the record as well: the example record adds 0x99, so 02 + 11 + 00 + 02 +
    // 99 gives AE. The read replies differ only in sub command and number, hence AD and AC.
    const Bytes vecWrite =
        concat(concat(hex("7E 00 65 E3 02 11 00 02"), exampleRecord()), hex("AE"));
    link().write(vecWrite);
    EXPECT_EQ(nextFrame(), hex("7E 00 06 84 02 11 00 01 01 15"));
    EXPECT_EQ(exchange("7E 00 05 83 02 10 00 02 14"),
              concat(concat(hex("7E 00 65 E3 02 10 00 02"), exampleRecord()), hex("AD")));
    EXPECT_EQ(emulator().eeprom(), exampleRecord());
    // The log keeps the frame whole, with header and sums, while eeprom() holds just the 96 record
    // bytes.
    EXPECT_EQ(emulator().receivedFrames().front(), vecWrite);
}

TEST_F(EmulatorTest, KeepsTheEepromInItsFileAcrossInstances) {
    // Must be a writable array, because mkstemp puts the real name in place of the X's. The file
    // it makes is empty, so the first emulator starts from a file that exists but holds no record.
    char szFile[] = "/tmp/emulator-eeprom-XXXXXX";
    const int fd = mkstemp(szFile);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ModuleEmulator::Options options = quietOptions();
    options.eepromFile = szFile;

    start(options);
    link().write(concat(concat(hex("7E 00 65 E3 02 11 00 02"), exampleRecord()), hex("AE")));
    // Waiting for the confirmation makes sure the write was handled before the emulator is
    // replaced.
    EXPECT_EQ(nextFrame(), hex("7E 00 06 84 02 11 00 01 01 15"));

    start(options);  // a new emulator on the same file
    EXPECT_EQ(emulator().eeprom(), exampleRecord());
    EXPECT_EQ(exchange("7E 00 05 83 02 10 00 01 13"),
              concat(concat(hex("7E 00 65 E3 02 10 00 01"), exampleRecord()), hex("AC")));
    std::remove(szFile);
}

// --- Motor --------------------------------------------------------------------

TEST_F(EmulatorTest, RotationAwayOpensTheSwitchAndLimitResetClosesIt) {
    start();
    // Away from the limit place by 50: reply, switch opens, motion finished.
    EXPECT_EQ(exchange("7E 00 07 85 02 77 00 05 00 32 B0"), hex("7E 00 06 84 02 77 00 01 01 7B"));
    // In switch events 01 means open and 00 closed. The event comes between the reply and the end
    // of the motion, and the numbers 1, 2, 3 pin that order.
    EXPECT_EQ(nextFrame(), hex("7E 00 06 84 02 75 00 02 01 7A"));
    EXPECT_EQ(nextFrame(), hex("7E 00 05 83 02 74 00 03 79"));
    // The amount byte 0x32 is 50, and direction 00 counts upward from the limit place at 0.
    EXPECT_EQ(emulator().motorPosition(), 50);
    EXPECT_FALSE(emulator().atLimit());

    // Back to the limit: reply, switch closes, then motion finished.
    EXPECT_EQ(exchange("7E 00 05 83 02 76 00 01 79"), hex("7E 00 06 84 02 76 00 04 01 7D"));
    EXPECT_EQ(nextFrame(), hex("7E 00 06 84 02 75 00 05 00 7C"));
    EXPECT_EQ(nextFrame(), hex("7E 00 05 83 02 74 00 06 7C"));
    EXPECT_EQ(emulator().motorPosition(), 0);
    EXPECT_TRUE(emulator().atLimit());
}

TEST_F(EmulatorTest, MotionsAtTheLimitPlaceLeaveTheSwitchAlone) {
    start();
    // Toward the limit while at it: the camera stays at 0, no switch event.
    EXPECT_EQ(exchange("7E 00 07 85 02 77 00 01 01 0A 85"), hex("7E 00 06 84 02 77 00 01 01 7B"));
    // The rotation is accepted and reported as finished although nothing moved; number 2 directly
    // after the reply proves that no switch event came between.
    EXPECT_EQ(nextFrame(), hex("7E 00 05 83 02 74 00 02 78"));
    // A limit reset at the limit place: reply and motion finished only.
    EXPECT_EQ(exchange("7E 00 05 83 02 76 00 01 79"), hex("7E 00 06 84 02 76 00 03 01 7C"));
    EXPECT_EQ(nextFrame(), hex("7E 00 05 83 02 74 00 04 7A"));
    EXPECT_EQ(emulator().motorPosition(), 0);
    EXPECT_TRUE(emulator().atLimit());
}

TEST_F(EmulatorTest, RotationBackToTheLimitPlaceClosesTheSwitchAtItsEnd) {
    start();
    // Uses up the module's numbers 1 to 3. Both events have to be read here, or the next exchange
    // would meet them instead of its own reply.
    exchange("7E 00 07 85 02 77 00 01 00 0A 84");  // away by 10
    nextFrame();                                   // switch opens
    nextFrame();                                   // motion finished
    // Toward the limit by 30: clamped at the limit place.
    EXPECT_EQ(exchange("7E 00 07 85 02 77 00 04 01 1E 9C"), hex("7E 00 06 84 02 77 00 04 01 7E"));
    EXPECT_EQ(nextFrame(), hex("7E 00 06 84 02 75 00 05 00 7C"));
    EXPECT_EQ(nextFrame(), hex("7E 00 05 83 02 74 00 06 7C"));
    // From 10, a move of 0x1E (30) toward the limit would end at -20; the position stops at 0.
    EXPECT_EQ(emulator().motorPosition(), 0);
}

// --- Firmware update ----------------------------------------------------------

TEST_F(EmulatorTest, TakesAnUpdateAndKeepsTheImage) {
    start();
    EXPECT_EQ(exchange("7E 00 05 83 02 05 00 01 08"), hex("7E 00 06 84 02 05 00 01 01 09"));
    EXPECT_TRUE(emulator().updating());
    // A packet carries its place in the number field: the top bit is set and the rest is the index
    // plus one, so 80 01 is index 0 and 80 02 is index 1. The reply still takes the module's own
    // next number.
    EXPECT_EQ(exchange("7E 00 08 86 02 07 80 01 11 22 33 F0"),
              hex("7E 00 06 84 02 07 00 02 01 0C"));
    EXPECT_EQ(exchange("7E 00 07 85 02 07 80 02 44 55 24"), hex("7E 00 06 84 02 07 00 03 01 0D"));
    EXPECT_EQ(exchange("7E 00 05 83 02 06 00 04 0C"), hex("7E 00 06 84 02 06 00 04 01 0D"));
    // The packets may differ in length; their 3 and 2 bytes are joined in index order.
    EXPECT_EQ(emulator().firmwareImage(), hex("11 22 33 44 55"));
    EXPECT_EQ(emulator().updatesCompleted(), 1);
    EXPECT_FALSE(emulator().updating());
}

TEST_F(EmulatorTest, RefusesAPacketOutOfOrderAndTakesTheExpectedOneAfter) {
    start();
    exchange("7E 00 05 83 02 05 00 01 08");
    // Index 1 while index 0 is expected.
    EXPECT_EQ(exchange("7E 00 07 85 02 07 80 02 44 55 24"), hex("7E 00 06 84 02 07 00 02 00 0B"));
    EXPECT_EQ(exchange("7E 00 08 86 02 07 80 01 11 22 33 F0"),
              hex("7E 00 06 84 02 07 00 03 01 0D"));
    // The refused packet left no bytes behind and did not end the update. The image can be read
    // before the update is completed.
    EXPECT_EQ(emulator().firmwareImage(), hex("11 22 33"));
}

TEST_F(EmulatorTest, SoftResetForgetsARunningUpdate) {
    start();
    exchange("7E 00 05 83 02 05 00 01 08");
    // Request and reply match because this is the module's second frame and the host also chose
    // number 2.
    EXPECT_EQ(exchange("7E 00 05 83 02 12 00 02 16"), hex("7E 00 05 83 02 12 00 02 16"));
    EXPECT_EQ(emulator().resetCount(), 1);
    // Number 3 shows that the reset drops the update but does not restart the frame numbers.
    EXPECT_EQ(exchange("7E 00 08 86 02 07 80 01 11 22 33 F0"),
              hex("7E 00 06 84 02 07 00 03 00 0C"));
    EXPECT_EQ(exchange("7E 00 05 83 02 06 00 01 09"), hex("7E 00 06 84 02 06 00 04 00 0C"));
    EXPECT_EQ(emulator().updatesCompleted(), 0);
}

TEST_F(EmulatorTest, FlashReportsFollowTheirRepliesWhenAskedFor) {
    ModuleEmulator::Options options = quietOptions();
    // Off in quietOptions(): the plain update test above sees replies 1 to 4 with no report
    // between them.
    options.flashReports = true;
    start(options);
    EXPECT_EQ(exchange("7E 00 05 83 02 05 00 01 08"), hex("7E 00 06 84 02 05 00 01 01 09"));
    EXPECT_EQ(nextFrame(), hex("7E 00 06 84 81 0C 00 02 01 90"));
    // An update without a single packet can be completed as well.
    EXPECT_EQ(exchange("7E 00 05 83 02 06 00 01 09"), hex("7E 00 06 84 02 06 00 03 01 0C"));
    EXPECT_EQ(nextFrame(), hex("7E 00 06 84 81 0B 00 04 01 91"));
}

// --- Reports and unsolicited frames -------------------------------------------

struct ReportCase {
    const char* szName;
    Presence presence;
    int nDistanceMm;
    // One status byte, then the distance with its high byte first: 300 mm is 0x012C, so 01 01 2C.
    // The field ends at 0xFFFF, so 70000 mm is sent as FF FF.
    const char* szExtra;
};

// Test names and failure messages show the case by its name.
void PrintTo(const ReportCase& c, std::ostream* pOut) { *pOut << c.szName; }

class EmulatorProximity : public EmulatorTest, public testing::WithParamInterface<ReportCase> {};

// Reports follow one another with running frame numbers.
TEST_P(EmulatorProximity, ReportsWhatTheSensorSeesPeriodically) {
    ModuleEmulator::Options options = quietOptions();
    options.proximityPeriodMs = 10;
    start(options);
    emulator().setPerson(GetParam().presence, GetParam().nDistanceMm);
    // The first report may predate setPerson; from the second on it must match.
    nextFrame();
    Bytes vecPrevious = nextFrame();
    for (int i = 0; i < 5; ++i) {
        const Bytes vecReport = nextFrame();
        // 4 header bytes, 4 of commands and number, 3 extra and 1 sum. A missing or short report
        // ends the test here, before its fields are read.
        ASSERT_EQ(vecReport.size(), 12u);
        EXPECT_EQ(sim::frameSub(vecReport), 0x78);
        EXPECT_EQ(sim::frameExtra(vecReport), hex(GetParam().szExtra));
        // Plain addition is enough, since the few reports read here stay far below the wrap at
        // 0x7FFF.
        EXPECT_EQ(sim::frameNumber(vecReport), sim::frameNumber(vecPrevious) + 1);
        vecPrevious = vecReport;
    }
}

INSTANTIATE_TEST_SUITE_P(
    People, EmulatorProximity,
    testing::Values(ReportCase{"Distance", Presence::Distance, 300, "01 01 2C"},
                    ReportCase{"Nobody", Presence::Nobody, 0, "00 00 00"},
                    ReportCase{"Failure", Presence::Failure, 0, "02 00 00"},
                    ReportCase{"FarAway", Presence::Distance, 70000, "01 FF FF"}),
    [](const testing::TestParamInfo<ReportCase>& info) { return info.param.szName; });

TEST_F(EmulatorTest, SendsBeatsPeriodically) {
    ModuleEmulator::Options options = quietOptions();
    options.beatPeriodMs = 10;
    start(options);
    const Bytes vecFirst = nextFrame();
    ASSERT_FALSE(vecFirst.empty());
    EXPECT_EQ(sim::frameSub(vecFirst), 0x01);
    const Bytes vecBeat = nextFrame();
    EXPECT_EQ(vecBeat, sim::encodeFrame(0x02, 0x01, sim::frameNumber(vecFirst) + 1, {}));
}

// The test thread's frames take the module's running frame numbers.
TEST_F(EmulatorTest, SendsUnsolicitedFramesInOrder) {
    start();
    // True means at the limit, which goes out as 00 (closed); false goes out as 01 (open).
    emulator().sendLimitEvent(true);
    emulator().sendLimitEvent(false);
    emulator().sendMotorDone();
    // The status byte is passed on as given, even a value such as 3 that the proximity cases do
    // not use.
    emulator().sendDistance(3, 0x1234);
    emulator().sendBeat();
    emulator().sendFrame(0x81, 0x0A, hex("01"));
    // Sent as it stands, with its own number 7F FF, while sendFrame above was given the running
    // number 6.
    emulator().sendRaw(hex("7E 00 05 83 02 74 7F FF F4"));
    EXPECT_EQ(nextFrame(), hex("7E 00 06 84 02 75 00 01 00 78"));
    EXPECT_EQ(nextFrame(), hex("7E 00 06 84 02 75 00 02 01 7A"));
    EXPECT_EQ(nextFrame(), hex("7E 00 05 83 02 74 00 03 79"));
    EXPECT_EQ(nextFrame(), hex("7E 00 08 86 02 78 00 04 03 12 34 C7"));
    EXPECT_EQ(nextFrame(), hex("7E 00 05 83 02 01 00 05 08"));
    EXPECT_EQ(nextFrame(), hex("7E 00 06 84 81 0A 00 06 01 92"));
    EXPECT_EQ(nextFrame(), hex("7E 00 05 83 02 74 7F FF F4"));
}

// The module's numbers stay within 1..0x7FFF: after 0x7FFF comes 1.
TEST_F(EmulatorTest, FrameNumbersWrapWithinTheModuleRange) {
    start();
    constexpr unsigned kLast = 0x7FFF;
    // Counting from 0 up to and including kLast sends 32768 beats, one more than there are
    // numbers, so the last one has to wrap.
    for (unsigned i = 0; i <= kLast; ++i) emulator().sendBeat();
    unsigned nNumber = 0;
    for (unsigned i = 1; i <= kLast; ++i) {
        nNumber = sim::frameNumber(nextFrame());
        // Stops at the first gap, so the check below shows the odd number and a lost frame does
        // not cost a timeout on each further read.
        if (nNumber != i) break;
    }
    EXPECT_EQ(nNumber, kLast);
    EXPECT_EQ(nextFrame(), hex("7E 00 05 83 02 01 00 01 04"));
}

// --- The line -----------------------------------------------------------------

TEST_F(EmulatorTest, UnderstandsARequestInGarbageAndChunks) {
    start();
    const Bytes vecRequest = hex("7E 00 05 83 02 04 00 01 07");
    // Garbage with stray sync bytes, a frame with a wrong body sum, then the
    // request in three chunks.
    link().write(hex("00 7E FF 7E 00 05 83 02 10 00 01 99 13"));
    // The first cut falls inside the header, before its sum; the second, after 7 bytes, splits the
    // frame number. The pauses give the emulator time to read each piece by itself.
    link().write(Bytes(vecRequest.begin(), vecRequest.begin() + 3));
    usleep(5000);
    link().write(Bytes(vecRequest.begin() + 3, vecRequest.begin() + 7));
    usleep(5000);
    link().write(concat(Bytes(vecRequest.begin() + 7, vecRequest.end()), hex("7E 7E 00")));
    EXPECT_EQ(nextFrame(), hex("7E 00 0A 88 02 04 00 01 31 2E 30 2E 35 F9"));
    EXPECT_EQ(emulator().receivedFrames(), std::vector<Bytes>{vecRequest});
    // Only the frame with a good header and a wrong body sum counts as bad. Stray sync bytes and
    // the unfinished 7E 7E 00 at the end do not.
    EXPECT_EQ(emulator().badFramesReceived(), 1u);
}

TEST_F(EmulatorTest, KeepsServingWhenTheHostClosesAndReopens) {
    start();
    EXPECT_EQ(exchange("7E 00 05 83 02 04 00 01 07"),
              hex("7E 00 0A 88 02 04 00 01 31 2E 30 2E 35 F9"));
    // A delayed reply that the departed host will never read.
    emulator().delayReplies(0x04, 50, 1);
    link().write(hex("7E 00 05 83 02 04 00 01 07"));
    // The count includes the exchange above, so 2 means the second request has arrived. Closing
    // earlier could lose it before the emulator reads it.
    ASSERT_TRUE(emulator().waitForFrames(0x04, 2, 2000));
    link().close();
    // 100 ms, longer than the delay of 50 set above, so the reply falls due while no host has the
    // line open.
    usleep(100000);

    SlaveLink reopened(emulator().devicePath());
    ASSERT_TRUE(reopened.isOpen());
    reopened.write(hex("7E 00 05 83 02 10 00 01 13"));
    const std::optional<Bytes> vecReply = reopened.readFrame();
    ASSERT_TRUE(vecReply);
    // This is the first frame the new host reads, so a version reply left over from the old one
    // would fail here.
    EXPECT_EQ(sim::frameSub(*vecReply), 0x10);
}

TEST_F(EmulatorTest, WaitForFramesCountsTheFramesOfOneSubCommand) {
    start();
    link().write(
        hex("7E 00 05 83 02 04 00 01 07  7E 00 05 83 02 10 00 01 13  7E 00 05 83 02 04 00 01 07"));
    EXPECT_TRUE(emulator().waitForFrames(0x04, 2, 2000));
    EXPECT_TRUE(emulator().waitForFrames(0x10, 1, 2000));
    // Just one such frame was sent, so this wait runs its full time; the timeout is short for that
    // reason.
    EXPECT_FALSE(emulator().waitForFrames(0x10, 2, 50));
}

struct PaceCase {
    const char* szName;
    Bytes vecRequest;
    // Size of the whole reply frame: 105 bytes for a preset read, 10 for a write confirmation.
    size_t nReplySize;
};

// Test names and failure messages show the case by its name.
void PrintTo(const PaceCase& c, std::ostream* pOut) { *pOut << c.szName; }

class EmulatorPacing : public EmulatorTest, public testing::WithParamInterface<PaceCase> {};

// Ten requests and their replies: the heavier direction carries more than a
// KiB, which the paced line cannot move faster than its bit rate allows.
TEST_P(EmulatorPacing, MovesBytesNoFasterThanTheLine) {
    ModuleEmulator::Options options = quietOptions();
    options.pace = true;
    start(options);
    constexpr int kRequests = 10;
    Bytes vecAll;
    for (int i = 0; i < kRequests; ++i) vecAll = concat(vecAll, GetParam().vecRequest);
    // Both cases come to 1050 bytes: ten replies of 105 against 90 bytes of requests, or ten
    // requests of 105 against 100 bytes of replies. The heavier direction alone sets a lower
    // bound, however much the two overlap.
    const size_t nHeavier = std::max(vecAll.size(), kRequests * GetParam().nReplySize);
    ASSERT_GE(nHeavier, 1024u);

    // Taken before the write, since a paced line may already hold the host up while it sends.
    const auto tStart = std::chrono::steady_clock::now();
    link().write(vecAll);
    for (int i = 0; i < kRequests; ++i) ASSERT_EQ(nextFrame(5000).size(), GetParam().nReplySize);
    const auto elapsed = std::chrono::steady_clock::now() - tStart;
    // Accepts down to 80 percent of the computed time, which leaves room for bytes that buffers
    // let through early. There is no upper bound, so a slow machine does not fail the test.
    EXPECT_GE(elapsed, sim::LineClock::transferTime(nHeavier) * 8 / 10);
}

INSTANTIATE_TEST_SUITE_P(
    Directions, EmulatorPacing,
    testing::Values(
        PaceCase{"ModuleToHost", hex("7E 00 05 83 02 10 00 01 13"), 105},
        PaceCase{"HostToModule",
                 concat(concat(hex("7E 00 65 E3 02 11 00 02"), exampleRecord()), hex("AE")), 10}),
    [](const testing::TestParamInfo<PaceCase>& info) { return info.param.szName; });

}  // namespace
