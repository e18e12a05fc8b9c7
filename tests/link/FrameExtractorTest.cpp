// Cutting the received byte stream into frames, checking and dispatching them.
#include <gtest/gtest.h>

#include <random>

#include "LinkTestSupport.h"
#include "SdkLogRecorder.h"
#include "StdoutCapture.h"
#include "ThermalSDK.h"

namespace {

// Feeds hand-made byte streams to a TestModule and checks which frames reach its
// RecordingPeripherals, in what order, and what stays in the receive buffer. Bytes go in through
// feed(), valid frames come out in the peripherals' frames(), and buffered() counts the bytes that
// still wait. Other tests follow what a frame leaves behind: the next frame number, the dumps on
// standard output or in the log callback, and the state after close() and open(). A module gets
// init() before its first feed(): the fixture's in SetUp(), the others inside their test.
const Bytes kMotorDone{0x7E, 0x00, 0x05, 0x83, 0x02, 0x74, 0x00, 0x01, 0x77};

// Members are built in the order of their declaration, so motor and eeprom must stand before
// module, whose initialiser uses both pointers. Their command lists do not overlap, so a frame
// sent to the wrong one shows up in the counts.
struct FrameExtractor : ::testing::Test {
    RecordingPeripheral* motor =
        new RecordingPeripheral({{0x02, 0x74}, {0x02, 0x75}, {0x02, 0x77}});
    RecordingPeripheral* eeprom = new RecordingPeripheral({{0x02, 0x10}, {0x02, 0x11}});
    TestModule module{{motor, eeprom}};
    void SetUp() override { module.init(); }
};

// Several frames of different lengths and commands.
std::vector<Bytes> sampleFrames() {
    // The frames are 9, 105, 11, 10 and 10 bytes long, 145 in all. Motor takes 0x74, 0x75 and
    // 0x77, eeprom takes 0x10 and 0x11, so in the fixture each frame has exactly one taker.
    return {
        makeFrame(0x02, 0x74, 1),
        makeFrame(0x02, 0x10, 2, Bytes(96, 0x5A)),
        makeFrame(0x02, 0x77, 3, {0x01, 0x1E}),
        makeFrame(0x02, 0x11, 0x7000, {0x01}),
        makeFrame(0x02, 0x75, 0x10, {0x00}),
    };
}

TEST_F(FrameExtractor, ExampleChunkLosesOneByteAndYieldsOneFrame) {
    StdoutCapture captured;
    // The leading 0x00 is no sync byte and is dropped. The header sum is 0x7E + 0x00 + 0x05 =
    // 0x83, the body sum 0x02 + 0x74 + 0x00 + 0x01 = 0x77. Length 5 counts the bytes after the
    // header sum, so the frame takes 5 + 4 = 9 bytes.
    module.feed({0x00, 0x7E, 0x00, 0x05, 0x83, 0x02, 0x74, 0x00, 0x01, 0x77});
    EXPECT_EQ(captured.text(), "");
    ASSERT_EQ(motor->count(), 1u);
    EXPECT_EQ(motor->frames()[0], kMotorDone);
    EXPECT_EQ(eeprom->count(), 0u);
    // The frame carried number 1, and the next number is the received one plus one.
    EXPECT_EQ(module.getFrameValue(), 2);
    EXPECT_EQ(module.buffered(), 0u);
}

TEST_F(FrameExtractor, EightBytesStayBufferedUntilTheNinth) {
    // Eight bytes already hold a passing header, but nine is the shortest possible frame, so
    // nothing can be cut yet.
    module.feed(Bytes(kMotorDone.begin(), kMotorDone.begin() + 8));
    EXPECT_EQ(motor->count(), 0u);
    EXPECT_EQ(module.buffered(), 8u);
    EXPECT_EQ(module.getFirstNData(8), Bytes(kMotorDone.begin(), kMotorDone.begin() + 8));
    EXPECT_EQ(module.buffered(), 8u);  // getFirstNData does not consume
    module.feed({0x77});
    ASSERT_EQ(motor->count(), 1u);
    EXPECT_EQ(motor->frames()[0], kMotorDone);
    EXPECT_EQ(module.buffered(), 0u);
}

// None of these bytes is a sync byte, yet they stay: the search does not start before nine bytes
// are there.
TEST_F(FrameExtractor, FewerThanNineBytesAreLeftAlone) {
    module.feed({0x01, 0x02, 0x03});
    EXPECT_EQ(module.buffered(), 3u);
    module.feed({0x04, 0x05});
    EXPECT_EQ(module.buffered(), 5u);
}

TEST_F(FrameExtractor, StreamInTwoChunksAtEverySplitPoint) {
    const std::vector<Bytes> frames = sampleFrames();
    Bytes stream;
    for (const Bytes& f : frames) stream.insert(stream.end(), f.begin(), f.end());
    // Split 0 and split 145 feed one empty chunk, which must change nothing. The module is the
    // same in every round, so the check for an empty buffer also keeps one split from spilling
    // into the next.
    for (size_t split = 0; split <= stream.size(); ++split) {
        motor->clear();
        eeprom->clear();
        module.feed(Bytes(stream.begin(), stream.begin() + split));
        module.feed(Bytes(stream.begin() + split, stream.end()));
        ASSERT_EQ(motor->count() + eeprom->count(), frames.size()) << "split " << split;
        EXPECT_EQ(module.buffered(), 0u);
        // Each peripheral got its frames once, in stream order.
        std::vector<Bytes> motorExpected, eepromExpected;
        // Byte 5 is the sub-command. The comparison with 0x74 divides the samples correctly only
        // while the motor's codes are the higher ones; a new sample frame has to fit this rule.
        for (const Bytes& f : frames) (f[5] >= 0x74 ? motorExpected : eepromExpected).push_back(f);
        EXPECT_EQ(motor->frames(), motorExpected) << "split " << split;
        EXPECT_EQ(eeprom->frames(), eepromExpected) << "split " << split;
    }
}

TEST_F(FrameExtractor, StreamByteByByteAndInRandomChunks) {
    const std::vector<Bytes> frames = sampleFrames();
    Bytes stream;
    for (const Bytes& f : frames) stream.insert(stream.end(), f.begin(), f.end());

    // An empty command list with true makes this peripheral record whatever command arrives. One
    // recorder for all frames shows their order across commands, which the separate lists of motor
    // and eeprom cannot.
    RecordingPeripheral* order = new RecordingPeripheral({}, true);
    TestModule ordered{{order}};
    ordered.init();
    for (unsigned char b : stream) ordered.feed({b});
    EXPECT_EQ(order->frames(), frames);

    // The fixed seed repeats the same cuts on each run, so the round in a failure message can be
    // reproduced.
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; ++round) {
        order->clear();
        size_t pos = 0;
        while (pos < stream.size()) {
            size_t n = std::uniform_int_distribution<size_t>(1, 40)(rng);
            n = std::min(n, stream.size() - pos);
            ordered.feed(Bytes(stream.begin() + pos, stream.begin() + pos + n));
            pos += n;
        }
        ASSERT_EQ(order->frames(), frames) << "round " << round;
    }
}

