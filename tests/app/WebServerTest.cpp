// The kiosk screen's server at the HTTP level, in process: the SDK on the
// simulation (the stand-in camera's frames at 25 per second, the module
// emulator), the live feed, and the server on a free port; a thread plays
// the main thread that carries out the operator's requests.
#include <ModuleEmulator.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "RawConnection.h"
#include "app/Units.h"
#include "device/CameraFrames.h"
#include "device/SdkLibrary.h"
#include "web/OperatorDesk.h"
#include "web/OperatorSessions.h"
#include "web/WebServer.h"

namespace {

using namespace screen;
using namespace std::chrono_literals;
using testing_support::RawConnection;
using testing_support::statusOf;
namespace fs = std::filesystem;

// A fixed value, so that the cases can build near misses from it: the last character changed, a
// part cut off, or one character too many.
constexpr char kToken[] = "operator-secret-123";

// Frames received on one image stream, counted by their part boundary (which
// may be split between two chunks).
class StreamCounter {
public:
    void feed(const char* data, size_t size) {
        m_tail.append(data, size);
        for (size_t at = m_tail.find(kMark); at != std::string::npos;
             at = m_tail.find(kMark, at + 1))
            ++m_frames;
        if (m_tail.size() > sizeof kMark) m_tail.erase(0, m_tail.size() - (sizeof kMark - 1));
    }
    long frames() const { return m_frames; }

private:
    static constexpr char kMark[] = "X-Frame-Sequence: ";
    std::string m_tail;
    long m_frames = 0;
};

// Sets up the serving side of the kiosk afresh for each case: SDK, emulated module, camera frames,
// feed, operator's desk and server. A derived fixture changes the setup through configure() and
// bindAddress(), both called before the server starts. The cases then talk to port_, through
// httplib where an ordinary client will do and over raw connections where the exact bytes or the
// source address matter.
class WebServerTest : public ::testing::Test {
protected:
    static constexpr auto kWindow = 3s;

