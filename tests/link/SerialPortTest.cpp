// The serial transport end to end over a pseudo-terminal: the test plays the
// module on the master end.
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <thread>

#include "LinkTestSupport.h"
#include "PtyPair.h"
#include "SdkLogRecorder.h"
#include "SerialPort.h"
#include "StdoutCapture.h"
#include "ThermalSDK.h"
#include "ThreadSwitches.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Records what the port hands up. Optionally closes the port on a line
// failure, as the module device does, and can hold the reader in its first
// call until released.
class RecordingDelegate : public IHandleDataDelegate {
public:
    explicit RecordingDelegate(SerialPort* closeOnError = nullptr) : m_port(closeOnError) {}
    // Closes port from the reader on a line failure, as the module device does.
    void closeOnError(SerialPort* port) { m_port = port; }
    // Closes port from the reader in its first data call, as a listener
    // that stops the link does.
    void closeOnData(SerialPort* port) { m_closeOnData = port; }

    void onHandleDataRecv(const unsigned char* data, int len) override {
        // exchange hands the pointer out once, so a reopened port is not closed again by later
        // data. The close comes before the bytes are recorded, so whoever sees them through
        // waitForBytes also sees the port closed.
        if (SerialPort* port = m_closeOnData.exchange(nullptr)) port->closePort();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_chunks.push_back(len);
        m_bytes.insert(m_bytes.end(), data, data + len);
        m_threads.push_back(std::this_thread::get_id());
        m_cv.notify_all();
        // Parks the reader after its first chunk was recorded and announced, so the test can see
        // the byte and then act. Waiting releases the mutex, which release() and the getters need.
        if (m_holdFirst && m_chunks.size() == 1) m_cv.wait(lock, [&] { return !m_holdFirst; });
    }
    void onCommError() override {
        // Closes before counting the error and outside the mutex. A test woken by waitForError
        // therefore finds the port already closed.
        if (m_port) m_port->closePort();
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_errors;
        m_errorThread = std::this_thread::get_id();
        m_cv.notify_all();
    }

    // n counts from the creation of the delegate, not from this call or the last open. After 105
    // bytes and a reopen, a test waiting for 3 more has to ask for 108.
    bool waitForBytes(size_t n, milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return m_bytes.size() >= n; });
    }
    bool waitForError(milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return m_errors > 0; });
    }
    // Must be called before any data arrives, since the hold applies while exactly one chunk has
    // been recorded.
    void holdFirstCall() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdFirst = true;
    }
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdFirst = false;
        m_cv.notify_all();
    }
    Bytes bytes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes;
    }
    std::vector<int> chunks() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_chunks;
    }
    int errors() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errors;
    }
    std::thread::id errorThread() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errorThread;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

private:
    // Plain pointer, because the tests set it before they open the port and so before a reader
    // runs.
    SerialPort* m_port;
    std::atomic<SerialPort*> m_closeOnData{nullptr};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    Bytes m_bytes;
    std::vector<int> m_chunks;
    std::vector<std::thread::id> m_threads;
    int m_errors = 0;
    std::thread::id m_errorThread;
    bool m_holdFirst = false;
};

// A port on the slave end of a pseudo-terminal whose master plays the
// module; the delegate outlives the port (declared first), the line outlives
// both.
class SerialPortPty : public testing::Test {
protected:
    void open() {
        // Set before opening, so that the first byte the reader gets already has a receiver.
        port.setDelegate(&delegate);
        ASSERT_TRUE(port.openPort(pty.slaveName(), 115200));
    }
    void hangUp() {
        pty.closeMaster();
        pty.closeSlave();
    }

    PtyPair pty;
    RecordingDelegate delegate;
    SerialPort port;
};

Bytes pattern(size_t n) {
    Bytes b(n);
    // The i / 251 term breaks the 256-byte period of i * 7. Offsets 0, 1024 and 2048 hold 0, 4 and
    // 8, so a lost, repeated or swapped block of 1024 bytes changes the comparison.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 7 + i / 251) & 0xFF);
    return b;
}