TEST_F(FrameExtractor, GarbageBeforeBetweenAndInsideFrames) {
    RecordingPeripheral* order = new RecordingPeripheral({}, true);
    TestModule ordered{{order}};
    ordered.init();

    const Bytes a = makeFrame(0x02, 0x74, 1);
    const Bytes b = makeFrame(0x02, 0x10, 2, {0x10, 0x20, 0x30});
    const Bytes c = makeFrame(0x02, 0x77, 3, {0x00, 0x32});
    // b with one byte inserted after its frame number: its body sum no
    // longer matches, so it is dropped, and the search goes on inside it.
    Bytes broken = b;
    // The length still says 8, so the module takes index 11 as the body sum. It finds 0x30 there,
    // while the bytes from 4 to 10 now add up to 0x88.
    broken.insert(broken.begin() + 8, 0x44);
    ASSERT_NE(FTDICommand::checksum(broken, 4, static_cast<int>(b.size()) - 1),
              broken[b.size() - 1]);
    // A lone sync byte whose header sum fails costs one byte.
    const Bytes garbage{0x00, 0x7E, 0x11, 0x7E, 0x7E, 0x00, 0x05, 0x00, 0xFF, 0x13};

    ordered.feed(concat({garbage, a, garbage, broken, garbage, c, garbage}));
    EXPECT_EQ(order->frames(), (std::vector<Bytes>{a, c}));

    // This empties the recorder only. Eight bytes of the last garbage are still in the module's
    // buffer and stand in front of the next chunk.
    order->clear();
    // The single 0x7E directly before a is the hard part: read as a header it fails with 0xFC
    // against 0x05, and dropping more than that one byte would lose the start of a.
    ordered.feed(concat({Bytes(64, 0x00), b, Bytes{0x7E}, a}));
    EXPECT_EQ(order->frames(), (std::vector<Bytes>{b, a}));
}

