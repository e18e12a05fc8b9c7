// thermal-screen as its users run it: a child process on the simulation,
// judged by its exit status, its messages, its JSON summary and its PNGs.
#include <cairo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr auto kChildTimeout = std::chrono::seconds(60);

struct Outcome {
    int exitCode = -1;  // -1: killed or ended by a signal
    std::string out;
    std::string err;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs thermal-screen in folder with args; kills it after kChildTimeout.
Outcome runScreen(const fs::path& folder, std::vector<std::string> args) {
    const fs::path out = folder / "stdout.txt", err = folder / "stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (outFd < 0 || errFd < 0 || chdir(folder.c_str()) != 0) _exit(126);
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(THERMAL_SCREEN_BINARY)};
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(THERMAL_SCREEN_BINARY, argv.data());
        _exit(127);
    }
    Outcome outcome;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kChildTimeout;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    outcome.out = readFile(out);
    outcome.err = readFile(err);
    return outcome;
}

fs::path freshFolder(const std::string& name) {
    const fs::path folder =
        fs::temp_directory_path() / ("thermal-screen-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// The SDK starts its first flat-field correction on the first report of
// nobody when its 32-bit millisecond clock (CLOCK_MONOTONIC) reads more
// than 60 s; on a machine booted a minute ago it cannot yet.
bool sdkCanCorrectAtOnce() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto ms = static_cast<uint32_t>(now.tv_sec * 1000ull + now.tv_nsec / 1000000);
    return ms > 65000;
}

// ---- The scripted run -------------------------------------------------------

class ScriptedRun : public ::testing::Test {
protected:
    static constexpr int kVisitors = 3;

    static void SetUpTestSuite() {
        folder_ = freshFolder("run");
        canCorrect_ = sdkCanCorrectAtOnce();
        outcome_ = runScreen(folder_, {"--visitors", std::to_string(kVisitors), "--snapshots",
                                       (folder_ / "snapshots").string(), "--summary",
                                       (folder_ / "summary.json").string()});
        if (outcome_.exitCode == 0) summary_ = json::parse(readFile(folder_ / "summary.json"));
    }
    static void TearDownTestSuite() { fs::remove_all(folder_); }

    void SetUp() override { ASSERT_EQ(outcome_.exitCode, 0) << outcome_.err << outcome_.out; }

    static fs::path folder_;
    static bool canCorrect_;
    static Outcome outcome_;
    static json summary_;
};

fs::path ScriptedRun::folder_;
bool ScriptedRun::canCorrect_ = false;
Outcome ScriptedRun::outcome_;
json ScriptedRun::summary_;

TEST_F(ScriptedRun, MeasuresEveryVisitorOnceInRangeAndFindsTheFever) {
    const json& readings = summary_["readings"];
    ASSERT_EQ(readings.size(), static_cast<size_t>(kVisitors)) << outcome_.out;
    std::set<int> visitors;
    for (const json& r : readings) {
        const int visitor = r["visitor"];
        SCOPED_TRACE("visitor " + std::to_string(visitor));
        EXPECT_TRUE(visitors.insert(visitor).second) << "measured twice";
        EXPECT_GE(r["distance"].get<double>(), 0.0);
        EXPECT_LE(r["distance"].get<double>(), summary_["rangeMm"].get<double>());
        EXPECT_EQ(r["level"], visitor == summary_["feverVisitor"] ? 1 : 0)
            << "body " << r["bodyTemperature"];
    }
    EXPECT_EQ(visitors, (std::set<int>{1, 2, 3}));
    EXPECT_NE(outcome_.out.find("3 visitors measured, 1 with fever"), std::string::npos)
        << outcome_.out;
}

TEST_F(ScriptedRun, CorrectsTheCameraOnlyWhileNobodyIsInRange) {
    const json& corrections = summary_["corrections"];
    ASSERT_TRUE(summary_["correctionsObserved"].get<bool>());
    for (const json& c : corrections) {
        EXPECT_FALSE(c["inRange"].get<bool>()) << "correction at " << c["time"] << " s";
        EXPECT_FALSE(c["personPresent"].get<bool>()) << "correction at " << c["time"] << " s";
    }
    if (canCorrect_)
        EXPECT_FALSE(corrections.empty()) << outcome_.out;
    else
        std::cout << "machine booted less than a minute ago: no correction was due\n";
}

// PNG signature, then the IHDR chunk: length, "IHDR", width, height (big-endian).
void expectPngOfSize(const std::string& bytes, int width, int height) {
    ASSERT_GE(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    const auto be32 = [&](size_t at) {
        return static_cast<int>(uint32_t(uint8_t(bytes[at])) << 24 |
                                uint32_t(uint8_t(bytes[at + 1])) << 16 |
                                uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]));
    };
    EXPECT_EQ(be32(16), width);
    EXPECT_EQ(be32(20), height);
}