TEST_F(SerialPortPty, OpenTransferCloseReopen) {
    EXPECT_FALSE(port.isOpened());
    open();
    EXPECT_TRUE(port.isOpened());  // at once, no start-up gap
    // A write right after opening goes out.
    const Bytes request = makeFrame(0x02, 0x10, 1);
    // The return value is the number of bytes written, here the whole frame without payload.
    EXPECT_EQ(port.writeData(request.data(), static_cast<int>(request.size())), 9);
    EXPECT_EQ(pty.read(9, milliseconds(2000)), request);

    // With its 96 payload bytes the answer is 105 bytes long. The later waits add their new bytes
    // to that number.
    const Bytes answer = makeFrame(0x02, 0x10, 1, Bytes(96, 0xAB));
    ASSERT_TRUE(pty.write(answer));
    ASSERT_TRUE(delegate.waitForBytes(answer.size(), milliseconds(2000)));
    EXPECT_EQ(delegate.bytes(), answer);
    // Data is delivered on the port's reader thread, so a delegate needs its own locking.
    EXPECT_NE(delegate.threads().front(), std::this_thread::get_id());

    port.closePort();
    EXPECT_FALSE(port.isOpened());
    EXPECT_EQ(port.writeData(request.data(), 9), -1);
    port.closePort();  // twice is harmless

    ASSERT_TRUE(port.openPort(pty.slaveName(), 115200));
    EXPECT_TRUE(port.isOpened());
    ASSERT_TRUE(pty.write({0x01, 0x02, 0x03}));
    ASSERT_TRUE(delegate.waitForBytes(answer.size() + 3, milliseconds(2000)));
    EXPECT_EQ(port.writeData(request.data(), 9), 9);
    EXPECT_EQ(pty.read(9, milliseconds(2000)), request);

    // Opening an open port closes it and opens it again.
    ASSERT_TRUE(port.openPort(pty.slaveName(), 115200));
    EXPECT_TRUE(port.isOpened());
    ASSERT_TRUE(pty.write({0x04}));
    ASSERT_TRUE(delegate.waitForBytes(answer.size() + 4, milliseconds(2000)));
    // None of the closes, including the one inside the second openPort, may be reported as a line
    // failure.
    EXPECT_EQ(delegate.errors(), 0);
    port.closePort();
}

TEST_F(SerialPortPty, MoreThan1024WaitingBytesArriveInOrderInChunksOfAtMost1024) {
    open();

    // Hold the reader in its first call while 3000 more bytes pile up.
    delegate.holdFirstCall();
    // This single byte brings the reader into the delegate, where it stays until release().
    ASSERT_TRUE(pty.write({0xEE}));
    ASSERT_TRUE(delegate.waitForBytes(1, milliseconds(2000)));
    const Bytes data = pattern(3000);
    ASSERT_TRUE(pty.write(data));
    // Gives the 3000 bytes time to reach the slave's input, so that the next read finds more than
    // one buffer full.
    std::this_thread::sleep_for(milliseconds(100));
    delegate.release();

    ASSERT_TRUE(delegate.waitForBytes(3001, milliseconds(10000)));
    Bytes expected{0xEE};
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(delegate.bytes(), expected);
    int largest = 0;
    for (int n : delegate.chunks()) {
        EXPECT_GT(n, 0);
        EXPECT_LE(n, SerialPort::BUFFER_SIZE);
        largest = std::max(largest, n);
    }
    // At least one read has to fill the buffer. Otherwise the bytes trickled in and the limit was
    // not tested.
    EXPECT_EQ(largest, SerialPort::BUFFER_SIZE);
    // One chunk for the first byte and at least three for the rest, as 3000 bytes do not fit in
    // two chunks of 1024.
    EXPECT_GE(delegate.chunks().size(), 4u);
    port.closePort();
}

TEST_F(SerialPortPty, WriteOnClosedPortGivesMinusOne) {
    const unsigned char byte = 0x7E;
    EXPECT_EQ(port.writeData(&byte, 1), -1);
    open();
    port.closePort();
    EXPECT_EQ(port.writeData(&byte, 1), -1);
    // The refused writes must also leave nothing on the line.
    EXPECT_TRUE(pty.read(1, milliseconds(50)).empty());
}