    void SetUp() override {
        libs_ = loadLibraries("", "", true);
        const SdkApi& sdk = libs_.sdk;
        ASSERT_TRUE(emulator_.start());
        frames_ = std::make_unique<CameraFrames>(sdk);
        feed_ = std::make_unique<LiveFeed>(*frames_);
        sdk.SetModulePort(emulator_.devicePath().c_str());
        ASSERT_TRUE(sdk.Start());
        desk_ = std::make_unique<OperatorDesk>(sdk, Options{}, console_);
        // The process id and the case's name keep cases that run side by side apart. The folder is
        // emptied first, in case an earlier process with the same id left one behind.
        folder_ = fs::temp_directory_path() /
                  ("web-server-test-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // The cases change the status and the events after the server has started and expect it to
        // show them, so these members have to outlive the server.
        WebServer::Content content(*feed_, events_, status_, controls_, folder_.string(), kToken);
        // The lock lets a case read the lines through logged() while the server may still be
        // adding some.
        content.log = [this](const std::string& event, const std::string& details) {
            MutexLock lock(logMutex_);
            logged_.push_back(event + ": " + details);
        };
        // The last moment for a derived fixture to change anything, since the content is moved
        // into the server on the next line. The folder already exists here, which a fixture that
        // writes its certificate into it relies on.
        configure(content);
        server_ = std::make_unique<WebServer>(std::move(content));
        // Port 0 asks for a free port; the one obtained is returned and goes into every Host and
        // Origin line the cases build.
        port_ = server_->start(bindAddress(), 0);
        feed_->start();
        // An accepted control is merely queued by the server; this loop takes it out and runs it
        // on the desk. A case therefore has to wait for the effect after the 202. The desk is
        // touched by this thread alone once it runs, which is why its unit is copied into an
        // atomic for the cases to read.
        mainThread_ = std::thread([this] {
            while (running_) {
                for (const Control control : controls_.take()) desk_->run(control);
                deskUnit_ = desk_->unitMode();
                std::this_thread::sleep_for(2ms);
            }
        });
    }

    // Runs even when SetUp stopped at a failed assertion, hence the checks for members that were
    // not made yet. The thread is joined first because it uses the desk, and the desk uses the SDK
    // that is stopped further down.
    void TearDown() override {
        running_ = false;
        if (mainThread_.joinable()) mainThread_.join();
        if (feed_) feed_->stop();
        events_.close();
        if (server_) server_->stop();
        libs_.sdk.Stop();
        fs::remove_all(folder_);
    }

    // Before the server starts: what it serves and how, and where.
    virtual void configure(WebServer::Content&) {}
    virtual std::string bindAddress() const { return "127.0.0.1"; }

    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string bearer() const { return std::string("Bearer ") + kToken; }
    // The status of one request on a fresh connection from source.
    int rawStatus(const std::string& request, const std::string& source = "127.0.0.1") const {
        RawConnection connection(port_, source);
        connection.send(request);
        // Waits for the first line alone, so an endless body such as the image stream's costs no
        // time. Where the connection is closed without an answer the result is -1.
        return statusOf(connection.read(10s, "\r\n"));
    }
    std::vector<std::string> logged() {
        MutexLock lock(logMutex_);
        return logged_;
    }

    // Each call makes a new client and so a new connection, which lets several threads ask at once
    // without sharing one. The read timeout turns a server that hangs into a failed request.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(10, 0);
        return c;
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    int post(const std::string& path, const httplib::Headers& headers) const {
        // No answer at all gives -1, which cannot be mistaken for an HTTP status.
        const auto answer = client().Post(path.c_str(), headers, "", "text/plain");
        return answer ? answer->status : -1;
    }

    // Asks for no pixels, just the frame's information. The sequence number is a running count, so
    // the difference of two calls is the number of frames the SDK delivered in between.
    uint64_t sdkFrames() const {
        ThermalFrameInfo info{};
        libs_.sdk.WaitNewIRFrame(0, 0, nullptr, 0, &info);
        return info.sequence;
    }

    // Frames of `clients` image streams read at once for kWindow, and the
    // frames the SDK delivered meanwhile.
    struct Rates {
        std::vector<long> clients;
        uint64_t sdk = 0;
    };
    // One thread per client publishes its running count through an atomic. The counts are read at
    // both ends of the window and subtracted, so frames that came while the streams were opening
    // do not count. With 12 frames before and 87 after, a client has 75, which is what 25 per
    // second give in 3 s.
    Rates readStreams(int clients) const {
        Rates rates;
        std::vector<std::atomic<long>> received(clients);
        std::atomic<bool> reading{true};
        std::vector<std::thread> readers;
        for (int i = 0; i < clients; ++i)
            readers.emplace_back([&, i] {
                StreamCounter counter;
                client().Get("/stream.mjpeg", [&](const char* data, size_t size) {
                    counter.feed(data, size);
                    received[i] = counter.frames();
                    // Returning false makes httplib give up the otherwise endless request. A
                    // reader notices this with the next data it receives, so the joins below wait
                    // for one more piece on each stream.
                    return reading.load();
                });
            });
        std::this_thread::sleep_for(500ms);  // all streams are open
        const uint64_t first = sdkFrames();
        std::vector<long> before(clients);
        for (int i = 0; i < clients; ++i) before[i] = received[i];
        std::this_thread::sleep_for(kWindow);
        rates.sdk = sdkFrames() - first;
        for (int i = 0; i < clients; ++i) rates.clients.push_back(received[i] - before[i]);
        reading = false;
        for (std::thread& reader : readers) reader.join();
        return rates;
    }

    fs::path folder_;
    Mutex logMutex_;
    std::vector<std::string> logged_ GUARDED_BY(logMutex_);
    // Declared ahead of everything that calls into the libraries: members are destroyed in reverse
    // order, so the server goes before the feed, the feed before the frames, and the libraries
    // after all three.
    LoadedLibraries libs_;
    sim::ModuleEmulator emulator_;
    Console console_;
    std::unique_ptr<CameraFrames> frames_;
    std::unique_ptr<LiveFeed> feed_;
    EventLog events_;
    StatusBoard status_;
    ControlQueue controls_;
    std::unique_ptr<OperatorDesk> desk_;
    std::unique_ptr<WebServer> server_;
    int port_ = 0;
    std::atomic<bool> running_{true};
    std::atomic<int> deskUnit_{0};  // the desk's display unit, as the main thread last saw it
    std::thread mainThread_;
};

struct RefusedControl {
    const char* name;
    httplib::Headers headers;  // "<origin>" in Origin is replaced by the page's origin
    int status;
};

// A missing token or another scheme gives 401, a wrong token 403. The last three cases carry the
// right token and are still refused, because the origin is foreign or absent or the browser marks
// the request as cross-site. The near misses in length would get through a comparison that stops
// at the end of the shorter text.
TEST_F(WebServerTest, ControlsNeedTheTokenAndThePagesOrigin) {
    const std::string bearer = std::string("Bearer ") + kToken;
    const RefusedControl cases[] = {
        {"no token", {{"Origin", "<origin>"}}, 401},
        {"another scheme", {{"Origin", "<origin>"}, {"Authorization", "Basic b3A6c2VjcmV0"}}, 401},
        {"wrong token",
         {{"Origin", "<origin>"}, {"Authorization", "Bearer operator-secret-124"}},
         403},
        {"token's prefix", {{"Origin", "<origin>"}, {"Authorization", "Bearer operator"}}, 403},
        {"longer token", {{"Origin", "<origin>"}, {"Authorization", bearer + "4"}}, 403},
        {"cross-origin", {{"Origin", "http://evil.example"}, {"Authorization", bearer}}, 403},
        {"no origin", {{"Authorization", bearer}}, 403},
        {"cross-site fetch",
         {{"Origin", "<origin>"}, {"Sec-Fetch-Site", "cross-site"}, {"Authorization", bearer}},
         403},
    };
    // Turning is the control to try here because its effect can be read back: the position must be
    // the same after all the refusals.
    const int motor = emulator_.motorPosition();
    for (const RefusedControl& refused : cases) {
        httplib::Headers headers = refused.headers;
        for (auto& [name, value] : headers)
            if (value == "<origin>") value = origin();
        EXPECT_EQ(post("/api/control/rotate-up", headers), refused.status) << refused.name;
    }
    // The loop looks at the queue about every 2 ms, so a control that had slipped through would
    // have moved the motor by the end of this wait.
    std::this_thread::sleep_for(300ms);  // the main thread would have run them
    EXPECT_EQ(emulator_.motorPosition(), motor);
}

TEST_F(WebServerTest, AcceptedControlsReachTheSdk) {
    const httplib::Headers headers = {{"Origin", origin()},
                                      {"Authorization", std::string("Bearer ") + kToken}};
    // Polls up to 200 times, 20 ms apart, so about 4 s at most, and asks once more at the end. It
    // returns as soon as the condition holds, so the long limit costs time only on failure.
    const auto waitUntil = [](const std::function<bool()>& done) {
        for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(20ms);
        return done();
    };
    const int motor = emulator_.motorPosition();
    EXPECT_EQ(post("/api/control/rotate-up", headers), 202);
    EXPECT_TRUE(waitUntil([&] {
        return emulator_.motorPosition() == motor + OperatorDesk::kRotateStep;
    })) << emulator_.motorPosition();
    // Turning back has to end at the very position the case started from, so both directions move
    // by the same step.
    EXPECT_EQ(post("/api/control/rotate-down", headers), 202);
    EXPECT_TRUE(waitUntil([&] { return emulator_.motorPosition() == motor; }));

    const int corrections = libs_.scene.magsim_ffc_count();
    EXPECT_EQ(post("/api/control/ffc", headers), 202);
    EXPECT_TRUE(waitUntil([&] { return libs_.scene.magsim_ffc_count() > corrections; }));

    // Sec-Fetch-Site from the page itself is fine too.
    httplib::Headers fromPage = headers;
    fromPage.emplace("Sec-Fetch-Site", "same-origin");
    // A unit switch changes the display only: the SDK stays in °C and mm, so a
    // distance report queued before the switch cannot be read in the new unit.
    EXPECT_EQ(post("/api/control/unit", fromPage), 202);
    // One switch takes the desk from its starting unit to Fahrenheit. The wait matters for the
    // reading below: taken before the desk had acted, it would say nothing about the SDK's unit
    // after the switch.
    EXPECT_TRUE(waitUntil([&] { return deskUnit_ == kFahrenheit; }));
    TemperatureResult reading{};
    libs_.sdk.ReadTemperatureAtPoint(80, 60, &reading);
    EXPECT_EQ(reading.unitMode, kCelsius);
}

TEST_F(WebServerTest, UnknownPathsAreNotFoundAndBadRequestsRefused) {
    const std::string host = "Host: " + this->host() + "\r\n";
    // Carries a good token, origin and length, so that a 404 in the cases using it can come from
    // the path alone.
    const std::string authorized = host + "Authorization: Bearer " + kToken +
                                   "\r\nOrigin: " + origin() + "\r\nContent-Length: 0\r\n";
    // A hundred lines of 114 or 115 bytes make 11490 bytes. No single line is long, so a refusal
    // is for their number or their sum; the case that sends them three times over reaches 34470
    // bytes.
    std::string manyHeaders;
    for (int i = 0; i < 100; ++i)
        manyHeaders += "X-Filler-" + std::to_string(i) + ": " + std::string(100, 'x') + "\r\n";
    // The table also fixes the order of the checks. Unknown routes and ill-named snapshots give
    // 404 without a token, not 401. The malformed, oversized and chunked bodies carry no token
    // either, yet get 400, 413 and 411, so the body's framing is judged before the token.
    const struct {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        {"unknown path", "GET /admin HTTP/1.1\r\n" + host + "\r\n", 404},
        {"control by GET", "GET /api/control/ffc HTTP/1.1\r\n" + host + "\r\n", 404},
        {"unknown control", "POST /api/control/reboot HTTP/1.1\r\n" + authorized + "\r\n", 404},
        {"snapshot outside the folder",
         "GET /snapshots/../../etc/passwd HTTP/1.1\r\n" + host + "\r\n", 404},
        {"missing snapshot", "GET /snapshots/record-99.png HTTP/1.1\r\n" + authorized + "\r\n",
         404},
        {"snapshot not named as the kiosk names them",
         "GET /snapshots/passwd.png HTTP/1.1\r\n" + host + "\r\n", 404},
        {"operator route unknown", "GET /api/operator/admin HTTP/1.1\r\n" + host + "\r\n", 404},
        {"garbage", "HELLO\r\n\r\n", -1},  // closed without an answer
        {"long target", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 431},
        {"long header",
         "GET / HTTP/1.1\r\n" + host + "X-Long: " + std::string(9000, 'a') + "\r\n\r\n", 431},
        {"many headers", "GET / HTTP/1.1\r\n" + host + manyHeaders + "\r\n", 431},
        {"headers beyond the connection's memory",
         "GET / HTTP/1.1\r\n" + host + manyHeaders + manyHeaders + manyHeaders + "\r\n", 431},
        {"bad length", "POST /api/control/ffc HTTP/1.1\r\n" + host + "Content-Length: ten\r\n\r\n",
         400},
        {"large body",
         "POST /api/control/ffc HTTP/1.1\r\n" + host + "Content-Length: 5000\r\n\r\n" +
             std::string(5000, 'a'),
         413},
        {"body of unknown length",
         "POST /api/control/ffc HTTP/1.1\r\n" + host +
             "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         411},
        // A bodiless POST is answered at once, not after a wait for a body.
        {"bodiless control without a token", "POST /api/control/ffc HTTP/1.1\r\n" + host + "\r\n",
         401},
        {"bodiless control with a wrong token",
         "POST /api/control/ffc HTTP/1.1\r\n" + host + "Authorization: Bearer wrong-token\r\n\r\n",
         403},
    };
    // A fresh connection for each request keeps one refusal from affecting the next, since the
    // server may close after an error.
    for (const auto& request : cases)
        EXPECT_EQ(rawStatus(request.request), request.status) << request.name;
    // After all the refusals, ordinary requests must still be answered.
    EXPECT_EQ(rawStatus("GET / HTTP/1.1\r\n" + host + "\r\n"), 200);
    EXPECT_EQ(rawStatus("GET /api/status HTTP/1.1\r\n" + host + "\r\n"), 200);
}

TEST_F(WebServerTest, EventsResumeAfterTheLastOneSeen) {
    // The log numbers its events from 1, so these three have the ids 1 to 3.
    for (const char* subject : {"one", "two", "three"}) events_.onLine(1.0, subject, "said", "");
    // Reads one whole event, which a blank line ends, and returns its first line, the id. Stopping
    // there also ends the request, which would otherwise stay open for later events. After id 2
    // comes 3; 99 is beyond the last id, so it is treated as unknown and the log is sent from its
    // start.
    const auto firstEvent = [&](const char* lastSeen) {
        std::string text;
        client().Get("/api/operator/events",
                     {{"Last-Event-ID", lastSeen}, {"Authorization", bearer()}},
                     [&](const char* data, size_t size) {
                         text.append(data, size);
                         return text.find("\n\n") == std::string::npos;
                     });
        return text.substr(0, text.find('\n'));
    };
    EXPECT_EQ(firstEvent("2"), "id: 3");
    EXPECT_EQ(firstEvent("0"), "id: 1");
    EXPECT_EQ(firstEvent("99"), "id: 1");  // seen on an earlier run of the server
}

TEST_F(WebServerTest, AClientThatNeverReadsSlowsNobodyAndIsDropped) {
    // What this machine manages without the stalled client is the measure for the second run,
    // rather than a fixed rate.
    const Rates before = readStreams(1);

    // Connects with a tiny receive window, asks for the stream, never reads.
    const int stalled = socket(AF_INET, SOCK_STREAM, 0);
    // The small buffer is set before connect() so that it already limits the window offered in the
    // handshake. The server's sending side then fills up soon.
    const int window = 4096;
    setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET /stream.mjpeg HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the other side into an error return; without it
    // the signal would end the whole test process.
    send(stalled, request.data(), request.size(), MSG_NOSIGNAL);

    const Rates during = readStreams(1);
    // Loose bounds (a loaded machine): a stall would show as a collapse.
    EXPECT_GE(during.sdk, before.sdk * 7 / 10) << before.sdk;
    // The client is compared with what the SDK delivered in the same window, so a slow machine
    // lowers both sides. Of 75 frames it has to get 52, as the division drops the remainder.
    EXPECT_GE(during.clients[0], static_cast<long>(during.sdk * 7 / 10)) << during.sdk;

    // By now the server gave up on it: reading now gets what was buffered,
    // then the end (or the reset that dropped what it left unread), not an
    // endless stream.
    std::this_thread::sleep_for(std::chrono::seconds(WebServer::Limits{}.idleTimeoutS + 2));
    const timeval timeout{5, 0};
    // Without this timeout recv() could block past the deadline, which is tested between calls
    // only. When it expires, recv() returns -1 with another errno than ECONNRESET, and the loop
    // ends with ended false.
    setsockopt(stalled, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    size_t buffered = 0;
    char chunk[65536];
    ssize_t n = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline &&
           (n = recv(stalled, chunk, sizeof chunk, 0)) > 0)
        buffered += static_cast<size_t>(n);
    const bool ended = n == 0 || (n < 0 && errno == ECONNRESET);
    close(stalled);
    EXPECT_TRUE(ended) << "still sending after " << buffered << " bytes";
    // 4 MiB is the bound for everything held for this client along the way, in the server and in
    // the kernel's buffers together.
    EXPECT_LT(buffered, 4u << 20);
}

TEST_F(WebServerTest, TwentyClientsAtOnceEachGetTheFrames) {
    std::atomic<bool> polling{true};
    std::atomic<int> statusFailures{0};
    // Asks for the status about ten times a second while the streams run, so that a server kept
    // busy by its streams shows up as failed requests.
    std::thread poller([&] {
        while (polling) {
            const auto answer = client().Get("/api/status");
            if (!answer || answer->status != 200) ++statusFailures;
            std::this_thread::sleep_for(100ms);
        }
    });
    const Rates rates = readStreams(20);
    // The poller uses this function's variables by reference, so it is stopped and joined before
    // they are checked and go out of scope.
    polling = false;
    poller.join();
    EXPECT_GE(rates.sdk, 25u);  // a second's worth at least, on any machine
    // Each client is judged by itself, so one that is starved cannot hide behind a good average.
    // With 75 frames from the SDK each of the twenty needs at least 37.
    for (size_t i = 0; i < rates.clients.size(); ++i)
        EXPECT_GE(rates.clients[i], static_cast<long>(rates.sdk / 2)) << "client " << i;
    EXPECT_EQ(statusFailures, 0);
}

// Resident memory of this process (the server runs in it), in bytes.
long residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The line reads like "VmRSS:   12345 kB". Six characters are skipped, stol passes over the
    // blanks and stops at the unit, and the factor 1024 turns the kernel's kB into bytes. Without
    // such a line the result is -1.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) * 1024;
    return -1;
}

// Header lines sent on four connections at once, up to perConnection
// bytes each or until the server closes; the bytes sent and the statuses.
struct Flood {
    std::vector<size_t> sent = std::vector<size_t>(4);
    std::vector<int> statuses = std::vector<int>(4);
};
// A line is 9 + 1014 + 2 = 1025 bytes, so 64 of them make a block of 65600 bytes. The blank line
// that would end the headers is not sent, so the server cannot begin an answer to the request
// itself and has to cut the reading short.
Flood flood(int port, const std::string& host, size_t perConnection) {
    std::string lines;
    while (lines.size() < (64u << 10)) lines += "X-Flood: " + std::string(1014, 'x') + "\r\n";
    // Both vectors have their full size from the start and each thread writes its own element, so
    // no lock is needed; the results are read after the joins.
    Flood result;
    std::vector<std::thread> flooders;
    for (int i = 0; i < 4; ++i)
        flooders.emplace_back([&, i] {
            RawConnection connection(port);
            bool open = connection.send("GET /api/status HTTP/1.1\r\nHost: " + host + "\r\n");
            // Ends at the first send that fails, which is how a flooder learns that the server
            // closed. The block of that failed send is still counted, so sent may be slightly
            // above what really went out.
            while (open && result.sent[i] < perConnection) {
                open = connection.send(lines);
                result.sent[i] += lines.size();
            }
            result.statuses[i] = statusOf(connection.read(5s, "\r\n"));
        });
    for (std::thread& flooder : flooders) flooder.join();
    return result;
}

TEST_F(WebServerTest, AHeaderFloodCostsNoMoreThanTheLimit) {
    // A small flood first: the threads' own memory (and a sanitizer's for
    // them) is paid before the measurement.
    flood(port_, host(), 1u << 20);
    const long before = residentBytes();
    // Far more than the growth allowed below: if a twentieth of the 200 MB stayed in memory, the
    // bound of 10 MiB would already be reached.
    constexpr size_t kFloodPerConnection = 50u << 20;  // 200 MB on four connections
    const Flood result = flood(port_, host(), kFloodPerConnection);
    const long grown = residentBytes() - before;
    EXPECT_LT(grown, 10L << 20) << "resident memory grew by " << grown << " bytes";
    for (int i = 0; i < 4; ++i) {
        EXPECT_LT(result.sent[i], kFloodPerConnection) << "the server read all of flood " << i;
        // The answer may be lost to the reset of a connection still sending.
        EXPECT_TRUE(result.statuses[i] == 431 || result.statuses[i] == -1) << result.statuses[i];
    }
    // The limit must cost the flooders their connections, not the server its service.
    EXPECT_EQ(rawStatus("GET /api/status HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"), 200);
}

// Connections of other machines on the network: loopback addresses other
// than the good client's 127.0.0.1, `perAddress` from each.
std::vector<std::unique_ptr<RawConnection>> connectMany(int port, int count, int perAddress) {
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (int i = 0; i < count; ++i)
        connections.push_back(
            std::make_unique<RawConnection>(port, "127.0.0." + std::to_string(2 + i / perAddress)));
    return connections;
}

class SlowRequestTest : public WebServerTest {
protected:
    // Has to outlast the measurements made while the slow connections are open: up to 1 s for the
    // status request and 3.5 s for readStreams, together 4.5 s. With a shorter time they would be
    // cut off while still being measured against.
    static constexpr auto kRequestTime = 6s;
    void configure(WebServer::Content& content) override {
        content.limits.requestTime = kRequestTime;
    }
};

TEST_F(SlowRequestTest, SlowClientsDelayNobodyAndAreCutOffWhole) {
    const Rates before = readStreams(1);
    const auto opened = std::chrono::steady_clock::now();
    auto slow = connectMany(port_, 100, 10);
    // Stops inside the Host line, so the request's head stays incomplete however many digits
    // follow.
    for (auto& connection : slow) connection->send("GET /api/status HTTP/1.1\r\nHost: ");
    // One byte a second on each, forever: the silence between bytes stays
    // below the idle timeout.
    std::atomic<bool> dribbling{true};
    std::thread dribbler([&] {
        while (dribbling) {
            for (auto& connection : slow) connection->send("1");
            std::this_thread::sleep_for(1s);
        }
    });

    // The time is taken around one plain request, while a hundred unfinished ones are open. Were
    // they served one after another, this one would wait for the request time of those ahead.
    const auto asked = std::chrono::steady_clock::now();
    const auto answer = client().Get("/api/status");
    const auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_LT(took, 1s) << "the status took "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                        << " ms";
    const Rates during = readStreams(1);
    EXPECT_GE(during.clients[0], static_cast<long>(during.sdk * 7 / 10)) << during.sdk;
    EXPECT_GE(during.sdk, before.sdk * 7 / 10) << before.sdk;

    // Past the request time, each got 408 and its connection closed.
    std::this_thread::sleep_until(opened + kRequestTime + 1s);
    // The dribbler writes to the same connection objects that are read below, so it has to be over
    // before the reading starts.
    dribbling = false;
    dribbler.join();
    int timedOut = 0;
    // Both signs are required of each connection: the 408, and the close that frees its place. A
    // server that answered but kept the connection would fail here.
    for (auto& connection : slow) {
        const std::string text = connection->read(2s);
        timedOut += statusOf(text) == 408 && connection->closedByServer();
    }
    EXPECT_EQ(timedOut, 100);
}

TEST_F(WebServerTest, ManyStreamClientsLeaveRoomForAGoodOne) {
    // Thirty addresses with ten connections each, so the load is spread and does not rest on what
    // a single address may hold.
    auto many = connectMany(port_, 300, 10);
    for (auto& connection : many)
        connection->send("GET /stream.mjpeg HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    std::this_thread::sleep_for(500ms);
    for (const char* path : {"/api/status", "/"}) {
        const auto asked = std::chrono::steady_clock::now();
        const auto answer = client().Get(path);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->status, 200) << path;
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s) << path;
    }
    // The streams beyond the limit were refused and closed at once.
    int refused = 0;
    // A stream beyond the limit may show its 503 or may already be closed without a readable
    // answer, and both count as refused. A stream that was granted answers 200 and stays open, so
    // the short read is enough to tell them apart.
    for (auto& connection : many) {
        const std::string text = connection->read(100ms, "\r\n");
        refused += statusOf(text) == 503 || connection->closedByServer();
    }
    // Of the 300, at most kPublic can hold a stream. This is a lower bound, so further refusals
    // for another reason, such as the limit per address, do not fail it.
    EXPECT_GE(refused, 300 - StreamHub::kPublic);
}

TEST_F(WebServerTest, AConnectionServesRequestAfterRequest) {
    RawConnection connection(port_);
    // All three requests go over one connection, so a server that closed after an answer would
    // fail at the next send or read.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(connection.send("GET /api/status HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"));
        const std::string text = connection.read(5s, "}");
        EXPECT_EQ(statusOf(text), 200) << i;
        EXPECT_EQ(text.find("Connection: close"), std::string::npos) << text;
    }
}