TEST_F(FrameExtractor, TwoFramesInOneChunkFirstFirst) {
    RecordingPeripheral* order = new RecordingPeripheral({}, true);
    TestModule ordered{{order}};
    ordered.init();
    const Bytes first = makeFrame(0x02, 0x10, 9, {0x01});
    const Bytes second = makeFrame(0x02, 0x74, 10);
    ordered.feed(concat({first, second}));
    EXPECT_EQ(order->frames(), (std::vector<Bytes>{first, second}));
    // The number follows the frame dispatched last, 10, and not the first one's 9.
    EXPECT_EQ(ordered.getFrameValue(), 11);
}

// A header whose sums hold by chance stands in front of real frames: they
// are delivered as soon as they are complete, not after the false length.
struct FalseHeaderCase {
    const char* name;
    // Sync byte, length and a matching header sum, without the body that the length announces.
    Bytes falseHeader;
    // Complete frames, fed one after the other behind the false header.
    std::vector<Bytes> behind;
};

// GoogleTest finds this overload by the parameter's type and prints the name in place of a dump of
// the members.
void PrintTo(const FalseHeaderCase& c, std::ostream* os) { *os << c.name; }

// Every false header passes its sum: 0x7E + 0xFF + 0xFF = 0x27C keeps 0x7C, and 0x7E + 0x10 + 0x00
// = 0x8E. Left to its length, the first would hold the stream until 65539 bytes are there, the
// second until 4100. A new case needs a matching sum too, or its header is dropped at once and the
// wait is not tested.
const FalseHeaderCase kFalseHeaderCases[] = {
    {"LongestLengthThenReports",
     {0x7E, 0xFF, 0xFF, 0x7C},
     {makeFrame(0x02, 0x78, 1, {0x01, 0x02, 0x58}), makeFrame(0x02, 0x78, 2, {0x00})}},
    {"LongestLengthThenVersionReply",
     {0x7E, 0xFF, 0xFF, 0x7C},
     {makeFrame(0x02, 0x04, 3, {'V', '1', '.', '2'})}},
    {"MiddleLengthThenPresetReply",
     {0x7E, 0x10, 0x00, 0x8E},
     {makeFrame(0x02, 0x10, 4, Bytes(96, 0x5A)), makeFrame(0x02, 0x74, 5)}},
    {"TwoFalseHeadersThenEvent",
     {0x7E, 0xFF, 0xFF, 0x7C, 0x7E, 0x40, 0x00, 0xBE},
     {makeFrame(0x02, 0x75, 6, {0x00})}},
};

class FalseHeader : public testing::TestWithParam<FalseHeaderCase> {};