TEST_F(SerialPortPty, HangUpGivesExactlyOneCommErrorOnTheReader) {
    delegate.closeOnError(&port);
    open();
    // Delivers a chunk first, so that the reader's thread id is known and can be compared with the
    // thread that reports the error.
    ASSERT_TRUE(pty.write({0x01}));
    ASSERT_TRUE(delegate.waitForBytes(1, milliseconds(2000)));

    StdoutCapture captured;
    hangUp();
    const bool reported = delegate.waitForError(milliseconds(3000));
    // Waits on after the first report, so that a second one would be counted.
    std::this_thread::sleep_for(milliseconds(200));
    const std::string out = captured.text();
    ASSERT_TRUE(reported);
    EXPECT_EQ(delegate.errors(), 1);
    EXPECT_EQ(out, "error");
    EXPECT_NE(delegate.errorThread(), std::this_thread::get_id());
    EXPECT_EQ(delegate.errorThread(), delegate.threads().front());
    EXPECT_FALSE(port.isOpened());
    const unsigned char byte = 0;
    EXPECT_EQ(port.writeData(&byte, 1), -1);

    // The port opens again on a new line; the old reader has been joined.
    PtyPair other;
    // The delegate closed the port on the reader thread, which cannot join itself. Its thread is
    // left for this open to join.
    ASSERT_TRUE(port.openPort(other.slaveName(), 115200));
    ASSERT_TRUE(other.write({0x02}));
    // Two bytes in total: the one before the hang-up and the one from the new line.
    ASSERT_TRUE(delegate.waitForBytes(2, milliseconds(2000)));
    port.closePort();
    EXPECT_EQ(delegate.errors(), 1);
}

TEST_F(SerialPortPty, HangUpWithoutClosingDelegateStillReportsOnce) {
    open();  // the delegate does not close the port
    StdoutCapture captured;
    hangUp();
    ASSERT_TRUE(delegate.waitForError(milliseconds(3000)));
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(captured.text(), "error");
    EXPECT_EQ(delegate.errors(), 1);
    port.closePort();  // joins the ended reader
    EXPECT_FALSE(port.isOpened());
}

TEST_F(SerialPortPty, HangUpWithoutDelegatePrintsErrorOnly) {
    ASSERT_TRUE(port.openPort(pty.slaveName(), 115200));
    ASSERT_TRUE(pty.write({0x01, 0x02}));  // read and dropped
    std::this_thread::sleep_for(milliseconds(50));
    StdoutCapture captured;
    hangUp();
    // With no delegate there is nothing to wait on, so a fixed pause has to cover the report.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(captured.text(), "error");
    port.closePort();
}

TEST_F(SerialPortPty, DeliberateCloseIsNotAnError) {
    delegate.closeOnError(&port);
    port.setDelegate(&delegate);
    StdoutCapture captured;
    // Repeated because a close can meet the reader at any point of its start, and none of these
    // may look like a line failure.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(port.openPort(pty.slaveName(), 115200));
        port.closePort();
    }
    EXPECT_EQ(captured.text(), "");
    EXPECT_EQ(delegate.errors(), 0);
}

TEST_F(SerialPortPty, CloseFromTheDelegateEndsDeliveryAndTheNextOpenJoinsTheReader) {
    delegate.closeOnData(&port);
    open();
    ASSERT_TRUE(pty.write({0x01}));
    ASSERT_TRUE(delegate.waitForBytes(1, milliseconds(2000)));
    EXPECT_FALSE(port.isOpened());  // closed by the reader, without waiting for itself
    // These two bytes stay unread on the line. They must not reach the delegate, as the close
    // ended delivery.
    ASSERT_TRUE(pty.write({0x02, 0x03}));
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(delegate.bytes(), Bytes{0x01});

    // Throws away the two unread bytes. Without it the reopened port could deliver them ahead of
    // 0x04 and the comparison below would fail.
    pty.flush();
    ASSERT_TRUE(port.openPort(pty.slaveName(), 115200));
    ASSERT_TRUE(pty.write({0x04}));
    ASSERT_TRUE(delegate.waitForBytes(2, milliseconds(2000)));
    EXPECT_EQ(delegate.bytes(), (Bytes{0x01, 0x04}));
    EXPECT_EQ(delegate.errors(), 0);
}

TEST_F(SerialPortPty, NothingIsDeliveredOnceCloseHasReturned) {
    open();
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        const Bytes chunk = pattern(64);
        while (!stop.load() && pty.write(chunk)) std::this_thread::sleep_for(milliseconds(1));
        done = true;
    });
    // Kept in a variable and asserted after the join. An ASSERT that returned here would destroy a
    // running std::thread and end the process.
    const bool flowing = delegate.waitForBytes(256, milliseconds(2000));
    port.closePort();
    // Taken while the feeder is still writing, so a reader that outlived the close would raise the
    // later count.
    const size_t atClose = delegate.bytes().size();
    std::this_thread::sleep_for(milliseconds(50));
    const size_t later = delegate.bytes().size();
    stop = true;
    while (!done.load()) {  // nobody reads any more: make room for a blocked write
        pty.flush();
        std::this_thread::sleep_for(milliseconds(1));
    }
    feeder.join();
    ASSERT_TRUE(flowing);
    EXPECT_EQ(later, atClose);
}

