// The kiosk screen's server at the HTTP level, in process: the SDK on the
// simulation (the stand-in camera's frames at 25 per second, the module
// emulator), the live feed, and the server on a free port; a thread plays
// the main thread that carries out the operator's requests.
#include <ModuleEmulator.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "FrameStore.h"
#include "OperatorDesk.h"
#include "SdkLibrary.h"
#include "Units.h"
#include "WebServer.h"

namespace {

using namespace screen;
using namespace std::chrono_literals;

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

class WebServerTest : public ::testing::Test {
protected:
    static constexpr auto kWindow = 3s;

    void SetUp() override {
        libs_ = loadLibraries("", "", true);
        const SdkApi& sdk = libs_.sdk;
        ASSERT_TRUE(emulator_.start());
        sdk.SetNewIRFrameDelegate(&FrameStore::onFrame);
        sdk.SetModulePort(emulator_.devicePath().c_str());
        ASSERT_TRUE(sdk.Start());
        desk_ = std::make_unique<OperatorDesk>(sdk, Options{}, console_);
        server_ = std::make_unique<WebServer>(
            WebServer::Content{feed_, events_, status_, controls_, "/nonexistent", kToken, {}});
        port_ = server_->start("127.0.0.1", 0);
        feed_.start();
        mainThread_ = std::thread([this] {
            while (running_) {
                for (const Control control : controls_.take()) desk_->run(control);
                std::this_thread::sleep_for(10ms);
            }
        });
    }

    void TearDown() override {
        running_ = false;
        if (mainThread_.joinable()) mainThread_.join();
        feed_.stop();
        events_.close();
        if (server_) server_->stop();
        libs_.sdk.Stop();
    }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(10, 0);
        return c;
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    int post(const std::string& path, const httplib::Headers& headers) const {
        const auto answer = client().Post(path.c_str(), headers, "", "text/plain");
        return answer ? answer->status : -1;
    }

    uint64_t sdkFrames() const {
        Frame frame;
        return FrameStore::instance().latest(frame) ? frame.sequence : 0;
    }

    // Frames of `clients` image streams read at once for kWindow, and the
    // frames the SDK delivered meanwhile.
    struct Rates {
        std::vector<long> clients;
        uint64_t sdk = 0;
    };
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

    LoadedLibraries libs_;
    sim::ModuleEmulator emulator_;
    Console console_;
    LiveFeed feed_;
    EventLog events_;
    StatusBoard status_;
    ControlQueue controls_;
    std::unique_ptr<OperatorDesk> desk_;
    std::unique_ptr<WebServer> server_;
    int port_ = 0;
    std::atomic<bool> running_{true};
    std::thread mainThread_;
};

struct RefusedControl {
    const char* name;
    httplib::Headers headers;  // "<origin>" in Origin is replaced by the page's origin
    int status;
};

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
    const int motor = emulator_.motorPosition();
    for (const RefusedControl& refused : cases) {
        httplib::Headers headers = refused.headers;
        for (auto& [name, value] : headers)
            if (value == "<origin>") value = origin();
        EXPECT_EQ(post("/api/control/rotate-up", headers), refused.status) << refused.name;
    }
    std::this_thread::sleep_for(300ms);  // the main thread would have run them
    EXPECT_EQ(emulator_.motorPosition(), motor);
}

TEST_F(WebServerTest, AcceptedControlsReachTheSdk) {
    const httplib::Headers headers = {{"Origin", origin()},
                                      {"Authorization", std::string("Bearer ") + kToken}};
    const auto waitUntil = [](const std::function<bool()>& done) {
        for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(20ms);
        return done();
    };
    const int motor = emulator_.motorPosition();
    EXPECT_EQ(post("/api/control/rotate-up", headers), 202);
    EXPECT_TRUE(waitUntil([&] {
        return emulator_.motorPosition() == motor + OperatorDesk::kRotateStep;
    })) << emulator_.motorPosition();
    EXPECT_EQ(post("/api/control/rotate-down", headers), 202);
    EXPECT_TRUE(waitUntil([&] { return emulator_.motorPosition() == motor; }));

    const int corrections = libs_.scene.magsim_ffc_count();
    EXPECT_EQ(post("/api/control/ffc", headers), 202);
    EXPECT_TRUE(waitUntil([&] { return libs_.scene.magsim_ffc_count() > corrections; }));

    // Sec-Fetch-Site from the page itself is fine too.
    httplib::Headers fromPage = headers;
    fromPage.emplace("Sec-Fetch-Site", "same-origin");
    EXPECT_EQ(post("/api/control/unit", fromPage), 202);
    EXPECT_TRUE(waitUntil([&] {
        TemperatureResult reading{};
        libs_.sdk.ReadTemperatureAtPoint(80, 60, &reading);
        return reading.unitMode == kFahrenheit;
    }));
}

