// The serial transport end to end over a pseudo-terminal: the test plays the
// module on the master end.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <thread>

#include "LinkTestSupport.h"
#include "PtyPair.h"
#include "SerialPort.h"
#include "StdoutCapture.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Records what the port hands up. Optionally closes the port on a line
// failure, as the module device does, and can hold the reader in its first
// call until released.
class RecordingDelegate : public IHandleDataDelegate {
public:
    explicit RecordingDelegate(SerialPort* closeOnError = nullptr) : m_port(closeOnError) {}

    void onHandleDataRecv(const unsigned char* data, int len) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_chunks.push_back(len);
        m_bytes.insert(m_bytes.end(), data, data + len);
        m_threads.push_back(std::this_thread::get_id());
        m_cv.notify_all();
        if (m_holdFirst && m_chunks.size() == 1) m_cv.wait(lock, [&] { return !m_holdFirst; });
    }
    void onCommError() override {
        if (m_port) m_port->closePort();
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_errors;
        m_errorThread = std::this_thread::get_id();
        m_cv.notify_all();
    }

    bool waitForBytes(size_t n, milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return m_bytes.size() >= n; });
    }
    bool waitForError(milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return m_errors > 0; });
    }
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
    SerialPort* m_port;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    Bytes m_bytes;
    std::vector<int> m_chunks;
    std::vector<std::thread::id> m_threads;
    int m_errors = 0;
    std::thread::id m_errorThread;
    bool m_holdFirst = false;
};

Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 7 + i / 251) & 0xFF);
    return b;
}

TEST(SerialPortPty, OpenTransferCloseReopen) {
    PtyPair pty;
    SerialPort port;
    RecordingDelegate delegate;
    port.setDelegate(&delegate);
    EXPECT_FALSE(port.isOpened());

    ASSERT_TRUE(port.openPort(pty.slaveName(), 115200));
    EXPECT_TRUE(port.isOpened());  // at once, no start-up gap
    // A write right after opening goes out.
    const Bytes request = makeFrame(0x02, 0x10, 1);
    EXPECT_EQ(port.writeData(request.data(), static_cast<int>(request.size())), 9);
    EXPECT_EQ(pty.read(9, milliseconds(2000)), request);

    const Bytes answer = makeFrame(0x02, 0x10, 1, Bytes(96, 0xAB));
    ASSERT_TRUE(pty.write(answer));
    ASSERT_TRUE(delegate.waitForBytes(answer.size(), milliseconds(2000)));
    EXPECT_EQ(delegate.bytes(), answer);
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
    EXPECT_EQ(delegate.errors(), 0);
    port.closePort();
}

TEST(SerialPortPty, MoreThan1024WaitingBytesArriveInOrderInChunksOfAtMost1024) {
    PtyPair pty;
    SerialPort port;
    RecordingDelegate delegate;
    port.setDelegate(&delegate);
    ASSERT_TRUE(port.openPort(pty.slaveName(), 115200));

    // Hold the reader in its first call while 3000 more bytes pile up.
    delegate.holdFirstCall();
    ASSERT_TRUE(pty.write({0xEE}));
    ASSERT_TRUE(delegate.waitForBytes(1, milliseconds(2000)));
    const Bytes data = pattern(3000);
    ASSERT_TRUE(pty.write(data));
    std::this_thread::sleep_for(milliseconds(100));
    delegate.release();

    ASSERT_TRUE(delegate.waitForBytes(3001, milliseconds(3000)));
    Bytes expected{0xEE};
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(delegate.bytes(), expected);
    int largest = 0;
    for (int n : delegate.chunks()) {
        EXPECT_GT(n, 0);
        EXPECT_LE(n, SerialPort::BUFFER_SIZE);
        largest = std::max(largest, n);
    }
    EXPECT_EQ(largest, SerialPort::BUFFER_SIZE);
    EXPECT_GE(delegate.chunks().size(), 4u);
    port.closePort();
}

TEST(SerialPortPty, WriteOnClosedPortGivesMinusOne) {
    SerialPort port;
    const unsigned char byte = 0x7E;
    EXPECT_EQ(port.writeData(&byte, 1), -1);
    PtyPair pty;
    ASSERT_TRUE(port.openPort(pty.slaveName(), 115200));
    port.closePort();
    EXPECT_EQ(port.writeData(&byte, 1), -1);
    EXPECT_TRUE(pty.read(1, milliseconds(50)).empty());
}

TEST(SerialPortPty, HangUpGivesExactlyOneCommErrorOnTheReader) {
    PtyPair pty;
    SerialPort port;
    RecordingDelegate delegate(
        &port);  // closes the port from the reader, as the module device does
    port.setDelegate(&delegate);
    ASSERT_TRUE(port.openPort(pty.slaveName(), 115200));
    ASSERT_TRUE(pty.write({0x01}));
    ASSERT_TRUE(delegate.waitForBytes(1, milliseconds(2000)));

    StdoutCapture captured;
    pty.closeMaster();
    pty.closeSlave();
    const bool reported = delegate.waitForError(milliseconds(3000));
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
    ASSERT_TRUE(port.openPort(other.slaveName(), 115200));
    ASSERT_TRUE(other.write({0x02}));
    ASSERT_TRUE(delegate.waitForBytes(2, milliseconds(2000)));
    port.closePort();
    EXPECT_EQ(delegate.errors(), 1);
}