// A driver that answers the low latency request as a case says, and records
// what it was asked.
struct DriverCase {
    const char* name;
    int getErrno;  // 0: TIOCGSERIAL succeeds
    int initialFlags;
    int setErrno;  // 0: TIOCSSERIAL succeeds
    SerialPort::LowLatency outcome;
    bool setAsked;
    const char* logLine;
};

void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }

// The hook is a plain function pointer without a context argument, so the case and the records are
// static and each test has to reset them.
struct FakeDriver {
    static const DriverCase* current;
    static std::vector<unsigned long> requests;
    static int askedFlags;
    static int ioctl(int, unsigned long request, void* arg) {
        requests.push_back(request);
        auto* info = static_cast<serial_struct*>(arg);
        // Recorded before the failure is decided, so the flags are also known when the driver
        // refuses them.
        if (request == TIOCSSERIAL) askedFlags = info->flags;
        const int failure = request == TIOCGSERIAL ? current->getErrno : current->setErrno;
        if (failure != 0) {
            // Follows the ioctl convention of -1 with the reason in errno, which the port uses to
            // tell unsupported from refused.
            errno = failure;
            return -1;
        }
        if (request == TIOCGSERIAL) info->flags = current->initialFlags;
        return 0;
    }
};
const DriverCase* FakeDriver::current = nullptr;
std::vector<unsigned long> FakeDriver::requests;
int FakeDriver::askedFlags = 0;

// A failed query ends the attempt, and a flag that is already on needs no second request. When
// setting fails, EPERM counts as refused and EINVAL as unsupported. The rows with 0x10 check that
// a flag already present is kept.
const DriverCase kDriverCases[] = {
    {"Unsupported", ENOTTY, 0, 0, SerialPort::LowLatency::UNSUPPORTED, false,
     "not supported by the driver"},
    {"Refused", 0, 0x10, EPERM, SerialPort::LowLatency::REFUSED, true, "refused by the driver"},
    {"Taken", 0, 0x10, 0, SerialPort::LowLatency::SET, true, "on"},
    {"AlreadyOn", 0, ASYNC_LOW_LATENCY, 0, SerialPort::LowLatency::SET, false, "on"},
    {"SetUnsupported", 0, 0, EINVAL, SerialPort::LowLatency::UNSUPPORTED, true,
     "not supported by the driver"},
};

class LowLatencyAtOpen : public SerialPortPty, public testing::WithParamInterface<DriverCase> {
protected:
    // The hook is static and would stay in force for later tests. TearDown also runs after a
    // failed ASSERT.
    void TearDown() override { SerialPort::setSerialIoctl(nullptr); }
};

TEST_P(LowLatencyAtOpen, AskedAtOpenAndThePortOpensWhateverTheAnswer) {
    const DriverCase& c = GetParam();
    FakeDriver::current = &c;
    FakeDriver::requests.clear();
    FakeDriver::askedFlags = 0;
    SerialPort::setSerialIoctl(&FakeDriver::ioctl);
    EXPECT_EQ(port.lastLowLatency(), SerialPort::LowLatency::NOT_ASKED);
    StdoutCapture captured;
    {
        // The recorder lives in this block, so the second open below runs without a log callback.
        SdkLogRecorder log;
        open();
        EXPECT_EQ(log.lines(), (std::vector<SdkLogRecorder::Line>{
                                   {THERMAL_LOG_DEBUG, "module port " + pty.slaveName() +
                                                           ": low latency " + c.logLine}}));
    }
    EXPECT_EQ(port.lastLowLatency(), c.outcome);
    // The order matters: the flags are read first, so that the new bit can be added to them.
    std::vector<unsigned long> asked{TIOCGSERIAL};
    if (c.setAsked) asked.push_back(TIOCSSERIAL);
    EXPECT_EQ(FakeDriver::requests, asked);
    if (c.setAsked) {
        // The new bit is added to what the driver reported, as in 0x10 | ASYNC_LOW_LATENCY.
        // Sending the bit alone would switch the other flags off.
        EXPECT_EQ(FakeDriver::askedFlags, c.initialFlags | ASYNC_LOW_LATENCY);
    }

    ASSERT_TRUE(pty.write({0x01}));
    EXPECT_TRUE(delegate.waitForBytes(1, milliseconds(2000)));
    port.closePort();
    // Without a callback the outcome is not printed.
    ASSERT_TRUE(port.openPort(pty.slaveName(), 115200));
    port.closePort();
    EXPECT_EQ(captured.text(), "");
}