TEST_F(WebServerTest, PipelinedRequestsAreAnsweredInOrder) {
    RawConnection connection(port_);
    const std::string request = "GET /api/status HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    // Both requests go out in one send, so the second may already be in the server's buffer while
    // it answers the first.
    connection.send(request + "GET /nothing HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    const std::string text = connection.read(5s, "not found");
    const size_t first = text.find("HTTP/1.1 200"), second = text.find("HTTP/1.1 404");
    ASSERT_NE(first, std::string::npos) << text;
    // A server may also answer the first request and close. The client can then tell that the
    // second was not served and ask again; silence on an open connection would leave it waiting.
    EXPECT_TRUE(second != std::string::npos || connection.closedByServer()) << text;
    if (second != std::string::npos) {
        EXPECT_LT(first, second);
    }
}

// An address of this machine that is not a loopback one (another
// interface's); a documentation address when there is none.
std::string otherInterfaceAddress() {
    ifaddrs* all = nullptr;
    std::string found = "192.0.2.7";
    if (getifaddrs(&all) != 0) return found;
    for (const ifaddrs* entry = all; entry; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr, so that is checked before the
        // family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text,
                  sizeof text);
        if (std::string(text).rfind("127.", 0) != 0) {
            found = text;
            break;
        }
    }
    // The list can be released here because found holds a copy of the text, not a pointer into it.
    freeifaddrs(all);
    return found;
}