// One request on a fresh connection, as raw bytes; the status of the answer.
int rawStatus(int port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    const timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char answer[64] = {};
    const ssize_t n = recv(fd, answer, sizeof answer - 1, 0);
    close(fd);
    int status = -1;
    if (n > 12) std::sscanf(answer, "HTTP/1.1 %d", &status);
    return status;
}

TEST_F(WebServerTest, UnknownPathsAreNotFoundAndBadRequestsRefused) {
    const std::string host = "Host: 127.0.0.1\r\n";
    const std::string authorized = host + "Authorization: Bearer " + kToken +
                                   "\r\nOrigin: " + origin() + "\r\nContent-Length: 0\r\n";
    std::string manyHeaders;
    for (int i = 0; i < 100; ++i)
        manyHeaders += "X-Filler-" + std::to_string(i) + ": " + std::string(100, 'x') + "\r\n";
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
        {"missing snapshot", "GET /snapshots/reading-99-visitor1.png HTTP/1.1\r\n" + host + "\r\n",
         404},
        {"garbage", "HELLO\r\n\r\n", 400},
        {"long target", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 400},
        {"long header",
         "GET / HTTP/1.1\r\n" + host + "X-Long: " + std::string(9000, 'a') + "\r\n\r\n", 400},
        {"many headers", "GET / HTTP/1.1\r\n" + host + manyHeaders + "\r\n", 400},
        {"bad length", "POST /api/control/ffc HTTP/1.1\r\n" + host + "Content-Length: ten\r\n\r\n",
         400},
        {"large body",
         "POST /api/control/ffc HTTP/1.1\r\n" + host + "Content-Length: 5000\r\n\r\n" +
             std::string(5000, 'a'),
         400},
    };
    for (const auto& request : cases)
        EXPECT_EQ(rawStatus(port_, request.request), request.status) << request.name;
    EXPECT_EQ(rawStatus(port_, "GET / HTTP/1.1\r\n" + host + "\r\n"), 200);
    EXPECT_EQ(rawStatus(port_, "GET /api/status HTTP/1.1\r\n" + host + "\r\n"), 200);
}

TEST_F(WebServerTest, EventsResumeAfterTheLastOneSeen) {
    for (const char* subject : {"one", "two", "three"}) events_.onLine(1.0, subject, "said", "");
    const auto firstEvent = [&](const char* lastSeen) {
        std::string text;
        client().Get("/api/events", {{"Last-Event-ID", lastSeen}},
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
    const Rates before = readStreams(1);

    // Connects with a tiny receive window, asks for the stream, never reads.
    const int stalled = socket(AF_INET, SOCK_STREAM, 0);
    const int window = 4096;
    setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET /stream.mjpeg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    send(stalled, request.data(), request.size(), MSG_NOSIGNAL);

    const Rates during = readStreams(1);
    // Loose bounds (a loaded machine): a stall would show as a collapse.
    EXPECT_GE(during.sdk, before.sdk * 7 / 10) << before.sdk;
    EXPECT_GE(during.clients[0], static_cast<long>(during.sdk * 7 / 10)) << during.sdk;

    // By now the server gave up on it: reading now gets what was buffered,
    // then the end, not an endless stream.
    std::this_thread::sleep_for(std::chrono::seconds(WebServer::kWriteTimeoutS + 2));
    const timeval timeout{5, 0};
    setsockopt(stalled, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    size_t buffered = 0;
    char chunk[65536];
    ssize_t n = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline &&
           (n = recv(stalled, chunk, sizeof chunk, 0)) > 0)
        buffered += static_cast<size_t>(n);
    close(stalled);
    EXPECT_EQ(n, 0) << "still sending after " << buffered << " bytes";
    EXPECT_LT(buffered, 4u << 20);
}

TEST_F(WebServerTest, TwentyClientsAtOnceEachGetTheFrames) {
    std::atomic<bool> polling{true};
    std::atomic<int> statusFailures{0};
    std::thread poller([&] {
        while (polling) {
            const auto answer = client().Get("/api/status");
            if (!answer || answer->status != 200) ++statusFailures;
            std::this_thread::sleep_for(100ms);
        }
    });
    const Rates rates = readStreams(20);
    polling = false;
    poller.join();
    EXPECT_GE(rates.sdk, 25u);  // a second's worth at least, on any machine
    for (size_t i = 0; i < rates.clients.size(); ++i)
        EXPECT_GE(rates.clients[i], static_cast<long>(rates.sdk / 2)) << "client " << i;
    EXPECT_EQ(statusFailures, 0);
}

}  // namespace