INSTANTIATE_TEST_SUITE_P(Drivers, LowLatencyAtOpen, testing::ValuesIn(kDriverCases),
                         [](const testing::TestParamInfo<DriverCase>& info) {
                             // The case name becomes part of the test name, so it has to be unique
                             // and made of letters and digits.
                             return std::string(info.param.name);
                         });

TEST_F(SerialPortPty, PseudoTerminalHasNoLowLatencyAndOpensQuietly) {
    StdoutCapture captured;
    open();
    // Runs against the real ioctl, as no hook is set. The missing support must not keep the port
    // from opening.
    EXPECT_EQ(port.lastLowLatency(), SerialPort::LowLatency::UNSUPPORTED);
    port.closePort();
    EXPECT_EQ(captured.text(), "");
}

TEST_F(SerialPortPty, CloseWhileIdleReturnsPromptly) {
    open();
    // Lets the reader fall asleep first, so the close has to wake it and cannot rely on incoming
    // data.
    std::this_thread::sleep_for(milliseconds(50));
    const auto start = Clock::now();
    port.closePort();
    EXPECT_LT(msSince(start), 100);
}

TEST_F(SerialPortPty, MissingDeviceFailsToOpen) {
    StdoutCapture captured;
    EXPECT_FALSE(port.openPort("/dev/ttyUSB-does-not-exist-42", 115200));
    EXPECT_FALSE(port.openPort("", 115200));
    EXPECT_EQ(captured.text(), "");
    EXPECT_FALSE(port.isOpened());
    // Closing after a failed open has to be harmless, since no reader was started.
    port.closePort();
}

TEST_F(SerialPortPty, ConcurrentWritesDoNotInterleave) {
    open();
    // Both frames are 49 bytes long, so the received stream can be cut every 49 bytes whatever the
    // order of the writers. A mixed write would give a piece equal to neither frame.
    const Bytes a = makeFrame(0x02, 0x10, 1, Bytes(40, 0x11));
    const Bytes b = makeFrame(0x02, 0x11, 2, Bytes(40, 0x22));
    const int rounds = 50;
    auto writer = [&](const Bytes& f) {
        for (int i = 0; i < rounds; ++i)
            ASSERT_EQ(port.writeData(f.data(), static_cast<int>(f.size())),
                      static_cast<int>(f.size()));
    };
    std::thread ta(writer, std::cref(a)), tb(writer, std::cref(b));
    // Reads while the writers run, because the 4900 bytes may exceed what the pseudo-terminal
    // holds and a writer would then block.
    const Bytes got = pty.read(2 * rounds * a.size(), milliseconds(5000));
    ta.join();
    tb.join();
    // Must stop the test on a short read, or the slices below would run past the end.
    ASSERT_EQ(got.size(), 2 * rounds * a.size());
    for (size_t off = 0; off < got.size(); off += a.size()) {
        Bytes one(got.begin() + static_cast<long>(off),
                  got.begin() + static_cast<long>(off + a.size()));
        EXPECT_TRUE(one == a || one == b) << "at " << off;
    }
    port.closePort();
}

TEST(SerialPortLifetime, HostCloseRacingTheReadersOwnCloseDoesNotDeadlock) {
    for (int i = 0; i < 20; ++i) {
        PtyPair pty;
        SerialPort port;
        RecordingDelegate delegate(&port);
        port.setDelegate(&delegate);
        ASSERT_TRUE(port.openPort(pty.slaveName(), 115200));
        StdoutCapture captured;
        std::thread hangUp([&] {
            pty.closeMaster();
            pty.closeSlave();
        });
        // Varies who closes first. Even rounds close at once, while rounds 1, 3, 5, 7 and 9 wait
        // 1, 3, 0, 2 and 4 ms.
        if (i % 2) std::this_thread::sleep_for(milliseconds(i % 5));
        port.closePort();
        hangUp.join();
        std::this_thread::sleep_for(milliseconds(20));
        const std::string out = captured.text();
        // Either side may win. If the host closes first there is no error, and if the reader sees
        // the hang-up first there is one.
        EXPECT_LE(delegate.errors(), 1);
        EXPECT_TRUE(out.empty() || out == "error") << out;
        EXPECT_FALSE(port.isOpened());
    }
}