class HostNamesTest : public WebServerTest {
protected:
    // Adds a name to the ones the server knows by itself. It stands without a port; the requests
    // below have to give the server's own port with it.
    void configure(WebServer::Content& content) override { content.hosts = {"kiosk.lan"}; }
};

TEST_F(HostNamesTest, OnlyTheServersOwnNamesAreAnswered) {
    const std::string port = std::to_string(port_);
    const std::string refusedHosts[] = {
        "Host: evil.example\r\n",
        "Host: evil.example:" + port + "\r\n",
        "Host: " + otherInterfaceAddress() + ":" + port + "\r\n",
        "Host: 127.0.0.1:" + std::to_string(port_ + 1) + "\r\n",
        "Host: 127.0.0.1\r\n",  // port 80
        "Host: kiosk.lan.evil.example:" + port + "\r\n",
        "Host: localhost:" + port + "\r\nHost: evil.example:" + port + "\r\n",
        "",  // no Host
    };
    const std::string routes[] = {
        "GET /",           "GET /api/status",          "GET /stream.mjpeg",
        "GET /api/events", "GET /api/operator/status", "GET /snapshots/record-1.png"};
    // Every refused request carries the good token, so it is the Host line that decides.
    const std::string authorized = "Authorization: " + bearer() + "\r\n";
    // Eight Host lines, six routes and two versions make 96 requests. The Host check has to come
    // before the routing, or a route with its own handling could answer under a foreign name.
    // HTTP/1.0 does not demand a Host line, yet gets no exception.
    for (const std::string& hostLine : refusedHosts)
        for (const std::string& route : routes)
            for (const char* version : {" HTTP/1.0\r\n", " HTTP/1.1\r\n"})
                EXPECT_EQ(rawStatus(route + version + hostLine + authorized + "\r\n"), 421)
                    << route << version << hostLine;
    // Host names do not depend on case, hence "LocalHost".
    for (const char* allowed : {"127.0.0.1:", "localhost:", "LocalHost:", "kiosk.lan:"})
        EXPECT_EQ(rawStatus("GET /api/status HTTP/1.1\r\nHost: " + std::string(allowed) + port +
                            "\r\n\r\n"),
                  200)
            << allowed;

    // Controls: Origin must be this server under the Host the request came by.
    const struct {
        std::string host, origin;
        int status;
    } controls[] = {
        {"evil.example:" + port, "http://evil.example:" + port, 421},  // DNS rebinding
        {"127.0.0.1:" + port, "http://evil.example:" + port, 403},
        {"127.0.0.1:" + port, "http://localhost:" + port, 403},
        {"127.0.0.1:" + port, "https://127.0.0.1:" + port, 403},
        {"kiosk.lan:" + port, "http://kiosk.lan:" + port, 202},
        {"localhost:" + port, "http://localhost:" + port, 202},
    };
    for (const auto& control : controls)
        EXPECT_EQ(rawStatus("POST /api/control/unit HTTP/1.1\r\nHost: " + control.host +
                            "\r\nOrigin: " + control.origin + "\r\n" + authorized +
                            "Content-Length: 0\r\n\r\n"),
                  control.status)
            << control.host << " from " << control.origin;
}

class PageFilesTest : public WebServerTest {
protected:
    void configure(WebServer::Content& content) override {
        // Both are fixed values, so the answers can be compared whole, with type and body.
        content.metrics = [] { return std::string("thermal_frames_total 42\n"); };
        content.assets["/kiosk.js"] = {"text/javascript; charset=utf-8", "start();"};
    }
};