TEST(SerialPortPty, HangUpWithoutClosingDelegateStillReportsOnce) {
    PtyPair pty;
    SerialPort port;
    RecordingDelegate delegate;  // does not close the port
    port.setDelegate(&delegate);
    ASSERT_TRUE(port.openPort(pty.slaveName(), 115200));
    StdoutCapture captured;
    pty.closeMaster();
    pty.closeSlave();
    ASSERT_TRUE(delegate.waitForError(milliseconds(3000)));
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(captured.text(), "error");
    EXPECT_EQ(delegate.errors(), 1);
    port.closePort();  // joins the ended reader
    EXPECT_FALSE(port.isOpened());
}

TEST(SerialPortPty, HangUpWithoutDelegatePrintsErrorOnly) {
    PtyPair pty;
    SerialPort port;
    ASSERT_TRUE(port.openPort(pty.slaveName(), 115200));
    ASSERT_TRUE(pty.write({0x01, 0x02}));  // read and dropped
    std::this_thread::sleep_for(milliseconds(50));
    StdoutCapture captured;
    pty.closeMaster();
    pty.closeSlave();
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(captured.text(), "error");
    port.closePort();
}

TEST(SerialPortPty, DeliberateCloseIsNotAnError) {
    PtyPair pty;
    SerialPort port;
    RecordingDelegate delegate(&port);
    port.setDelegate(&delegate);
    StdoutCapture captured;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(port.openPort(pty.slaveName(), 115200));
        port.closePort();
    }
    EXPECT_EQ(captured.text(), "");
    EXPECT_EQ(delegate.errors(), 0);
}

TEST(SerialPortPty, CloseWhileIdleReturnsPromptly) {
    PtyPair pty;
    SerialPort port;
    ASSERT_TRUE(port.openPort(pty.slaveName(), 115200));
    std::this_thread::sleep_for(milliseconds(50));
    const auto start = Clock::now();
    port.closePort();
    EXPECT_LT(msSince(start), 100);
}

TEST(SerialPortPty, MissingDeviceFailsToOpen) {
    SerialPort port;
    StdoutCapture captured;
    EXPECT_FALSE(port.openPort("/dev/ttyUSB-does-not-exist-42", 115200));
    EXPECT_FALSE(port.openPort("", 115200));
    EXPECT_EQ(captured.text(), "");
    EXPECT_FALSE(port.isOpened());
    port.closePort();
}

TEST(SerialPortPty, ConcurrentWritesDoNotInterleave) {
    PtyPair pty;
    SerialPort port;
    ASSERT_TRUE(port.openPort(pty.slaveName(), 115200));
    const Bytes a = makeFrame(0x02, 0x10, 1, Bytes(40, 0x11));
    const Bytes b = makeFrame(0x02, 0x11, 2, Bytes(40, 0x22));
    const int rounds = 50;
    auto writer = [&](const Bytes& f) {
        for (int i = 0; i < rounds; ++i)
            ASSERT_EQ(port.writeData(f.data(), static_cast<int>(f.size())),
                      static_cast<int>(f.size()));
    };
    std::thread ta(writer, std::cref(a)), tb(writer, std::cref(b));
    const Bytes got = pty.read(2 * rounds * a.size(), milliseconds(5000));
    ta.join();
    tb.join();
    ASSERT_EQ(got.size(), 2 * rounds * a.size());
    for (size_t off = 0; off < got.size(); off += a.size()) {
        Bytes one(got.begin() + static_cast<long>(off),
                  got.begin() + static_cast<long>(off + a.size()));
        EXPECT_TRUE(one == a || one == b) << "at " << off;
    }
    port.closePort();
}

TEST(SerialPortPty, HostCloseRacingTheReadersOwnCloseDoesNotDeadlock) {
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
        if (i % 2) std::this_thread::sleep_for(milliseconds(i % 5));
        port.closePort();
        hangUp.join();
        std::this_thread::sleep_for(milliseconds(20));
        const std::string out = captured.text();
        EXPECT_LE(delegate.errors(), 1);
        EXPECT_TRUE(out.empty() || out == "error") << out;
        EXPECT_FALSE(port.isOpened());
    }
}

TEST(SerialPortPty, IdleReaderUsesLittleCpu) {
    PtyPair pty;
    SerialPort port;
    ASSERT_TRUE(port.openPort(pty.slaveName(), 115200));
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    std::this_thread::sleep_for(milliseconds(500));
    getrusage(RUSAGE_SELF, &after);
    const double wall = static_cast<double>(msSince(start)) / 1000.0;
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) +
                       seconds(after.ru_stime) - seconds(before.ru_stime);
    EXPECT_LT(cpu / wall, 0.05) << "reader used " << 100.0 * cpu / wall << "% of a core";
    port.closePort();
}

TEST(SerialPortPty, DestructorClosesAndJoins) {
    PtyPair pty;
    RecordingDelegate delegate;
    {
        SerialPort port;
        port.setDelegate(&delegate);
        ASSERT_TRUE(port.openPort(pty.slaveName(), 115200));
        ASSERT_TRUE(pty.write({0x09}));
        ASSERT_TRUE(delegate.waitForBytes(1, milliseconds(2000)));
    }
    ASSERT_TRUE(pty.write({0x0A}));
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(delegate.bytes().size(), 1u);
}

}  // namespace