TEST_P(FalseHeader, FramesBehindItArriveAsSoonAsTheyAreComplete) {
    RecordingPeripheral* all = new RecordingPeripheral({}, true);
    TestModule module{{all}};
    module.init();
    module.feed(GetParam().falseHeader);
    std::vector<Bytes> delivered;
    for (const Bytes& frame : GetParam().behind) {
        // All but the last byte: the frame is not there yet.
        module.feed(Bytes(frame.begin(), frame.end() - 1));
        // Still only the earlier frames: a frame lacking its last byte must not make the false
        // header give way.
        EXPECT_EQ(all->frames(), delivered);
        // This byte completes the frame, which must arrive within this very call.
        module.feed({frame.back()});
        delivered.push_back(frame);
        EXPECT_EQ(all->frames(), delivered);
    }
    // The false header was thrown away when the first frame behind it was complete, so it does not
    // linger in the buffer.
    EXPECT_EQ(module.buffered(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Streams, FalseHeader, testing::ValuesIn(kFalseHeaderCases),
                         [](const testing::TestParamInfo<FalseHeaderCase>& info) {
                             // The name becomes part of the test's name, so it has to be unique
                             // and made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

// A long frame that arrives in pieces is waited for and delivered whole, even
// with sync bytes and frame-like pieces inside that are no complete frame.
TEST_F(FrameExtractor, LongFrameInPiecesStaysWhole) {
    // The version frame has sub-command 0x04, which neither motor nor eeprom takes, so a recorder
    // for all commands is needed.
    RecordingPeripheral* order = new RecordingPeripheral({}, true);
    TestModule ordered{{order}};
    ordered.init();
    Bytes text(3000, 'v');
    const Bytes inner = makeFrame(0x02, 0x74, 9);
    // A frame's first eight bytes inside the text: its last byte never comes.
    std::copy(inner.begin(), inner.end() - 1, text.begin() + 100);
    // A sync byte followed by 'v' bytes fails as a header: 0x7E + 0x76 + 0x76 keeps 0x6A, not
    // 0x76. The inner piece at 100 does pass its header, but the 'v' after it is not its body sum
    // 0x7F.
    text[2000] = 0x7E;
    const Bytes version = makeFrame(0x02, 0x04, 7, text);
    // The frame has 3000 + 9 = 3009 bytes, so 47 pieces of 64 leave a last piece of one byte, the
    // body sum. Until then nothing may be delivered.
    for (size_t pos = 0; pos < version.size(); pos += 64) {
        ordered.feed(
            Bytes(version.begin() + static_cast<long>(pos),
                  version.begin() + static_cast<long>(std::min(pos + 64, version.size()))));
        if (pos + 64 < version.size()) {
            EXPECT_EQ(order->count(), 0u) << pos;
        }
    }
    EXPECT_EQ(order->frames(), std::vector<Bytes>{version});
    EXPECT_EQ(ordered.buffered(), 0u);
}

// The length counts two command bytes, two number bytes and the body sum, so 5 is the least a
// frame can have. All three headers here have a correct sum and fail on the length alone; the good
// frame behind each must survive the byte-by-byte search.
TEST_F(FrameExtractor, HeaderWithLengthBelowFiveIsAFailedHeader) {
    RecordingPeripheral* order = new RecordingPeripheral({}, true);
    TestModule ordered{{order}};
    ordered.init();
    const Bytes good = makeFrame(0x02, 0x74, 1);
    // L = 1, 0 and 4; the L = 4 one even has a matching 3-byte body sum.
    const Bytes l1{0x7E, 0x00, 0x01, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00};
    const Bytes l0{0x7E, 0x00, 0x00, 0x7E, 0x00, 0x00, 0x00, 0x00, 0x00};
    const Bytes l4{0x7E, 0x00, 0x04, 0x82, 0x02, 0x10, 0x00, 0x12};
    StdoutCapture captured;
    ordered.feed(concat({l1, good}));
    ordered.feed(concat({l0, good}));
    ordered.feed(concat({l4, good}));
    EXPECT_EQ(captured.text(), "");
    EXPECT_EQ(order->frames(), (std::vector<Bytes>{good, good, good}));
    EXPECT_EQ(ordered.buffered(), 0u);
}

TEST_F(FrameExtractor, BodyChecksumFailurePrintsUnderLogging) {
    const Bytes bad{0x7E, 0x00, 0x05, 0x83, 0x02, 0x10, 0x00, 0x01, 0x14};
    {
        ScopedLogging logging(true);
        StdoutCapture captured;
        module.feed(bad);
        // The computed sum comes first, 0x02 + 0x10 + 0x00 + 0x01 = 0x13, then the received one,
        // both in hex.
        EXPECT_EQ(captured.text(), "checksum not same:13, 14");
    }
    EXPECT_EQ(eeprom->count(), 0u);
    // Only the sync byte goes, so a real frame starting inside the bad one could still be found.
    // The other eight bytes are too few to search and stay.
    EXPECT_EQ(module.bufferedBytes(), Bytes(bad.begin() + 1, bad.end()));  // one byte dropped

    // A fresh module, since the first one still holds those eight bytes.
    TestModule quiet{{new RecordingPeripheral({}, true)}};
    quiet.init();
    ScopedLogging logging(false);
    StdoutCapture captured2;
    quiet.feed(bad);
    EXPECT_EQ(captured2.text(), "");
}

TEST_F(FrameExtractor, UnhandledFrameIsPrintedWhateverTheSwitch) {
    const Bytes frame{0x7E, 0x00, 0x05, 0x83, 0x02,
                      0x01, 0x00, 0x01, 0x04};  // a beat: nobody takes it
    {
        ScopedLogging logging(false);
        StdoutCapture captured;
        module.feed(frame);
        // No peripheral lists 0x02 0x01, so the frame is reported even with logging off.
        EXPECT_EQ(captured.text(),
                  "Unhandled:7E 00 05 83 02 01 00 01 04 Main:02 Sub:01 Frame:1 \n");
    }
    {
        ScopedLogging logging(true);
        StdoutCapture captured2;
        module.feed(frame);
        EXPECT_EQ(captured2.text(),
                  "\nRecv:7E 00 05 83 02 01 00 01 04 Main:02 Sub:01 Frame:1 \n"
                  "Unhandled:7E 00 05 83 02 01 00 01 04 Main:02 Sub:01 Frame:1 \n");
    }
    {
        ScopedLogging logging(true);
        StdoutCapture captured3;
        module.feed(kMotorDone);
        // A frame with a taker gives the Recv dump only, and with logging off, as below, nothing
        // at all.
        EXPECT_EQ(captured3.text(), "\nRecv:7E 00 05 83 02 74 00 01 77 Main:02 Sub:74 Frame:1 \n");
    }
    {
        ScopedLogging logging(false);
        StdoutCapture captured4;
        module.feed(kMotorDone);
        EXPECT_EQ(captured4.text(), "");
    }
}

// With a host callback every dump is one debug line, sent frames included,
// and nothing reaches standard output.
TEST_F(FrameExtractor, DumpsReachTheLogCallbackAsOneDebugLineEach) {
    const Bytes beat{0x7E, 0x00, 0x05, 0x83, 0x02, 0x01, 0x00, 0x01, 0x04};
    const Bytes badSum{0x7E, 0x00, 0x05, 0x83, 0x02, 0x10, 0x00, 0x01, 0x14};
    StdoutCapture captured;
    SdkLogRecorder log;
    ScopedLogging logging(true);
    // The callback lines carry neither the newline in front of Recv nor the one at the end that
    // standard output gets.
    module.feed(kMotorDone);
    module.feed(beat);
    module.feed(badSum);
    // The last dispatched frame had number 1, so this one goes out with 2. Two extra bytes make
    // the length 7 and the header sum 0x85; the body adds up to 0x9A.
    motor->send(0x02, 0x77, {0x01, 0x1E});  // dumped as it goes to the port
    using Line = SdkLogRecorder::Line;
    EXPECT_EQ(
        log.lines(),
        (std::vector<Line>{
            {THERMAL_LOG_DEBUG, "Recv:7E 00 05 83 02 74 00 01 77 Main:02 Sub:74 Frame:1 "},
            {THERMAL_LOG_DEBUG, "Recv:7E 00 05 83 02 01 00 01 04 Main:02 Sub:01 Frame:1 "},
            {THERMAL_LOG_DEBUG, "Unhandled:7E 00 05 83 02 01 00 01 04 Main:02 Sub:01 Frame:1 "},
            {THERMAL_LOG_DEBUG, "checksum not same:13, 14"},
            {THERMAL_LOG_DEBUG, "Send:7E 00 07 85 02 77 00 02 01 1E 9A Main:02 Sub:77 Frame:2 "}}));
    EXPECT_EQ(captured.text(), "");
}

TEST_F(FrameExtractor, EveryTakerGetsTheFrame) {
    RecordingPeripheral* first = new RecordingPeripheral({{0x02, 0x74}});
    RecordingPeripheral* second = new RecordingPeripheral({{0x02, 0x74}});
    RecordingPeripheral* other = new RecordingPeripheral({{0x02, 0x75}});
    // The non-taker stands between the two takers, so a dispatch that stopped at the first taker
    // or the first refusal would miss second.
    TestModule both{{first, other, second}};
    both.init();
    both.feed(kMotorDone);
    EXPECT_EQ(first->count(), 1u);
    EXPECT_EQ(second->count(), 1u);
    EXPECT_EQ(other->count(), 0u);
}

TEST_F(FrameExtractor, FrameNumberSequence) {
    EXPECT_EQ(module.getFrameValue(), 1);
    EXPECT_EQ(motor->getFrame(), 1);
    // Numbers run from 1 to 0x7FFF. A successor above that, such as 0x8000 or 0x10000, becomes 1,
    // and a received 0 also leads to 1.
    const struct {
        int received;
        int next;
    } steps[] = {{0x7FFE, 0x7FFF}, {0x7FFF, 1}, {0xFFFF, 1}, {0x0000, 1}, {0x1234, 0x1235}};
    for (const auto& s : steps) {
        StdoutCapture captured;
        module.feed(makeFrame(0x02, 0x74, s.received));
        captured.text();
        EXPECT_EQ(module.getFrameValue(), s.next) << s.received;
        // The peripheral has to see the same number as the module.
        EXPECT_EQ(motor->getFrame(), s.next);
    }
    // A frame that nobody takes still advances the number.
    StdoutCapture captured2;
    // Neither peripheral lists 0x55, so the frame is printed as unhandled; the capture keeps that
    // out of the test output.
    module.feed(makeFrame(0x02, 0x55, 40));
    captured2.text();
    EXPECT_EQ(module.getFrameValue(), 41);
}

TEST_F(FrameExtractor, UpdateFrameClampsAboveMaximum) {
    module.updateFrame(0x7FFF);
    EXPECT_EQ(module.getFrameValue(), 0x7FFF);
    module.updateFrame(0x8000);
    // Too large a number falls back to 1, not to the maximum.
    EXPECT_EQ(module.getFrameValue(), 1);
    module.updateFrame(77);
    EXPECT_EQ(module.getFrameValue(), 77);
}

TEST_F(FrameExtractor, CheckHeader) {
    EXPECT_TRUE(module.checkHeader({0x7E, 0x00, 0x05, 0x83}));
    EXPECT_FALSE(module.checkHeader({0x7E, 0x00, 0x05, 0x84}));
    // The sum is right here, 0x7D + 0x06 = 0x83, so only the wrong sync byte can fail it.
    EXPECT_FALSE(module.checkHeader({0x7D, 0x00, 0x06, 0x83}));
    // 0x7E + 0xFF + 0x83 = 0x200, whose low byte is 0x00.
    EXPECT_TRUE(module.checkHeader({0x7E, 0xFF, 0x83, 0x00}));  // sum wraps
    EXPECT_FALSE(module.checkHeader({}));
}

TEST_F(FrameExtractor, GetFirstNDataCopiesAtMostTheBuffer) {
    module.feed({0x01, 0x02, 0x03});
    EXPECT_EQ(module.getFirstNData(2), (Bytes{0x01, 0x02}));
    EXPECT_EQ(module.getFirstNData(10), (Bytes{0x01, 0x02, 0x03}));
    // A negative count gives an empty result.
    EXPECT_EQ(module.getFirstNData(-1), Bytes{});
}

// The frame number goes on across lines; the head of a frame cut off with
// the last line does not: the next line starts with an empty buffer.
TEST_F(FrameExtractor, FrameNumberSurvivesCloseAndOpenTheBufferDoesNot) {
    module.feed(makeFrame(0x02, 0x74, 0x20));
    // The first five bytes of a frame, left waiting when the line closes.
    module.feed(Bytes(kMotorDone.begin(), kMotorDone.begin() + 5));
    module.close();
    // The failed open() and the second close() must leave the frame number alone as well.
    EXPECT_FALSE(module.open("/dev/this-device-does-not-exist"));
    module.close();
    EXPECT_EQ(module.buffered(), 0u);
    EXPECT_EQ(module.getFrameValue(), 0x21);
    // These four bytes would complete the frame if its head were still buffered. The count stays
    // at 1, the frame from before the close.
    module.feed(Bytes(kMotorDone.begin() + 5, kMotorDone.end()));
    EXPECT_EQ(motor->count(), 1u);
    // The four stray bytes now stand in front and are dropped, then the frame is delivered. Its
    // number 1 sets the next to 2, although 0x21 was reached before: the number follows the last
    // frame received, not the highest.
    module.feed(kMotorDone);
    EXPECT_EQ(motor->count(), 2u);
    EXPECT_EQ(module.getFrameValue(), 2);
}

}  // namespace