TEST_F(PageFilesTest, AssetsAndMetricsAreServedToAnyone) {
    const auto script = client().Get("/kiosk.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(script->body, "start();");
    const auto metrics = client().Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
    EXPECT_EQ(metrics->get_header_value("Content-Type"),
              "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(metrics->body, "thermal_frames_total 42\n");
    // A path that is not among the assets is an ordinary 404, even if it looks like one of the
    // page's files.
    EXPECT_EQ(client().Get("/kiosk.css")->status, 404);
}

TEST_F(WebServerTest, MetricsAreNotFoundUnlessProvided) {
    // The base fixture leaves the metrics function unset, and the route must then act as if it did
    // not exist instead of calling it.
    EXPECT_EQ(client().Get("/metrics")->status, 404);
}

TEST_F(WebServerTest, OnlyRegularSnapshotFilesAreServed) {
    std::ofstream(folder_ / "record-1.png") << "\x89PNG-like";
    std::ofstream(folder_ / "record-17.png") << "\x89PNG-like";
    std::ofstream(folder_ / "notes.png") << "\x89PNG-like";
    // Begins like a good name and has the right ending, so a check of prefix and suffix alone
    // would let it through.
    std::ofstream(folder_ / "record-1x.png") << "\x89PNG-like";
    fs::create_symlink("/etc/passwd", folder_ / "record-2.png");
    // Nobody writes to this FIFO, so opening it in the ordinary blocking way would hang the thread
    // that serves the request.
    ASSERT_EQ(mkfifo((folder_ / "record-3.png").c_str(), 0600), 0);
    fs::create_directory(folder_ / "record-4.png");
    const auto get = [&](const std::string& name) {
        return rawStatus("GET /snapshots/" + name + " HTTP/1.1\r\nHost: " + host() +
                         "\r\nAuthorization: " + bearer() + "\r\n\r\n");
    };
    EXPECT_EQ(get("record-1.png"), 200);
    EXPECT_EQ(get("record-17.png"), 200);
    EXPECT_EQ(get("notes.png"), 404);  // not a name the kiosk writes
    EXPECT_EQ(get("record-1x.png"), 404);
    EXPECT_EQ(get("record-2.png"), 404);  // a link
    EXPECT_EQ(get("record-4.png"), 404);  // a folder
    // Repeated so that requests left hanging one by one would use up the server's threads; the
    // status request at the end shows that it still answers.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(get("record-3.png"), 404) << "FIFO " << i;
    // A proper name and an existing file still need the token.
    EXPECT_EQ(rawStatus("GET /snapshots/record-1.png HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"),
              401);
    EXPECT_EQ(rawStatus("GET /api/status HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"), 200);
}

TEST_F(WebServerTest, WrongTokensBackOffAndControlsAreBounded) {
    // Returns the status and, on request, the Retry-After header, which tells how many seconds the
    // block lasts.
    const auto operatorStatus = [&](const std::string& token, std::string* retryAfter = nullptr) {
        const auto answer =
            client().Get("/api/operator/status", {{"Authorization", "Bearer " + token}});
        if (answer && retryAfter) *retryAfter = answer->get_header_value("Retry-After");
        return answer ? answer->status : -1;
    };
    EXPECT_EQ(client().Get("/api/operator/status")->status, 401);
    EXPECT_EQ(operatorStatus(kToken), 200);
    // The first kFailures guesses are each answered 403. The block shows with the next request,
    // whatever token it brings.
    for (int i = 0; i < TokenGate::kFailures; ++i)
        EXPECT_EQ(operatorStatus("guess-" + std::to_string(i)), 403);
    std::string retryAfter;
    EXPECT_EQ(operatorStatus(kToken, &retryAfter), 429);  // even the right one, for a while
    EXPECT_EQ(retryAfter, "1");
    std::this_thread::sleep_for(TokenGate::kFirstBlock + 100ms);
    EXPECT_EQ(operatorStatus(kToken), 200);
    // The good token in between cleared the count, as again kFailures guesses get 403 before the
    // block. It did not clear the length of the block, which grows from 1 to 2 seconds.
    for (int i = 0; i < TokenGate::kFailures; ++i)
        EXPECT_EQ(operatorStatus("again-" + std::to_string(i)), 403);
    EXPECT_EQ(operatorStatus("again", &retryAfter), 429);
    EXPECT_EQ(retryAfter, "2");  // a longer block each time

    // Controls from another address, at most ControlBudget::kPerSecond a second.
    std::vector<int> statuses;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i <= ControlBudget::kPerSecond; ++i)
        statuses.push_back(rawStatus(
            "POST /api/control/unit HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: http://" + host() +
                "\r\nAuthorization: " + bearer() + "\r\nContent-Length: 0\r\n\r\n",
            "127.0.0.2"));
    // On a slow machine the requests may take more than a second. The budget could then have been
    // renewed in between, so the exact counts are checked only when all were sent in time.
    if (std::chrono::steady_clock::now() - started < 1s) {
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 202), ControlBudget::kPerSecond)
            << ::testing::PrintToString(statuses);
        EXPECT_EQ(statuses.back(), 429);
        const std::vector<std::string> lines = logged();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find("control refused: unit from 127.0.0.2: more than 10"),
                  std::string::npos)
            << lines.back();
    }
}

// A self-signed certificate for 127.0.0.1 and localhost, made for the test.
void makeCertificate(const fs::path& folder) {
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=localhost -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
        (folder / "key.pem").string() + " -out " + (folder / "cert.pem").string() +
        " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class TlsTest : public WebServerTest {
protected:
    void configure(WebServer::Content& content) override {
        // The files go into the case's own folder, which TearDown removes with everything in it.
        makeCertificate(folder_);
        content.tlsCertFile = (folder_ / "cert.pem").string();
        content.tlsKeyFile = (folder_ / "key.pem").string();
    }
    std::unique_ptr<httplib::SSLClient> tlsClient() const {
        auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port_);
        // A self-signed certificate is its own authority, so the client gets the same file as its
        // list of trusted issuers. With the verification on, a server that presented another
        // certificate would fail the handshake.
        c->set_ca_cert_path((folder_ / "cert.pem").c_str());
        c->enable_server_certificate_verification(true);
        c->set_read_timeout(10, 0);
        return c;
    }
};

TEST_F(TlsTest, TheSessionCookieIsSecure) {
    const auto answer = tlsClient()->Post(
        "/api/session",
        {{"Origin", "https://127.0.0.1:" + std::to_string(port_)}, {"Authorization", bearer()}}, "",
        "text/plain");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 201);
    // The attribute depends on how the server is reached: it is required here and must be absent
    // over plain HTTP, where a browser would not send such a cookie back.
    EXPECT_NE(answer->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);
}

TEST_F(TlsTest, StatusStreamAndEventsOverTls) {
    // Set before the requests, so the status route and the first event have a known text to show.
    status_.setPublic(R"({"visitor":{"state":"away"}})");
    const auto status = tlsClient()->Get("/api/status");
    ASSERT_TRUE(status) << httplib::to_string(status.error());
    EXPECT_EQ(status->status, 200);
    EXPECT_EQ(status->body, R"({"visitor":{"state":"away"}})");

    StreamCounter counter;
    // The stream has no end of its own; the receiver stops it by returning false once three frames
    // are counted.
    tlsClient()->Get("/stream.mjpeg", [&](const char* data, size_t size) {
        counter.feed(data, size);
        return counter.frames() < 3;
    });
    EXPECT_EQ(counter.frames(), 3);

    std::string events;
    tlsClient()->Get("/api/events", [&](const char* data, size_t size) {
        events.append(data, size);
        return events.find("\n\n") == std::string::npos;
    });
    // The current state comes as the first event right after connecting, without waiting for a
    // change. The comparison is exact, so anything else sent ahead of it would fail.
    EXPECT_EQ(events, "event: status\ndata: {\"visitor\":{\"state\":\"away\"}}\n\n");

    // Controls from the page's https origin.
    const std::string origin = "https://127.0.0.1:" + std::to_string(port_);
    const auto control = tlsClient()->Post(
        "/api/control/unit", {{"Origin", origin}, {"Authorization", bearer()}}, "", "text/plain");
    ASSERT_TRUE(control);
    EXPECT_EQ(control->status, 202);
    // Plain HTTP on the TLS port gets no answer.
    EXPECT_EQ(rawStatus("GET /api/status HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"), -1);
}