// The ids of this process's threads.
std::set<std::string> threadIds() {
    std::set<std::string> ids;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* entry = dir ? readdir(dir) : nullptr)
        if (entry->d_name[0] != '.') ids.insert(entry->d_name);
    if (dir) closedir(dir);
    return ids;
}

// An idle reader sleeps until the line or a close wakes it: no periodic
// wake-up to look at a stop flag.
TEST_F(SerialPortPty, IdleReaderDoesNotWakeUp) {
    // A sanitizer starts a thread of its own with the process's first one.
    std::thread([] {}).join();
    // Compared with the list after opening, this singles out the reader, whose id the port does
    // not have to expose.
    const std::set<std::string> before = threadIds();
    open();
    std::vector<std::string> started;
    for (const std::string& id : threadIds())
        if (before.count(id) == 0) started.push_back(id);
    ASSERT_EQ(started.size(), 1u) << "the reader";
    // Lets the switches of the thread's start pass before the first count is taken.
    std::this_thread::sleep_for(milliseconds(50));
    const long switches = contextSwitchesOf(started[0]);
    std::this_thread::sleep_for(milliseconds(300));
    // One switch is tolerated. A reader polling every 100 ms would make about three in this time.
    EXPECT_LE(contextSwitchesOf(started[0]) - switches, 1);
    // A sleeping reader must still wake for data, or the low count would prove nothing.
    ASSERT_TRUE(pty.write({0x05}));
    EXPECT_TRUE(delegate.waitForBytes(1, milliseconds(2000)));
}

TEST_F(SerialPortPty, IdleReaderUsesLittleCpu) {
    open();
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    std::this_thread::sleep_for(milliseconds(500));
    getrusage(RUSAGE_SELF, &after);
    const double wall = static_cast<double>(msSince(start)) / 1000.0;
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    // User and system time of the whole process are added. The test thread sleeps meanwhile, so
    // the limit of 5 percent, about 25 ms in 500 ms, falls mainly on the reader.
    const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) +
                       seconds(after.ru_stime) - seconds(before.ru_stime);
    EXPECT_LT(cpu / wall, 0.05) << "reader used " << 100.0 * cpu / wall << "% of a core";
    port.closePort();
}

TEST(SerialPortLifetime, DestructorClosesAndJoins) {
    PtyPair pty;
    RecordingDelegate delegate;
    {
        SerialPort port;
        port.setDelegate(&delegate);
        ASSERT_TRUE(port.openPort(pty.slaveName(), 115200));
        ASSERT_TRUE(pty.write({0x09}));
        ASSERT_TRUE(delegate.waitForBytes(1, milliseconds(2000)));
    }
    // The line is still open after the port is gone, so this byte can be written but must not
    // reach the delegate.
    ASSERT_TRUE(pty.write({0x0A}));
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(delegate.bytes().size(), 1u);
}

// A language runtime ends a thread that calls back into it while its process
// exits with pthread_exit: the unwind must pass the reader's own handling (a
// swallowed forced unwind aborts the process). The reader leaves without a
// line failure, and the port closes and opens again.
class ExitingDelegate : public IHandleDataDelegate {
public:
    void onHandleDataRecv(const unsigned char*, int) override { pthread_exit(nullptr); }
    void onCommError() override { ++errors; }
    std::atomic<int> errors{0};
};

TEST_F(SerialPortPty, ThreadExitInsideTheDelegatePassesTheReader) {
    ExitingDelegate exiting;
    port.setDelegate(&exiting);
    ASSERT_TRUE(port.openPort(pty.slaveName(), 115200));
    ASSERT_TRUE(pty.write({0x01}));
    // The exiting thread signals nothing, so a pause stands in for waiting on it.
    std::this_thread::sleep_for(milliseconds(100));
    port.closePort();
    EXPECT_EQ(exiting.errors.load(), 0);
    // Puts the fixture's recording delegate in place of the exiting one, which would otherwise end
    // the new reader as well.
    open();
    ASSERT_TRUE(pty.write({0x02}));
    EXPECT_TRUE(delegate.waitForBytes(1, milliseconds(2000)));
}

}  // namespace