class Picture {
public:
    explicit Picture(const std::string& path)
        : m_surface(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Picture() { cairo_surface_destroy(m_surface); }
    bool ok() const { return cairo_surface_status(m_surface) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(m_surface); }
    int height() const { return cairo_image_surface_get_height(m_surface); }
    // 0xRRGGBB of pixel (x, y).
    uint32_t rgb(int x, int y) const {
        const unsigned char* row =
            cairo_image_surface_get_data(m_surface) + y * cairo_image_surface_get_stride(m_surface);
        return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFFu;
    }

private:
    cairo_surface_t* m_surface;
};

TEST_F(ScriptedRun, SnapshotsShowTheScaledImageWithRectangleAndText) {
    const json& shot = summary_["snapshot"];
    const int width = shot["width"], height = shot["height"];
    const double scale = shot["gridScale"];
    EXPECT_GE(scale, 2.0) << "not scaled up";
    const json& colour = shot["rectColour"];
    const uint32_t rectRgb = colour[0].get<uint32_t>() << 16 | colour[1].get<uint32_t>() << 8 |
                             colour[2].get<uint32_t>();
    EXPECT_EQ(summary_["snapshotsWritten"], kVisitors);
    for (const json& r : summary_["readings"]) {
        const std::string path = (folder_ / r["snapshot"].get<std::string>()).string();
        SCOPED_TRACE(path);
        EXPECT_NE(path.find("reading-0" + std::to_string(r["number"].get<int>()) + "-visitor" +
                            std::to_string(r["visitor"].get<int>()) + ".png"),
                  std::string::npos);
        expectPngOfSize(readFile(path), width, height);

        const Picture picture(path);
        ASSERT_TRUE(picture.ok());
        const json& rect = r["rect"];
        const int x = int(rect["x"].get<int>() * scale), y = int(rect["y"].get<int>() * scale);
        const int w = int(rect["width"].get<int>() * scale),
                  h = int(rect["height"].get<int>() * scale);
        EXPECT_EQ(picture.rgb(x, y + h / 2), rectRgb) << "left edge";
        EXPECT_EQ(picture.rgb(x + w - 1, y + h / 2), rectRgb) << "right edge";
        EXPECT_EQ(picture.rgb(x + w / 2, y), rectRgb) << "top edge";

        // The text below the image: light glyph pixels on the dark band.
        int light = 0;
        for (int py = height * 9 / 10; py < height; ++py)
            for (int px = 0; px < width / 2; ++px) light += (picture.rgb(px, py) & 0xFF) > 0xC0;
        EXPECT_GT(light, 100) << "no text drawn";
    }
}

// ---- Bad input ----------------------------------------------------------------

struct BadInput {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string message;  // must appear in the one line on standard error
};

void PrintTo(const BadInput& input, std::ostream* os) { *os << input.name; }

class BadInputTest : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputTest, EndsWithOneLineNamingTheProblem) {
    const fs::path folder = freshFolder(GetParam().name);
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {"--snapshots", (folder / "snapshots").string(), "--duration", "1"});
    const Outcome outcome = runScreen(folder, args);
    fs::remove_all(folder);
    EXPECT_EQ(outcome.exitCode, GetParam().exitCode) << outcome.err << outcome.out;
    EXPECT_NE(outcome.err.find(GetParam().message), std::string::npos) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputTest,
    ::testing::Values(BadInput{"UnknownOption", {"--bogus"}, 2, "unknown option '--bogus'"},
                      BadInput{"BadNumber", {"--alert", "hot"}, 2, "'hot' for --alert"},
                      BadInput{"MissingCameraLibrary",
                               {"--camera-lib", "/nonexistent.so"},
                               1,
                               "camera library '/nonexistent.so'"},
                      BadInput{
                          "NotTheSdk", {"--sdk-lib", MAGSIM_LIBRARY}, 1, "is not the Thermal SDK"},
                      BadInput{"MissingModuleDevice",
                               {"--port", "/dev/nonexistent"},
                               1,
                               "cannot open the module device '/dev/nonexistent'"},
                      BadInput{"MissingFirmware",
                               {"--update", "/nonexistent.bin"},
                               1,
                               "firmware image '/nonexistent.bin'"},
                      BadInput{"BadServePort",
                               {"--serve", "localhost:http"},
                               2,
                               "'http' for --serve"},
                      BadInput{"ShortServeToken",
                               {"--serve", "0", "--serve-token", "short"},
                               2,
                               "--serve-token needs 8 to 256 printable characters"},
                      BadInput{"TokenWithoutServe",
                               {"--serve-token", "long-enough-token"},
                               2,
                               "--serve-token needs --serve"},
                      BadInput{"ForeignServeAddress",
                               {"--serve", "192.0.2.1:8080"},
                               1,
                               "cannot serve on 192.0.2.1:8080"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

}  // namespace