// The status of a stream request's answer, the connection left open.
int streamStatus(RawConnection& connection, const std::string& path, const std::string& host,
                 const std::string& extra = "") {
    connection.send("GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n");
    return statusOf(connection.read(3s, "\r\n"));
}

// Polls done() every 100 ms up to timeout.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // The condition is asked once more after the loop, also when it has just held. It must
    // therefore still hold at that moment, and a condition that opens connections opens one more.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
    return done();
}

TEST_F(WebServerTest, StreamsCannotBeHoardedByClientsThatNeverRead) {
    // Eight other machines ask for ten streams each, image and events, and
    // never read past the status line.
    std::vector<std::unique_ptr<RawConnection>> hoarders;
    int held = 0;
    for (int address = 2; address < 10; ++address) {
        int fromAddress = 0;
        for (int i = 0; i < 10; ++i) {
            hoarders.push_back(
                std::make_unique<RawConnection>(port_, "127.0.0." + std::to_string(address)));
            // Odd turns ask for images, even ones for events, and the sum per address is compared,
            // so both kinds draw on the same allowance. Reading the status line alone leaves the
            // stream open and its slot taken.
            fromAddress += streamStatus(*hoarders.back(), i % 2 ? "/stream.mjpeg" : "/api/events",
                                        host()) == 200;
        }
        EXPECT_EQ(fromAddress, StreamHub::kPerClient) << "127.0.0." << address;
        held += fromAddress;
    }
    // What follows assumes that the eight addresses fill the public slots exactly. If kPublic or
    // kPerClient changes, the number of addresses has to change with it.
    ASSERT_EQ(held, StreamHub::kPublic);
    // This address holds no stream yet, so its refusal comes from the total and not from the limit
    // per client.
    RawConnection refused(port_, "127.0.0.10");
    EXPECT_EQ(streamStatus(refused, "/api/events", host()), 503);

    // The kiosk's own page gets its streams all the same, and so does the operator.
    RawConnection ownImage(port_), ownEvents(port_);
    EXPECT_EQ(streamStatus(ownImage, "/stream.mjpeg", host()), 200);
    EXPECT_EQ(streamStatus(ownEvents, "/api/events", host()), 200);
    EXPECT_NE(ownImage.read(3s, "X-Frame-Sequence").find("X-Frame-Sequence"), std::string::npos);
    // The same address that was just refused gets a stream on the operator's route with the token,
    // so operator streams do not depend on a free public slot.
    RawConnection operatorEvents(port_, "127.0.0.10");
    EXPECT_EQ(streamStatus(operatorEvents, "/api/operator/events", host(),
                           "Authorization: " + bearer() + "\r\n"),
              200);

    // The hoarders' streams go stale and free their slots: another machine gets one.
    std::vector<std::unique_ptr<RawConnection>> later;
    // Each attempt needs a connection of its own, and all are kept so that a stream once granted
    // stays open. The slots come free when the server gives up on streams that nobody reads, which
    // takes a while, hence the long limit.
    const bool served = eventually(
        [&] {
            later.push_back(std::make_unique<RawConnection>(port_, "127.0.0.10"));
            return streamStatus(*later.back(), "/api/events", host()) == 200;
        },
        20s);
    EXPECT_TRUE(served);
    // Every hoarder's stream was shut, events as well as images.
    EXPECT_TRUE(eventually(
        [&] {
            return std::all_of(hoarders.begin(), hoarders.end(),
                               [](auto& hoarder) { return hoarder->closedNow(); });
        },
        20s));
    // The check above gives one answer for all; this one names the connections that are still
    // open.
    for (size_t i = 0; i < hoarders.size(); ++i) EXPECT_TRUE(hoarders[i]->closedNow()) << i;
}

// Connections held from `addresses` (a function of the slot's index) for
// as long as it runs: each one closed is opened again at once.
class ConnectionHog {
public:
    // source is called with the slot's index and a running number of all connections opened so
    // far, so a caller can tie the address to the slot, change it with each connection, or both.
    // It runs on the hog's own thread.
    ConnectionHog(int port, int count, std::function<std::string(int slot, int opened)> source)
        : m_thread([this, port, count, source] {
              std::vector<std::unique_ptr<RawConnection>> slots(count);
              int opened = 0;
              while (m_running) {
                  for (int i = 0; i < count; ++i)
                      if (!slots[i] || slots[i]->closedNow()) {
                          // Covers the first round, where the slots are empty, as well as
                          // connections the server has closed since.
                          slots[i] = std::make_unique<RawConnection>(port, source(i, opened++));
                          ++m_connects;
                      }
                  std::this_thread::sleep_for(5ms);
              }
          }) {}
    // The connections belong to the thread's function, so joining it also closes them all.
    ~ConnectionHog() {
        m_running = false;
        m_thread.join();
    }
    long connects() const { return m_connects; }

private:
    // Declared before the thread on purpose: members are initialised in this order, and the thread
    // reads both values as soon as it starts.
    std::atomic<bool> m_running{true};
    std::atomic<long> m_connects{0};
    std::thread m_thread;
};

// A client served by a request on a fresh connection from source within
// 1 s, `times` times over; how often it was.
int servedWithinASecond(int port, const std::string& source, const std::string& host, int times) {
    int served = 0;
    for (int i = 0; i < times; ++i) {
        // A new connection for each try, because getting in is what is measured; one kept open
        // would need a place just once.
        RawConnection connection(port, source);
        connection.send("GET /api/status HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        // The wait lasts up to the closing brace of the status, so the body has to arrive within
        // the second, not just the first line.
        served += statusOf(connection.read(1s, "}")) == 200;
        std::this_thread::sleep_for(100ms);
    }
    return served;
}

TEST_F(WebServerTest, FourAddressesHoldingEveryConnectionLeaveAGoodClientServed) {
    const WebServer::Limits limits;
    const int perAddress = static_cast<int>(limits.maxPerAddress);
    ConnectionHog hog(port_, 4 * perAddress, [&](int slot, int) {
        return "127.0.0." + std::to_string(2 + slot / perAddress);
    });
    std::this_thread::sleep_for(1s);  // every connection is taken
    EXPECT_EQ(servedWithinASecond(port_, "127.0.0.6", host(), 24), 24);
    // Shows that the hog really opened as many connections as planned; otherwise the good client's
    // success would prove nothing.
    EXPECT_GE(hog.connects(), 4 * perAddress);
}

TEST_F(TlsTest, FourAddressesHoldingEveryConnectionLeaveAGoodClientServed) {
    const int perAddress = static_cast<int>(WebServer::Limits{}.maxPerAddress);
    ConnectionHog hog(port_, 4 * perAddress, [&](int slot, int) {
        return "127.0.0." + std::to_string(2 + slot / perAddress);
    });
    std::this_thread::sleep_for(1s);  // every connection is taken
    int served = 0;
    for (int i = 0; i < 12; ++i) {
        auto client = tlsClient();
        client->set_interface("127.0.0.6");
        client->set_connection_timeout(1, 0);
        client->set_read_timeout(1, 0);
        const auto answer = client->Get("/api/status");
        served += answer && answer->status == 200;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(served, 12);
}

// Tests that need addresses of their own (IPv6 networks on the loopback
// interface): they run in a network namespace that the wrapper test below
// makes for them, and skip anywhere else.
constexpr char kOwnNetwork[] = "THERMAL_TEST_OWN_NETWORK";

TEST(OwnNetwork, TheTestsThatNeedAddressesRunInANetworkOfTheirOwn) {
    // The variable is set for the inner run alone. Together with the filter, which leaves this
    // case out, it keeps the program from starting itself over and over.
    if (std::getenv(kOwnNetwork)) GTEST_SKIP() << "already inside";
    // Tries the bare command first, so a machine that does not permit namespaces skips the case
    // and does not fail it.
    if (std::system("unshare -n true 2>/dev/null") != 0)
        GTEST_SKIP() << "no network namespace can be made here";
    // Loopback up, and every address of the documentation prefix 2001:db8::/32
    // delivered here and free to bind: the clients' networks.
    const std::string command =
        std::string(
            "unshare -n sh -c 'ip link set lo up && ip -6 route add local 2001:db8::/32 "
            "dev lo && echo 1 > /proc/sys/net/ipv6/ip_nonlocal_bind && ") +
        kOwnNetwork + "=1 exec " + fs::read_symlink("/proc/self/exe").string() +
        " --gtest_filter=\"OwnNetwork*:-OwnNetwork.TheTests*\"'";
    // The inner run ends with a non-zero status when one of its cases fails, and that becomes the
    // result here. The program's path is resolved before the command is built, because inside the
    // shell /proc/self would mean the shell.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

class OwnNetworkServer : public WebServerTest {
protected:
    // A skip in SetUp leaves the fixture unbuilt, but TearDown is still called. It therefore asks
    // for the same variable, or it would stop an SDK that was not loaded.
    void SetUp() override {
        if (!std::getenv(kOwnNetwork)) GTEST_SKIP() << "runs in a network of its own";
        WebServerTest::SetUp();
    }
    void TearDown() override {
        if (std::getenv(kOwnNetwork)) WebServerTest::TearDown();
    }
    std::string bindAddress() const override { return "::"; }
    std::string host6() const { return "[::1]:" + std::to_string(port_); }
};

TEST_F(OwnNetworkServer, SlashSixtyFoursHoldingEveryConnectionLeaveAGoodClientServed) {
    // Four /64s hold every connection, each connection from another address
    // of its network; a fifth rotates through 200 addresses.
    const int perAddress = static_cast<int>(WebServer::Limits{}.maxPerAddress);
    // The slot picks the network, 2001:db8:1:1 to 2001:db8:1:4, and the running number picks the
    // address in it. A limit that counted single addresses would see a new client each time.
    ConnectionHog hog(port_, 4 * perAddress, [&](int slot, int opened) {
        return "2001:db8:1:" + std::to_string(1 + slot / perAddress) +
               "::" + std::to_string(1 + opened % 60000);
    });
    std::vector<std::unique_ptr<RawConnection>> rotation;
    for (int i = 0; i < 200; ++i)
        rotation.push_back(
            std::make_unique<RawConnection>(port_, "2001:db8:1:5::" + std::to_string(i + 1)));
    std::this_thread::sleep_for(1s);
    int held = 0;
    // Counts the connections still open out of the 200. Each comes from its own address, so a
    // count per address would have let all of them stay.
    for (auto& connection : rotation) held += !connection->closedNow();
    EXPECT_LE(held, perAddress);  // one /64, one client
    EXPECT_EQ(servedWithinASecond(port_, "2001:db8:2::1", host6(), 12), 12);
    // An IPv4 client of the dual-stack socket too.
    EXPECT_EQ(servedWithinASecond(port_, "127.0.0.6", host(), 12), 12);
}

TEST_F(OwnNetworkServer, BackOffCountsAnIPv6ClientBySlash64) {
    const auto operatorStatus = [&](const std::string& source, const std::string& token) {
        RawConnection connection(port_, source);
        connection.send("GET /api/operator/status HTTP/1.1\r\nHost: " + host6() +
                        "\r\nAuthorization: Bearer " + token + "\r\n\r\n");
        return statusOf(connection.read(3s, "\r\n"));
    };
    // Every guess comes from another address, so no single one has more than one failure. The
    // address asked with below has made none at all and is blocked all the same, with the right
    // token.
    for (int i = 0; i < TokenGate::kFailures; ++i)
        EXPECT_EQ(operatorStatus("2001:db8:3::" + std::to_string(i + 1), "guess"), 403);
    EXPECT_EQ(operatorStatus("2001:db8:3::99", kToken), 429);  // the same /64
    EXPECT_EQ(operatorStatus("2001:db8:4::1", kToken), 200);
}

class DualStackTest : public WebServerTest {
protected:
    std::string bindAddress() const override { return "::"; }
};

TEST_F(DualStackTest, EachFamilysClientsNameTheAddressTheyReached) {
    const std::string port = std::to_string(port_);
    const struct {
        const char* source;
        std::string host;
        int status;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1:" + port, 200},
        {"127.0.0.1", "localhost:" + port, 200},
        {"127.0.0.1", "[::ffff:127.0.0.1]:" + port, 421},
        {"127.0.0.1", "[::1]:" + port, 421},
        {"::1", "[::1]:" + port, 200},
        {"::1", "localhost:" + port, 200},
        {"::1", "127.0.0.1:" + port, 421},
        {"::1", "evil.example:" + port, 421},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rawStatus("GET /api/status HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n", c.source),
                  c.status)
            << c.host << " from " << c.source;
}

class IPv6LoopbackTest : public WebServerTest {
protected:
    std::string bindAddress() const override { return "::1"; }
};

TEST_F(IPv6LoopbackTest, ServesIPv6Loopback) {
    EXPECT_EQ(
        rawStatus("GET /api/status HTTP/1.1\r\nHost: [::1]:" + std::to_string(port_) + "\r\n\r\n",
                  "::1"),
        200);
}

class ShortRequestTest : public WebServerTest {
protected:
    // Short enough to wait for the 408, yet longer than the half second in which the second
    // request is held back without its body.
    static constexpr auto kRequestTime = 2s;
    void configure(WebServer::Content& content) override {
        content.limits.requestTime = kRequestTime;
    }
};

TEST_F(ShortRequestTest, AControlActsOnlyOnceItsBodyIsIn) {
    // Complete and authorised except for the ten bytes it announces, so the missing body is the
    // one reason not to act on it.
    const std::string control = "POST /api/control/ffc HTTP/1.1\r\nHost: " + host() +
                                "\r\nOrigin: " + origin() + "\r\nAuthorization: " + bearer() +
                                "\r\nContent-Length: 10\r\n\r\n";
    const int corrections = libs_.scene.magsim_ffc_count();
    RawConnection withoutBody(port_);
    withoutBody.send(control);
    // Waits well past the request time, so a late 408 on a loaded machine is still read.
    const std::string answer = withoutBody.read(kRequestTime + 5s, "\r\n");
    EXPECT_EQ(statusOf(answer), 408) << answer;
    std::this_thread::sleep_for(300ms);  // the main thread would have run it
    EXPECT_EQ(libs_.scene.magsim_ffc_count(), corrections);

    RawConnection withBody(port_);
    withBody.send(control);
    EXPECT_EQ(withBody.read(500ms, "\r\n"), "");  // nothing before the body
    // Exactly the ten bytes announced; the answer and the correction may follow from here on.
    withBody.send("0123456789");
    EXPECT_EQ(statusOf(withBody.read(3s, "\r\n")), 202);
    EXPECT_TRUE(eventually([&] { return libs_.scene.magsim_ffc_count() > corrections; }, 5s));
}

TEST_F(WebServerTest, HeadFaviconStatusEventsAndTheSchemeAsClientsExpect) {
    const std::string host = "Host: " + this->host() + "\r\n";
    // The two streams are included because a HEAD that was handled like a GET would leave them
    // running without end.
    for (const char* path : {"/", "/api/status", "/stream.mjpeg", "/api/events"}) {
        RawConnection connection(port_);
        connection.send(std::string("HEAD ") + path + " HTTP/1.1\r\n" + host + "\r\n");
        // Reads up to the blank line that ends the headers, so whatever the next read returns is a
        // body.
        const std::string answer = connection.read(3s, "\r\n\r\n");
        EXPECT_EQ(statusOf(answer), 200) << path;
        EXPECT_EQ(connection.read(300ms), "") << path << ": a body after HEAD";
    }
    EXPECT_EQ(rawStatus("GET /favicon.ico HTTP/1.1\r\n" + host + "\r\n"), 204);
    EXPECT_EQ(rawStatus("GET /api/operator/status HTTP/1.1\r\n" + host + "Authorization: bearer " +
                        kToken + "\r\n\r\n"),
              200);

    // A change of the public state is one event, whatever else changes.
    status_.setPublic(R"({"n":1})");
    RawConnection events(port_);
    events.send("GET /api/events HTTP/1.1\r\n" + host + "\r\n");
    // Takes the first event, the state at the time of connecting, out of the way, so that the
    // count below covers the changes alone.
    EXPECT_NE(events.read(3s, R"({"n":1})").find(R"({"n":1})"), std::string::npos);
    status_.setPublic(R"({"n":2})");
    // Two changes of the operator's state follow the public one. They must not reach this stream,
    // neither as events of their own nor as a repeat of the public state.
    status_.setOperator(R"({"o":2})");
    status_.setOperator(R"({"o":3})");
    // Read without an end mark, so it collects everything that arrives in the time given; a
    // superfluous second event would be in it.
    const std::string text = events.read(1500ms);
    size_t count = 0;
    for (size_t at = text.find("event: status"); at != std::string::npos;
         at = text.find("event: status", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << text;
    EXPECT_NE(text.find(R"({"n":2})"), std::string::npos) << text;
}

}  // namespace

// The page's operator session: opened with the token from the page's own
// origin only, held in a cookie the page's script cannot read, good for the
// operator routes and the controls, over once ended or idle; a script's
// bearer token works as before.
class OperatorSessionTest : public WebServerTest {
protected:
    void configure(WebServer::Content& content) override {
        // Short enough to wait for; the pauses of 1.2 s in the idle part are chosen to fit it.
        content.operatorIdle = 2s;
        // The lock is needed because the server may ask while a case is changing the set.
        content.snapshotKept = [this](const std::string& name) {
            MutexLock lock(keptMutex_);
            return kept_.count(name) > 0;
        };
    }
    // The session cookie ("name=value") of a login, or empty.
    std::string login(const httplib::Headers& headers, int expected) {
        const auto answer = client().Post("/api/session", headers, "", "text/plain");
        EXPECT_TRUE(answer);
        if (!answer) return {};
        EXPECT_EQ(answer->status, expected);
        const std::string cookie = answer->get_header_value("Set-Cookie");
        // Keeps the part before the first semicolon, which is what a browser sends back. Without a
        // Set-Cookie header there is no semicolon and the empty text is returned whole.
        return cookie.substr(0, cookie.find(';'));
    }
    int getWith(const std::string& path, const httplib::Headers& headers) {
        const auto answer = client().Get(path.c_str(), headers);
        return answer ? answer->status : -1;
    }
    void keep(const std::string& name, bool kept) {
        MutexLock lock(keptMutex_);
        if (kept)
            kept_.insert(name);
        else
            kept_.erase(name);
    }

    Mutex keptMutex_;
    std::set<std::string> kept_ GUARDED_BY(keptMutex_);
};

TEST_F(OperatorSessionTest, OpensWithTheTokenFromThePageAndEndsWhenClosedOrIdle) {
    EXPECT_EQ(login({{"Origin", origin()}}, 401), "");
    EXPECT_EQ(login({{"Origin", origin()}, {"Authorization", "Bearer operator-secret-124"}}, 403),
              "");
    EXPECT_EQ(login({{"Origin", "http://evil.example"}, {"Authorization", bearer()}}, 403), "");

    // Posted directly and not through login(), since the cookie's attributes are checked here and
    // login() cuts them off.
    const auto answer = client().Post(
        "/api/session", {{"Origin", origin()}, {"Authorization", bearer()}}, "", "text/plain");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 201);
    const std::string setCookie = answer->get_header_value("Set-Cookie");
    for (const char* attribute : {"; HttpOnly", "; SameSite=Strict", "; Path=/"})
        EXPECT_NE(setCookie.find(attribute), std::string::npos) << setCookie;
    EXPECT_EQ(setCookie.find("Secure"), std::string::npos) << "plain HTTP: " << setCookie;
    // The cookie must hold something other than the token itself, so that ending the session
    // really takes the access away.
    EXPECT_EQ(setCookie.find(kToken), std::string::npos);
    const httplib::Headers session = {{"Cookie", setCookie.substr(0, setCookie.find(';'))}};

    EXPECT_EQ(getWith("/api/operator/status", session), 200);
    // A well-formed cookie is not enough; its value has to be one the server handed out and still
    // knows.
    EXPECT_EQ(getWith("/api/operator/status", {{"Cookie", "thermal_operator=guessed"}}), 401);
    httplib::Headers control = session;
    control.emplace("Origin", origin());
    EXPECT_EQ(post("/api/control/ffc", control), 202);
    EXPECT_EQ(post("/api/control/ffc", session), 403) << "still from the page only";

    EXPECT_EQ(post("/api/session/end", session), 204);
    // An ended session cannot be revived: the cookie fails here, and the call that would keep it
    // alive fails as well. The bearer token works on, since it does not depend on a session.
    EXPECT_EQ(getWith("/api/operator/status", session), 401);
    EXPECT_EQ(post("/api/session/alive", session), 401);
    EXPECT_EQ(getWith("/api/operator/status", {{"Authorization", bearer()}}), 200);

    // Idle: kept alive by an action, then over; its event stream ends too.
    const std::string idle = login({{"Origin", origin()}, {"Authorization", bearer()}}, 201);
    const httplib::Headers idleSession = {{"Cookie", idle}};
    // The numbers matter: 1.2 s is below the idle time of 2 s, but both pauses together, 2.4 s,
    // are above it. The session is therefore still good after the second one only because the
    // action in between started the time anew.
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(post("/api/session/alive", idleSession), 204);
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(getWith("/api/operator/status", idleSession), 200) << "the action counted";
    const auto start = std::chrono::steady_clock::now();
    // Runs until the server ends the stream. The receiver gives up after 20 s, so a stream that
    // kept sending would make the next check fail instead of hanging.
    client().Get("/api/operator/events", idleSession, [&](const char*, size_t) {
        return std::chrono::steady_clock::now() - start < 20s;
    });
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "the stream outlived the session";
    EXPECT_EQ(getWith("/api/operator/status", idleSession), 401);
}

// An image is served while a record names it: an erase in another process
// takes it off at once, though the file may still be there.
TEST_F(OperatorSessionTest, ASnapshotIsServedWhileItsRecordIsKept) {
    // The file stays in place for the whole case; what changes is the answer of snapshotKept, so
    // the 404 at the end comes from that alone.
    std::ofstream(folder_ / "record-1.png") << "\x89PNG-like";
    const httplib::Headers token = {{"Authorization", bearer()}};
    keep("record-1.png", true);
    EXPECT_EQ(getWith("/snapshots/record-1.png", token), 200);
    keep("record-1.png", false);
    EXPECT_EQ(getWith("/snapshots/record-1.png", token), 404);
}

TEST(OperatorSessions, FindsItsCookieAmongOthersAndEndsTheLongestIdleWhenFull) {
    struct Case {
        const char* header;
        const char* id;
    };
    // The name has to match as a whole: one case puts a letter in front of it, another adds to its
    // end. A missing cookie and one without a value both give the empty id.
    const Case cases[] = {
        {"thermal_operator=abc", "abc"},
        {"theme=dark; thermal_operator=abc; lang=en", "abc"},
        {"xthermal_operator=abc", ""},
        {"thermal_operator_old=abc", ""},
        {"", ""},
        {"thermal_operator=", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(OperatorSessions::idIn(c.header), c.id) << c.header;

    OperatorSessions sessions(60s);
    const auto start = OperatorSessions::Clock::now();
    std::vector<std::string> ids;
    // Opened one second apart, so their order by idle time is clear. The times are passed in, so
    // the case covers a minute and a half without waiting.
    for (size_t i = 0; i < OperatorSessions::kMaxSessions; ++i)
        ids.push_back(sessions.open(start + std::chrono::seconds(i)));
    EXPECT_TRUE(sessions.touch(ids[0], start + 30s)) << "the first is now the newest";
    // The table is full, so this one takes a place. The first session was used at 30 s, which
    // leaves the second, last used at 1 s, as the longest idle.
    const std::string more = sessions.open(start + 31s);
    EXPECT_TRUE(sessions.live(ids[0], start + 31s));
    EXPECT_FALSE(sessions.live(ids[1], start + 31s)) << "the longest idle made room";
    EXPECT_TRUE(sessions.live(more, start + 31s));
    // Opened at 31 s with an idle time of 60 s, so it is over at exactly 91 s.
    EXPECT_FALSE(sessions.live(more, start + 91s)) << "idle for the whole time";
}
