// thermal-screen as its users run it: a child process on the simulation,
// judged by its exit status, its messages, its JSON summary and its PNGs.
#include <cairo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Wall-clock limit for one child. A run that overstays it is killed by a signal and keeps the exit
// code -1, so a hang fails the case's exit code check instead of stopping the suite.
constexpr auto kChildTimeout = std::chrono::seconds(60);

struct Outcome {
    int exitCode = -1;  // -1: killed or ended by a signal
    std::string out;
    std::string err;
};

// A file that cannot be opened gives an empty string, not an error. readScriptedRun builds on
// that: a missing run.json reaches the JSON parser as empty text, which it discards.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// How the child's standard output and error are connected.
enum class Output {
    Files,    // each to its file
    Journal,  // both to one file that JOURNAL_STREAM names, as systemd
              // connects a service to the journal
};

// Runs thermal-screen in folder with args; kills it after kChildTimeout.
Outcome runScreen(const fs::path& folder, std::vector<std::string> args,
                  Output output = Output::Files) {
    // Files rather than pipes take the output: a pipe's buffer could fill and block the child,
    // since the parent reads nothing until the child has ended.
    const fs::path out = folder / "stdout.txt", err = folder / "stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Exit codes 126 and 127 mark a failed set-up and a failed execv, apart from the 0, 1 and
        // 2 the cases expect of the program. _exit skips the exit handlers and stdio buffers that
        // the fork copied from the test process, which would otherwise run or print twice.
        if (outFd < 0 || errFd < 0 || chdir(folder.c_str()) != 0) _exit(126);
        dup2(outFd, STDOUT_FILENO);
        // In Journal mode both streams share one open file and its offset, so neither overwrites
        // the other. stderr.txt then stays empty, and the program's error messages have to be
        // looked for in Outcome::out.
        dup2(output == Output::Journal ? outFd : errFd, STDERR_FILENO);
        // JOURNAL_STREAM holds the device and inode numbers of the stream, as in 66306:1234.
        // Taking them from fstat on the very file behind standard output lets a program that
        // compares the two find a match.
        struct stat stream {};
        if (output == Output::Journal && fstat(outFd, &stream) == 0)
            setenv("JOURNAL_STREAM",
                   (std::to_string(stream.st_dev) + ":" + std::to_string(stream.st_ino)).c_str(),
                   1);
        std::vector<char*> argv{const_cast<char*>(THERMAL_SCREEN_BINARY)};
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(THERMAL_SCREEN_BINARY, argv.data());
        _exit(127);
    }
    Outcome outcome;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kChildTimeout;
    // With WNOHANG waitpid returns 0 while the child runs, so the loop can watch the deadline
    // between naps of 50 ms. Once the child has ended, the same call reaps it and fills status.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // SIGKILL cannot be caught, so the blocking waitpid after it can be relied on to
            // return. It reaps the child and stores a status for which WIFEXITED is false, leaving
            // exitCode at -1.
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

// The process id keeps tests that run at the same time in separate processes out of each other's
// folders. Within one process the same name gives the same path, emptied again. Removing the
// folder in the end is left to the caller.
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
    // The cast wraps as a 32-bit clock does, after 4294967296 ms or about 49.7 days: 30 s past the
    // wrap it reads 30000 and the answer is false, however long the machine has run. The limit of
    // 65000 leaves 5 s above the SDK's 60 s.
    const auto ms = static_cast<uint32_t>(now.tv_sec * 1000ull + now.tv_nsec / 1000000);
    return ms > 65000;
}

// ---- The scripted run -------------------------------------------------------

// The scripted visitors played once, with their summary and snapshots in
// folder and the run beside them in run.json: its exit code, and whether
// the SDK could correct the camera at once when it started.
constexpr int kScriptedVisitors = 3;

struct ScriptedOutcome {
    Outcome outcome;
    bool canCorrect = false;
};

ScriptedOutcome playScriptedRun(const fs::path& folder) {
    ScriptedOutcome run;
    // Asked before the run: afterwards the clock has moved on by the run's length, and a run that
    // began at 55 s could be credited with a correction that was not yet possible at its start.
    run.canCorrect = sdkCanCorrectAtOnce();
    run.outcome = runScreen(folder, {"--visitors", std::to_string(kScriptedVisitors),
                                     "--snapshots", (folder / "snapshots").string(), "--summary",
                                     (folder / "summary.json").string()});
    // Written after the child has ended, so the presence of run.json means that the run's other
    // files are as complete as they will get.
    std::ofstream(folder / "run.json")
        << json{{"exitCode", run.outcome.exitCode}, {"canCorrect", run.canCorrect}};
    return run;
}

// What playScriptedRun left in folder; exit code -1 when it left nothing.
ScriptedOutcome readScriptedRun(const fs::path& folder) {
    ScriptedOutcome run;
    // The last argument turns parse exceptions off, and missing or broken text comes back as a
    // discarded value. The default exit code of -1 then fails the ScriptedRun cases in SetUp.
    const json recorded = json::parse(readFile(folder / "run.json"), nullptr, false);
    if (recorded.is_discarded()) return run;
    run.outcome.exitCode = recorded["exitCode"];
    run.canCorrect = recorded["canCorrect"];
    run.outcome.out = readFile(folder / "stdout.txt");
    run.outcome.err = readFile(folder / "stderr.txt");
    return run;
}

// THERMAL_SCRIPTED_RUN: the folder of a run shared by the cases that only
// read it (CTest's fixture ScriptedRun plays it first); unset, each process
// plays its own.
const char* sharedScriptedRun() { return std::getenv("THERMAL_SCRIPTED_RUN"); }

// The fixture's set-up: plays the shared run; its cases judge it.
TEST(ScriptedRunRecording, PlaysTheScriptedVisitors) {
    if (!sharedScriptedRun()) GTEST_SKIP() << "THERMAL_SCRIPTED_RUN names no folder";
    const fs::path folder = sharedScriptedRun();
    // An older recording goes first, so that a play that fails cannot be judged by the files of an
    // earlier one.
    fs::remove_all(folder);
    fs::create_directories(folder);
    playScriptedRun(folder);
}

// One run serves the whole suite: SetUpTestSuite plays or reads it once into the static members,
// and the cases only read them. A case that changed the folder or the members would change what
// later cases see, and with a shared run what other processes see.
class ScriptedRun : public ::testing::Test {
protected:
    static constexpr int kVisitors = kScriptedVisitors;

    static void SetUpTestSuite() {
        m_shared = sharedScriptedRun() != nullptr;
        m_folder = m_shared ? fs::path(sharedScriptedRun()) : freshFolder("run");
        const ScriptedOutcome run = m_shared ? readScriptedRun(m_folder) : playScriptedRun(m_folder);
        m_outcome = run.outcome;
        m_canCorrect = run.canCorrect;
        // A failed run may have left no summary, and parsing empty text would throw here.
        // m_summary then stays null, and the assertion in SetUp stops each case before its body
        // reads it.
        if (m_outcome.exitCode == 0) m_summary = json::parse(readFile(m_folder / "summary.json"));
    }
    static void TearDownTestSuite() {
        // A shared folder stays, since cases in other processes may still have to read it.
        if (!m_shared) fs::remove_all(m_folder);
    }

    void SetUp() override { ASSERT_EQ(m_outcome.exitCode, 0) << m_outcome.err << m_outcome.out; }

    static fs::path m_folder;
    static bool m_shared;
    static bool m_canCorrect;
    static Outcome m_outcome;
    static json m_summary;
};

fs::path ScriptedRun::m_folder;
bool ScriptedRun::m_shared = false;
bool ScriptedRun::m_canCorrect = false;
Outcome ScriptedRun::m_outcome;
json ScriptedRun::m_summary;

// Walks the screenings in order: persons must count up from 1 without a gap or a repeat, and the
// times must rise strictly from above 0. Which visitor is the elevated one comes from the summary,
// and the other verdicts have to be normal.
TEST_F(ScriptedRun, ScreensEveryVisitorOnceAtTheInnerCanthiAndFindsTheElevatedOne) {
    const json& screenings = m_summary["screenings"];
    ASSERT_EQ(screenings.size(), static_cast<size_t>(kVisitors)) << m_outcome.out;
    int person = 0;
    double before = 0.0;
    for (const json& s : screenings) {
        SCOPED_TRACE(s.dump());
        EXPECT_EQ(s["person"], ++person);
        const bool elevated = person == m_summary["elevatedVisitor"];
        EXPECT_EQ(s["verdict"], elevated ? "elevated" : "normal");
        EXPECT_EQ(s["site"], "inner canthi");
        EXPECT_EQ(s["rule"], "absolute");
        EXPECT_EQ(s["reference"], "ok");
        EXPECT_EQ(s["threshold_c"], 37.34);
        // The estimate must be the site's reading plus 1.30. Two values each rounded to hundredths
        // may be off by 0.005 apiece, 0.01 together, and the last 0.001 absorbs binary rounding. A
        // site of 35.60 thus needs an estimate near 36.90.
        EXPECT_NEAR(s["estimate_c"].get<double>(), s["site_c"].get<double>() + 1.30, 0.011);
        EXPECT_LT(std::abs(s["reference_deviation_c"].get<double>()), 1.0);
        EXPECT_FALSE(s["reason"].get<std::string>().empty());
        EXPECT_GT(s["at_s"].get<double>(), before);
        before = s["at_s"];
    }
    EXPECT_EQ(m_summary["elevated"], 1);
    EXPECT_NE(m_outcome.out.find("3 screenings (2 normal, 1 elevated, 0 low, 0 retry)"),
              std::string::npos)
        << m_outcome.out;
    EXPECT_NE(m_outcome.out.find("-> Elevated skin temperature: please see the staff for a "
                                 "confirming measurement"),
              std::string::npos)
        << m_outcome.out;
    EXPECT_EQ(m_outcome.out.find("FEVER"), std::string::npos) << m_outcome.out;
}

TEST_F(ScriptedRun, ReadyWithinFiveSecondsAndTheClockStartsWithTheScreening) {
    // Only this pattern admits a minus sign: the start may be stamped a hair before zero, within
    // 0.05 s, while ready must come at zero or later. The blanks allow for a padded stamp such as
    // [  0.0s].
    const std::regex started(R"(\[ *(-?[0-9.]+)s\] screening +started)");
    const std::regex ready(R"(\[ *([0-9.]+)s\] kiosk +ready +reference ok)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(m_outcome.out, match, started)) << m_outcome.out;
    EXPECT_LT(std::abs(std::stod(match[1])), 0.05);
    ASSERT_TRUE(std::regex_search(m_outcome.out, match, ready)) << m_outcome.out;
    EXPECT_LE(std::stod(match[1]), 5.0);
}

TEST_F(ScriptedRun, CorrectsTheCameraOnlyWhileNobodyIsInRange) {
    const json& corrections = m_summary["corrections"];
    // Without this the loop could pass on an empty list that meant only that corrections were not
    // watched.
    ASSERT_TRUE(m_summary["correctionsObserved"].get<bool>());
    for (const json& c : corrections) {
        EXPECT_FALSE(c["inRange"].get<bool>()) << "correction at " << c["time"] << " s";
        EXPECT_FALSE(c["personPresent"].get<bool>()) << "correction at " << c["time"] << " s";
    }
    // The loop's rule holds on any machine, but at least one correction is demanded only where the
    // SDK's clock was far enough along when the run started.
    if (m_canCorrect)
        EXPECT_FALSE(corrections.empty()) << m_outcome.out;
    else
        std::cout << "machine booted less than a minute ago: no correction was due\n";
}

// PNG signature, then the IHDR chunk: length, "IHDR", width, height (big-endian).
void expectPngOfSize(const std::string& bytes, int width, int height) {
    // 24 bytes reach to the end of the height: 8 of signature, 4 of length, 4 of IHDR, 4 of width
    // and 4 of height. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_GE(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    const auto be32 = [&](size_t at) {
        // Each byte passes through uint8_t because char may be signed, and 0x80 would otherwise
        // spread its sign over the higher bytes. The bytes 00 00 02 80 give 2 * 256 + 128 = 640.
        return static_cast<int>(uint32_t(uint8_t(bytes[at])) << 24 |
                                uint32_t(uint8_t(bytes[at + 1])) << 16 |
                                uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]));
    };
    EXPECT_EQ(be32(16), width);
    EXPECT_EQ(be32(20), height);
}

// Owns one cairo surface from construction to destruction. For a file it cannot read, cairo
// returns a surface in an error state, not null, so ok() must be asked before rgb() touches the
// pixels. rgb() does not check its coordinates: they must lie inside width() and height().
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
        // The stride counts bytes and may be more than four times the width, so the row is found
        // on the byte pointer before it is read as 32-bit pixels. The mask drops the top byte,
        // which is alpha or unused.
        const unsigned char* row =
            cairo_image_surface_get_data(m_surface) + y * cairo_image_surface_get_stride(m_surface);
        return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFFu;
    }

private:
    cairo_surface_t* m_surface;
};

uint32_t rgbOf(const json& colour) {
    // The JSON colour is an array of red, green and blue: [255, 128, 0] gives 0xFF8000, the form
    // that Picture::rgb returns, so the two compare directly.
    return colour[0].get<uint32_t>() << 16 | colour[1].get<uint32_t>() << 8 |
           colour[2].get<uint32_t>();
}

TEST_F(ScriptedRun, SnapshotsShowTheFaceAndItsInnerCanthiInTheVerdictsColour) {
    const json& shot = m_summary["snapshot"];
    const int width = shot["width"], height = shot["height"];
    const double scale = shot["gridScale"];
    EXPECT_GE(scale, 2.0) << "not scaled up";
    const json& colours = shot["markColours"];
    // Were the two colours equal, the pixel checks below could not tell an elevated mark from a
    // normal one.
    EXPECT_NE(rgbOf(colours["elevated"]), rgbOf(colours["normal"])) << "green for a high reading";
    EXPECT_EQ(m_summary["snapshotsWritten"], kVisitors);
    int number = 0;
    for (const json& s : m_summary["screenings"]) {
        // The join keeps an absolute snapshot path as it is and takes a relative one from
        // m_folder, which was the child's working folder.
        const std::string path = (m_folder / s["snapshot"].get<std::string>()).string();
        SCOPED_TRACE(path);
        // Named after its record: the run's records are the database's first.
        EXPECT_NE(path.find("record-" + std::to_string(++number) + ".png"), std::string::npos);
        expectPngOfSize(readFile(path), width, height);

        const Picture picture(path);
        ASSERT_TRUE(picture.ok());
        const uint32_t mark = rgbOf(colours[s["verdict"].get<std::string>()]);
        const json& face = s["face"];
        // The face is given in grid cells and scaled to picture pixels: x = 40 at a scale of 4
        // becomes 160. The checks sample the middle of the box's left, right and top sides, where
        // the outline has to run; x + w - 1 is the last column inside it.
        const int x = int(face["x"].get<int>() * scale), y = int(face["y"].get<int>() * scale);
        const int w = int(face["width"].get<int>() * scale),
                  h = int(face["height"].get<int>() * scale);
        EXPECT_EQ(picture.rgb(x, y + h / 2), mark) << "left edge";
        EXPECT_EQ(picture.rgb(x + w - 1, y + h / 2), mark) << "right edge";
        EXPECT_EQ(picture.rgb(x + w / 2, y), mark) << "top edge";
        for (const json& site : s["sites"]) {
            // Half a cell is added to hit the centre of the scaled cell: 40 at a scale of 4 gives
            // 162, not the left edge 160. The check looks 4 pixels to the right of that centre, so
            // the mark has to reach that far.
            const int cx = int((site["x"].get<int>() + 0.5) * scale);
            const int cy = int((site["y"].get<int>() + 0.5) * scale);
            EXPECT_EQ(picture.rgb(cx + 4, cy), mark) << "canthus mark";
        }

        // The text below the image: light glyph pixels on the dark band.
        int light = 0;
        // Scans the left half of the lowest tenth: of 480 rows, those from 432 on. A pixel counts
        // as light when its blue byte exceeds 0xC0, or 192, so the dark band itself adds nothing
        // to the count.
        for (int py = height * 9 / 10; py < height; ++py)
            for (int px = 0; px < width / 2; ++px) light += (picture.rgb(px, py) & 0xFF) > 0xC0;
        EXPECT_GT(light, 100) << "no text drawn";
    }
}

// ---- Text from the module ------------------------------------------------------

// The lines of a text, without their line ends.
std::vector<std::string> linesOf(const std::string& text) {
    // getline removes the line feed but keeps a carriage return. A closing line feed adds no empty
    // last line, while empty lines between others stay: "a\n\nb\n" gives three lines.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Index of the first line matching pattern at or after from, or -1.
int findLine(const std::vector<std::string>& lines, const std::string& pattern, int from = 0) {
    // The pattern may match anywhere in a line unless it brings its own ^. Since a miss is -1, a
    // missed index plus 1 passed as from starts again at the first line; a from past the end gives
    // -1.
    const std::regex re(pattern);
    for (int i = from; i < static_cast<int>(lines.size()); ++i)
        if (std::regex_search(lines[i], re)) return i;
    return -1;
}

// The module emulator as its own process, answering with a given version,
// its EEPROM kept in a file.
class EmulatorProcess {
public:
    // Starts the emulator and waits until it has printed its device line or closed its output. A
    // failure on the way, of the pipe, the fork or the program, leaves device() empty, which the
    // caller has to check.
    EmulatorProcess(const std::string& version, const std::string& eepromFile) {
        int out[2];
        if (pipe(out) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            execl(TCM_EMULATOR_BINARY, TCM_EMULATOR_BINARY, "--firmware", version.c_str(),
                  "--eeprom", eepromFile.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent has to drop its copy of the write end. While that stayed open, fgets would
        // never see the end of the stream if the emulator stopped before its device line, and the
        // test would hang.
        close(out[1]);
        m_out = fdopen(out[0], "r");
        char line[256];
        while (m_out && std::fgets(line, sizeof line, m_out)) {
            const std::string text = line;
            if (text.rfind("device: ", 0) != 0) continue;
            // Cuts off the 8 characters of the prefix and the line feed. In "device: /dev/pts/3"
            // the last character has index 17, so 17 - 7 = 10 characters are taken: /dev/pts/3.
            m_device = text.substr(8, text.find_last_not_of('\n') - 7);
            break;
        }
    }
    ~EmulatorProcess() {
        if (m_pid > 0) {
            // The child is ended and reaped before the read end closes. Closing that first could
            // hit an emulator that is still writing with SIGPIPE.
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out) std::fclose(m_out);
    }
    const std::string& device() const { return m_device; }

private:
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
    std::string m_device;
};

// A stored preset of offsets 1, 2 and the serial, as the module's EEPROM
// holds it: "QOR", version 1, the offsets big-endian, the serial in 16
// bytes, the rest erased.
void writeEepromPreset(const fs::path& file, const std::string& serial) {
    // The explicit 12 is needed because the literal contains zero bytes, and a plain conversion
    // would stop at the first. It counts 3 letters, 1 version byte and two offsets of 4 bytes.
    std::string bytes("QOR\x01\0\0\0\x01\0\0\0\x02", 12);
    // The serial must have at most 16 bytes, or the unsigned subtraction would wrap round. The one
    // used below has 15 and gets 1 zero byte; with the 68 erased bytes the image comes to 12 + 16
    // + 68 = 96.
    bytes += serial + std::string(16 - serial.size(), '\0') + std::string(68, '\xff');
    std::ofstream(file, std::ios::binary) << bytes;
}

// A version text and a stored preset serial that carry a line end and
// terminal escapes: printed as they are they would clear the screen and
// forge a line. (--preset takes printable serials only.)
class ModuleText : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const fs::path folder = freshFolder("module-text");
        writeEepromPreset(folder / "eeprom.bin", "A\x1b[2J\rvisitor 9");
        // Has to live through runScreen, since its destructor ends the process that answers on the
        // device. If it names no device, the assertion below returns early and m_outcome keeps its
        // -1, which SetUp refuses as well.
        const EmulatorProcess module("1.0\x1b[2J\nvisitor 9    reading  pass",
                                     (folder / "eeprom.bin").string());
        ASSERT_FALSE(module.device().empty());
        m_outcome = runScreen(folder, {"--port", module.device(), "--duration", "1", "--snapshots",
                                       (folder / "snapshots").string()});
        fs::remove_all(folder);
        m_lines = linesOf(m_outcome.out);
    }
    void SetUp() override { ASSERT_EQ(m_outcome.exitCode, 0) << m_outcome.err << m_outcome.out; }

    static Outcome m_outcome;
    static std::vector<std::string> m_lines;
};

Outcome ModuleText::m_outcome;
std::vector<std::string> ModuleText::m_lines;

TEST_F(ModuleText, ApplicationLinesShowItEscaped) {
    const int firmware = findLine(m_lines, R"(module +firmware)");
    ASSERT_GE(firmware, 0) << m_outcome.out;
    // In the raw string the backslashes are ordinary characters, so the line has to spell out \x1b
    // and \x0a as text instead of carrying the bytes.
    EXPECT_NE(m_lines[firmware].find(R"(1.0\x1b[2J\x0avisitor 9    reading  pass)"),
              std::string::npos)
        << m_lines[firmware];
    const int preset = findLine(m_lines, "preset +stored");
    ASSERT_GE(preset, 0) << m_outcome.out;
    EXPECT_NE(m_lines[preset].find(R"(serial A\x1b[2J\x0dvisitor 9)"), std::string::npos)
        << m_lines[preset];
}

TEST_F(ModuleText, NoLineOfTheRunCarriesItRaw) {
    // A line feed cannot be searched for here, as it ends the ordinary lines too. One that got
    // through raw would show as a line beginning with visitor 9, which the next check rules out.
    EXPECT_EQ(m_outcome.out.find_first_of("\x1b\r"), std::string::npos) << m_outcome.out;
    EXPECT_EQ(findLine(m_lines, "^visitor 9"), -1) << m_outcome.out;
    // This text is a regular expression, so each expected backslash is doubled and the bracket
    // escaped. It holds the lines relayed from the SDK to the same escaping as the application's
    // own.
    EXPECT_GE(findLine(m_lines, R"(sdk +info +askVersion:1.0\\x1b\[2J\\x0avisitor 9)"), 0)
        << m_outcome.out;
}

TEST(ListPorts, ListsThisMachinesPortsAndEndsWithoutScreening) {
    const fs::path folder = freshFolder("list-ports");
    // The ports differ from machine to machine, so only the frame can be checked: the exit code, a
    // silent standard error, some text on standard output and no word of a screening.
    const Outcome outcome = runScreen(folder, {"--list-ports"});
    fs::remove_all(folder);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    ASSERT_FALSE(outcome.out.empty());
    EXPECT_EQ(outcome.out.find("screening"), std::string::npos) << outcome.out;
}

// ---- Device health ------------------------------------------------------------

TEST(DeviceHealth, LostAndBackLinesAndTheScreeningGoesOn) {
    const fs::path folder = freshFolder("unplug");
    const Outcome outcome = runScreen(
        folder, {"--unplug-at", "5", "--unplug-for", "3", "--snapshots",
                 (folder / "snapshots").string(), "--summary", (folder / "summary.json").string()});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err << outcome.out;
    const json summary = json::parse(readFile(folder / "summary.json"));
    fs::remove_all(folder);
    const std::vector<std::string> lines = linesOf(outcome.out);
    const int unplug = findLine(lines, R"(simulation +unplug)");
    // Blanks must stand directly before plug, so an unplug line cannot match this pattern.
    const int plug = findLine(lines, R"(simulation +plug )");
    ASSERT_GE(unplug, 0) << outcome.out;
    for (const char* device : {"module", "camera"}) {
        SCOPED_TRACE(device);
        // Each search starts from the hit before it, which fixes the order unplug, lost, back.
        // Comparing back with plug makes sure that no device is reported back before it was
        // plugged in again.
        const int lost = findLine(lines, std::string(device) + " +lost", unplug);
        const int back = findLine(lines, std::string(device) + " +back", lost + 1);
        EXPECT_GE(lost, 0) << outcome.out;
        EXPECT_GT(back, plug) << outcome.out;
        EXPECT_EQ(findLine(lines, std::string(device) + " +lost", lost + 1), -1) << "lost twice";
    }
    // The outage may send a visitor to retry and a later screening may measure them. Retries are
    // left out and the set drops repeats, so what counts is that persons 1, 2 and 3 each got a
    // reading.
    std::set<int> measured;
    for (const json& s : summary["screenings"])
        if (s["verdict"] != "retry") measured.insert(s["person"].get<int>());
    EXPECT_EQ(measured, (std::set<int>{1, 2, 3})) << outcome.out;
}

TEST(DeviceHealth, DeviceStillDownAtTheEndFailsTheRun) {
    const fs::path folder = freshFolder("unplugged-end");
    // The outage would last from second 1 to second 61, but the run is over at second 4, so both
    // devices are still down when it ends.
    const Outcome outcome =
        runScreen(folder, {"--unplug-at", "1", "--unplug-for", "60", "--duration", "4",
                           "--snapshots", (folder / "snapshots").string()});
    fs::remove_all(folder);
    EXPECT_EQ(outcome.exitCode, 1) << outcome.err << outcome.out;
    EXPECT_NE(outcome.err.find("the camera and the module are still down at the end of the run"),
              std::string::npos)
        << outcome.err;
}

// Under systemd every line carries its priority for the journal: the lost
// devices and the failure that ends the run are errors, the rest info.
TEST(DeviceHealth, InTheJournalLostDevicesAreErrorLines) {
    const fs::path folder = freshFolder("journal");
    const Outcome outcome = runScreen(
        folder, {"--unplug-at", "1", "--unplug-for", "60", "--duration", "4"}, Output::Journal);
    fs::remove_all(folder);
    EXPECT_EQ(outcome.exitCode, 1) << outcome.out;
    const std::vector<std::string> lines = linesOf(outcome.out);
    ASSERT_FALSE(lines.empty());
    // The prefixes are syslog levels: 3 is an error, 4 a warning, 6 information and 7 debugging.
    // Standard error lands in the same file here, so the message that ends the run needs its
    // prefix too. An empty output is ruled out beforehand, as this loop would pass on it.
    for (const std::string& line : lines)
        EXPECT_TRUE(std::regex_search(line, std::regex("^<[3467]>"))) << line;
    for (const char* pattern :
         {R"(^<3>\[ *[0-9.]+s\] camera +lost)", R"(^<3>\[ *[0-9.]+s\] module +lost)",
          R"(^<6>\[ *[0-9.]+s\] screening +started)",
          "^<3>thermal-screen: the camera and the module are still down"})
        EXPECT_GE(findLine(lines, pattern), 0) << pattern << "\n" << outcome.out;
}

// --version names the project's version, the SDK's number and every library
// the program was built against, and starts nothing.
TEST(Version, NamesTheProjectTheSdkAndTheLibrariesBuiltAgainst) {
    const fs::path folder = freshFolder("version");
    const Outcome outcome = runScreen(folder, {"--version"});
    // Looked up before the folder goes. runScreen makes this folder the child's working folder, so
    // a database created there by a relative name would be found.
    const bool madeRecords = fs::exists(folder / "thermal-screen.db");
    fs::remove_all(folder);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_FALSE(madeRecords);
    const std::vector<std::string> lines = linesOf(outcome.out);
    ASSERT_GE(lines.size(), 3u) << outcome.out;
    EXPECT_EQ(lines[0], "thermal-screen " THERMAL_PROJECT_VERSION);
    EXPECT_EQ(lines[1].rfind("Thermal SDK " THERMAL_PROJECT_VERSION " (SDK version number ", 0),
              0u);
    // The blank after each name makes it end there rather than go on as part of a longer word. The
    // libraries have to stand together on the third line.
    for (const char* library : {"cxx-serial ", "cairo ", "libmicrohttpd ", "libturbojpeg ",
                                "sqlite3 ", "libmosquitto ", "openssl ", "nlohmann-json "})
        EXPECT_NE(lines[2].find(library), std::string::npos) << library << " in " << lines[2];
}

TEST(DeviceHealth, OnAFileOrTerminalLinesCarryNoPriority) {
    const fs::path folder = freshFolder("no-journal");
    const Outcome outcome = runScreen(folder, {"--duration", "1"});
    fs::remove_all(folder);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    // Both streams go to plain files in this run. The pattern refuses any digit as a priority, not
    // just the four that the journal case allows.
    EXPECT_EQ(findLine(linesOf(outcome.out), "^<[0-9]>"), -1) << outcome.out;
}

struct FailedStart {
    std::vector<std::string> args;
    std::string head;  // the application's words, followed by the SDK's
};

TEST(DeviceHealth, FailedStartCarriesTheSdksErrorText) {
    const FailedStart cases[] = {
        {{"--port", "/dev/nonexistent"}, "cannot open the module device '/dev/nonexistent': "},
        // A library without the MAG_* functions: the SDK loads, its camera fails.
        {{"--camera-lib", "libm.so.6", "--port", "/dev/nonexistent"}, "the camera did not open: "},
    };
    for (const FailedStart& c : cases) {
        SCOPED_TRACE(c.head);
        const fs::path folder = freshFolder("start-error");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--snapshots", (folder / "snapshots").string()});
        const Outcome outcome = runScreen(folder, args);
        fs::remove_all(folder);
        EXPECT_EQ(outcome.exitCode, 1) << outcome.err << outcome.out;
        const size_t at = outcome.err.find(c.head);
        ASSERT_NE(at, std::string::npos) << outcome.err;
        // The + 1 stands for the line feed: a message that ended at the colon would have exactly
        // this size and fail. At least one more character of reason is needed.
        EXPECT_GT(outcome.err.size(), at + c.head.size() + 1) << "no text after the colon";
    }
}

TEST(DeviceHealth, SdkLinesAppearAmongTheApplicationsWithTheirLevel) {
    const fs::path folder = freshFolder("sdk-lines");
    const Outcome outcome =
        runScreen(folder, {"--duration", "1", "--snapshots", (folder / "snapshots").string()});
    fs::remove_all(folder);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err << outcome.out;
    const std::vector<std::string> lines = linesOf(outcome.out);
    const int asked = findLine(lines, R"(^\[ *[0-9.]+s\] sdk +info +askVersion:1\.0\.5$)");
    EXPECT_GE(asked, 0) << outcome.out;
    // The SDK's line about the version must come before the application's line that reports it. A
    // missing firmware line gives -1 and fails here as well.
    EXPECT_GT(findLine(lines, R"(module +firmware +1\.0\.5)"), asked) << outcome.out;
    EXPECT_EQ(findLine(lines, "^askVersion"), -1) << "printed past the log callback";
    // The lines come out in time order, whichever thread printed them; the
    // clock starts again with the screening.
    const std::regex stamp(R"(^\[ *([0-9.]+)s\])");
    double previous = 0.0;
    for (const std::string& text : lines) {
        std::smatch match;
        if (!std::regex_search(text, match, stamp)) continue;
        const double at = std::stod(match[1]);
        // The reset comes before the comparison. If a start-up line reads 1.2 s, say, and the
        // screening then starts at 0.0 s, that would otherwise count as out of order. Equal stamps
        // pass, as several lines can share one.
        if (text.find("screening    started") != std::string::npos) previous = 0.0;
        EXPECT_GE(at, previous) << text << "\n" << outcome.out;
        previous = at;
    }
}

// Every option with a value takes the GNU form --option=VALUE as well.
TEST(DeviceHealth, OptionsTakeTheirValueAfterAnEqualsSign) {
    const fs::path folder = freshFolder("equals-form");
    const Outcome outcome = runScreen(
        folder, {"--duration=1", "--unit=f", "--snapshots=" + (folder / "snapshots").string()});
    fs::remove_all(folder);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err << outcome.out;
    // Exit code 0 alone would not show that the values arrived; the °F in the output shows that
    // --unit=f took effect.
    EXPECT_GE(findLine(linesOf(outcome.out), "°F"), 0) << outcome.out;
}

// THERMAL_WORLD_SPEED runs the simulated world faster; it is refused when it
// is no speed, and beside a real module, whose world keeps real time.
TEST(WorldSpeed, RefusedWhenNoSpeedOrBesideARealModule) {
    struct Case {
        const char* speed;
        std::vector<std::string> args;
        std::string message;
    };
    // The first is no number and 0.5 lies below 1. The third speed is valid in itself, so its
    // refusal has to come from --port.
    const Case cases[] = {
        {"fast", {}, "THERMAL_WORLD_SPEED must be a number from 1 to 16"},
        {"0.5", {}, "THERMAL_WORLD_SPEED must be a number from 1 to 16"},
        {"4",
         {"--port", "/dev/nonexistent"},
         "THERMAL_WORLD_SPEED is for the simulated camera and module only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        const fs::path folder = freshFolder("world-speed");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--duration", "1", "--snapshots", (folder / "snapshots").string()});
        // Set in the test process because the child inherits the environment through fork and
        // execv. It is removed right after the run, or later runs started by this process would
        // inherit it too.
        setenv("THERMAL_WORLD_SPEED", c.speed, 1);
        const Outcome outcome = runScreen(folder, args);
        unsetenv("THERMAL_WORLD_SPEED");
        fs::remove_all(folder);
        EXPECT_EQ(outcome.exitCode, 2) << outcome.err << outcome.out;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
        // Counting line feeds holds the message to exactly one line, with no usage text or second
        // error behind it.
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    }
}

// The name of a table's case, for the tests' names.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    // GoogleTest builds the test's name from this, so a case's name may hold only letters, digits
    // and underscores and must be unique within its suite.
    return info.param.name;
}

// ---- World scenarios ------------------------------------------------------------

// The simulation's reference source, as the default --reference expects it.
const std::string kReference = "reference temp=35 x=150 y=10\n";
const std::string kStills = THERMAL_STILLS_DIR;

// One scenario and what must come of it. args go after the common options. verdicts is compared as
// a whole, so an empty string demands that nobody was screened, while an empty site or reference
// is simply not checked. The cases that set these two therefore need at least one screening.
struct ScenarioCase {
    const char* name;
    std::string scenario;
    std::vector<std::string> args;
    std::string line;       // a terminal line of the run, as a pattern
    std::string verdicts;   // the screenings' verdicts, "normal,retry", ...
    std::string site = {};  // of the first screening, when given
    std::string reference = {};
};

// GoogleTest finds this function by the type of its argument and prints the case's name in a
// failure message; without it the struct would appear as raw bytes.
void PrintTo(const ScenarioCase& c, std::ostream* os) { *os << c.name; }

class ScenarioRun : public ::testing::TestWithParam<ScenarioCase> {};

// Each state of the person in front, from a scenario built for it, and what
// the screening made of it.
TEST_P(ScenarioRun, ShowsTheStateAndTheOutcome) {
    const ScenarioCase& c = GetParam();
    const fs::path folder = freshFolder(std::string("scenario-") + c.name);
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the child opens it.
    std::ofstream(folder / "world.txt") << c.scenario;
    std::vector<std::string> args = {"--scenario",  (folder / "world.txt").string(),
                                     "--snapshots", (folder / "snapshots").string(),
                                     "--summary",   (folder / "summary.json").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome outcome = runScreen(folder, args);
    // On failure this returns before the folder is removed, so the scenario and the output files
    // stay behind for a look.
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err << outcome.out;
    const json summary = json::parse(readFile(folder / "summary.json"));
    fs::remove_all(folder);
    EXPECT_GE(findLine(linesOf(outcome.out), c.line), 0) << outcome.out;
    std::string verdicts;
    // Joins the verdicts in the order of the screenings, so a swap shows: "normal,elevated" and
    // "elevated,normal" are different outcomes for the two cases in which one person takes
    // another's place.
    for (const json& s : summary["screenings"])
        verdicts += (verdicts.empty() ? "" : ",") + s["verdict"].get<std::string>();
    EXPECT_EQ(verdicts, c.verdicts) << outcome.out;
    if (!c.site.empty()) {
        EXPECT_EQ(summary["screenings"][0]["site"], c.site) << outcome.out;
    }
    if (!c.reference.empty()) {
        EXPECT_EQ(summary["screenings"][0]["reference"], c.reference) << outcome.out;
    }
}

// A visitor at the place of the scripted ones: at half a metre, from 1 s on.
std::string visitor(const std::string& keys, int toMm = 500, double standS = 4.0) {
    // from and to are equal and the speed is 0, so the visitor appears in place without a walk.
    // visitor("x=45") gives "visitor at=1 from=500 to=500 speed=0 stand=4.000000 x=45" and a line
    // feed, which lets the calls be strung together with +.
    return "visitor at=1 from=" + std::to_string(toMm) + " to=" + std::to_string(toMm) +
           " speed=0 stand=" + std::to_string(standS) + " " + keys + "\n";
}

// The scripted run's numbers, a threshold of 37.34 and 1.30 added to the site, explain the canthus
// values: 35.6 comes to 36.90, normal, and 36.6 to 37.90, elevated. The drift cases use 36.0, or
// 37.30, just under the threshold. A drift of 0.4 lifts that to 37.70, so the verdict stays normal
// only if the reference takes the drift out again. Changing the offset or the threshold means
// choosing these values anew.
INSTANTIATE_TEST_SUITE_P(
    States, ScenarioRun,
    ::testing::Values(
        ScenarioCase{"TwoOverlappingVisitors",
                     kReference + visitor("x=45") + visitor("x=115", 540),
                     {},
                     R"(person 1 +one at a time +500 mm)",
                     "retry"},
        ScenarioCase{"Glasses",
                     kReference + visitor("glasses=yes"),
                     {},
                     R"(person 1 +glasses +500 mm)",
                     "retry"},
        ScenarioCase{
            "TooFar", kReference + visitor("", 950), {}, R"(person 1 +come closer +950 mm)", ""},
        ScenarioCase{
            "TooNear", kReference + visitor("", 280), {}, R"(person 1 +step back +280 mm)", ""},
        ScenarioCase{"ReferenceNotInView",
                     visitor(""),
                     {},
                     R"(person 1 +not ready +500 mm  reference not seen)",
                     ""},
        ScenarioCase{"WithoutAReference",
                     visitor("canthus=35.6"),
                     {"--no-reference"},
                     R"(screening +reference +none)",
                     "normal",
                     "inner canthi",
                     "none"},
        ScenarioCase{"InPlace",
                     kReference + visitor("canthus=35.6"),
                     {},
                     R"(person 1 +hold still +500 mm)",
                     "normal",
                     "inner canthi",
                     "ok"},
        ScenarioCase{"Elevated",
                     kReference + visitor("canthus=36.6"),
                     {},
                     R"(person 1 +elevated .*-> Elevated skin temperature)",
                     "elevated"},
        ScenarioCase{"TooCold",
                     kReference + visitor("canthus=33.0"),
                     {},
                     R"(person 1 +low .*please wait a few minutes indoors)",
                     "low"},
        // The camera drifts 2.4 °C a minute from the start: +0.4 °C at 10 s.
        ScenarioCase{"DriftCorrectedByTheReference",
                     kReference + "drift at=0 rate=2.4\n" +
                         "visitor at=9 from=500 to=500 speed=0 stand=3 canthus=36.0\n",
                     {},
                     R"(person 1 +normal)",
                     "normal"},
        ScenarioCase{"DriftWithoutAReference",
                     kReference + "drift at=0 rate=2.4\n" +
                         "visitor at=9 from=500 to=500 speed=0 stand=3 canthus=36.0\n",
                     {"--no-reference"},
                     R"(person 1 +elevated)",
                     "elevated"},
        // The scenario unplugs the module and plugs it back; the SDK finds it
        // again and the next visitor is screened.
        ScenarioCase{"ModuleUnpluggedAndBack",
                     kReference + "unplug module at=1\nplug module at=3\n" +
                         "visitor at=6 from=500 to=500 speed=0 stand=3 canthus=35.6\n",
                     {},
                     R"(module +back)",
                     "normal"},
        // The queue's traps through the world and the stand-in: each
        // visitor gets their own verdict, or none.
        ScenarioCase{"FebrileTakesAWellPersonsPlace",
                     kReference + "visitor at=3 canthus=35.4 from=600 to=600 speed=0 stand=4\n" +
                         "visitor at=5.6 canthus=37.0 from=1500 to=600 speed=500 stand=4\n",
                     {},
                     R"(person [0-9]+ +elevated)",  // the walk up may be counted anew
                     "normal,elevated"},
        ScenarioCase{"WellTakesAFebrilePersonsPlace",
                     kReference + "visitor at=3 canthus=37.0 from=600 to=600 speed=0 stand=4\n" +
                         "visitor at=5.6 canthus=35.4 from=1500 to=600 speed=500 stand=4\n",
                     {},
                     R"(person [0-9]+ +normal)",
                     "elevated,normal"},
        // The stand-in draws the nose's bridge at forehead - 0.8: warmer than
        // these canthi, which then stand out nowhere; never the forehead.
        ScenarioCase{"SunWarmedForehead",
                     kReference + visitor("canthus=35.3 forehead=36.5"),
                     {},
                     R"(person 1 +look at camera)",
                     "retry"},
        ScenarioCase{
            "HotCupBesideTheFace",
            kReference + "object at=0 temp=45 x=20 y=60 w=10 h=12\n" + visitor("canthus=35.6"),
            {},
            R"(person 1 +normal)",
            "normal"},
        ScenarioCase{"MaskedFebrile",
                     kReference + visitor("canthus=37.0 mask=yes"),
                     {},
                     R"(person 1 +elevated)",
                     "elevated"},
        ScenarioCase{"FaceAtTheEdge",
                     kReference + visitor("canthus=38.0 x=4"),
                     {},
                     R"(person 1 +step to middle)",
                     "retry"},
        ScenarioCase{"ReferenceCoveredByAHead",
                     kReference + "object at=1 until=4 temp=33.8 x=142 y=2 w=16 h=16\n" +
                         "visitor at=4.5 from=500 to=500 speed=0 stand=4 canthus=35.59\n",
                     {},
                     R"(person 1 +normal)",
                     "normal"},
        ScenarioCase{"FivePeopleStill",
                     kReference + "still " + kStills + "/lab-five-people.pgm at=0\n" + visitor(""),
                     {},
                     R"(person 1 +one at a time)",
                     "retry"},
        ScenarioCase{"CrowdStill",
                     kReference + "still " + kStills + "/crowd.pgm at=0\n" + visitor(""),
                     {},
                     R"(person 1 +one at a time)",
                     "retry"}),
    caseName<ScenarioCase>);

struct BadScenario {
    const char* name;
    std::string text;
    std::string message;
};

void PrintTo(const BadScenario& c, std::ostream* os) { *os << c.name; }

class BadScenarioTest : public ::testing::TestWithParam<BadScenario> {};

// A scenario that does not parse: the parser's line, exit status 2, and
// nothing started (no line on standard output).
TEST_P(BadScenarioTest, EndsBeforeAnythingStartsWithTheParsersLine) {
    const fs::path folder = freshFolder(std::string("bad-scenario-") + GetParam().name);
    std::ofstream(folder / "world.txt") << GetParam().text;
    const Outcome outcome = runScreen(folder, {"--scenario", (folder / "world.txt").string(),
                                               "--snapshots", (folder / "snapshots").string()});
    // Checked before the folder is removed. The snapshots folder is named on the command line but
    // not made by the test, so finding it would mean that the program had begun its work before it
    // read the scenario.
    const bool snapshotsMade = fs::exists(folder / "snapshots");
    fs::remove_all(folder);
    EXPECT_FALSE(snapshotsMade) << "a file was made before the scenario was read";
    EXPECT_EQ(outcome.exitCode, 2) << outcome.err << outcome.out;
    EXPECT_NE(outcome.err.find("world.txt: " + GetParam().message), std::string::npos)
        << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    EXPECT_EQ(outcome.out, "");
}

// HugeNumber is 1 followed by 300 zeros. That still fits a double, whose largest value is about
// 1.8e308, so it is read as a number and has to be refused by the range check, unlike nan.
// EscapeInAKey expects the escape byte spelled out, since the message goes to a terminal.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadScenarioTest,
    ::testing::Values(
        BadScenario{"UnknownKey", "visitor at=1 colour=red\n", "line 1: key colour: unknown key"},
        BadScenario{"NotANumber", "# a comment\nvisitor at=x\n", "line 2: key at:"},
        BadScenario{"NotFinite", "visitor at=1 canthus=nan\n", "line 1: key canthus:"},
        BadScenario{"OutOfRange", "visitor at=1 canthus=70\n", "line 1: key canthus:"},
        BadScenario{"ReferenceOffTheGrid", "reference temp=35 x=200 y=10\n", "line 1: key x:"},
        BadScenario{"MissingStill", "still /nonexistent.pgm at=0\n", "line 1: cannot read still"},
        BadScenario{"UnknownItem", "bogus\n", "line 1: unknown item 'bogus'"},
        BadScenario{"EscapeInAKey", "visitor at=1 \x1b[2J=1\n",
                    "line 1: key \\x1b[2J: unknown key"},
        BadScenario{"HugeNumber", "visitor at=1 to=1" + std::string(300, '0') + "\n",
                    "line 1: key to: 1e+300 is outside 0..10000"}),
    caseName<BadScenario>);

// ---- Bad input ----------------------------------------------------------------

// Files the bad-input cases point at, made in the case's folder.
void makeFifo(const fs::path& folder) { ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0); }
void makeFolder(const fs::path& folder) { fs::create_directories(folder / "folder"); }
void makeLooseTokenFile(const fs::path& folder) {
    // The text is written before the permissions change, because the new mode takes away the
    // owner's right to write. Setting the mode outright makes the file readable by group and
    // others whatever the umask is.
    std::ofstream(folder / "token") << "operator-secret-123\n";
    fs::permissions(folder / "token",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}
// One byte more than 32767 packets of 128 bytes; sparse, so it costs no disk.
void makeLargeImage(const fs::path& folder) {
    // resize_file needs an existing file, so one byte is put first. The size comes to 32767 * 128
    // + 1 = 4194177 bytes, the smallest that needs a 32768th packet.
    std::ofstream(folder / "large.bin").put('x');
    fs::resize_file(folder / "large.bin", 32767 * 128 + 1);
}

struct BadInput {
    const char* name;
    std::vector<std::string> args;  // "@/" at the start stands for the case's folder
    int exitCode;
    std::string message;  // must appear in the one line on standard error
    void (*prepare)(const fs::path& folder) = nullptr;
};

void PrintTo(const BadInput& input, std::ostream* os) { *os << input.name; }

class BadInputTest : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputTest, EndsWithOneLineNamingTheProblem) {
    const fs::path folder = freshFolder(GetParam().name);
    if (GetParam().prepare) GetParam().prepare(folder);
    std::vector<std::string> args = GetParam().args;
    // Works on a copy, as the parameters are constant. "@/fifo" becomes the path of fifo in the
    // case's folder, which is not known when the table is built; an argument with @/ further
    // inside stays as it is.
    for (std::string& arg : args)
        if (arg.rfind("@/", 0) == 0) arg = (folder / arg.substr(2)).string();
    // Ends the run after a second should the bad input be accepted after all. These options come
    // after the case's own, so DurationNaN also demands that a bad value is refused although a
    // good one for the same option follows it.
    args.insert(args.end(), {"--snapshots", (folder / "snapshots").string(), "--duration", "1"});
    const Outcome outcome = runScreen(folder, args);
    fs::remove_all(folder);
    EXPECT_EQ(outcome.exitCode, GetParam().exitCode) << outcome.err << outcome.out;
    EXPECT_NE(outcome.err.find(GetParam().message), std::string::npos) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
}

// In this table exit code 2 goes with arguments refused as written, and 1 with things they name
// that cannot be used, such as a file, a library or an address. With --unit f an alert of 37 means
// 37 °F and falls out of the order low < alert < high. The FIFO cases have nobody at the other
// end, where a plain blocking open would wait for ever; a child stuck there would be killed and
// report -1. Writes to /dev/full fail as on a full disk.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputTest,
    ::testing::Values(
        BadInput{"UnknownOption", {"--bogus"}, 2, "unknown option '--bogus'"},
        BadInput{"BadNumber", {"--alert", "hot"}, 2, "'hot' for --alert"},
        BadInput{"AlertNaN", {"--alert", "nan"}, 2, "'nan' for --alert"},
        BadInput{"LowMinusInfinity", {"--low", "-inf"}, 2, "'-inf' for --low"},
        BadInput{"HighAboveRange", {"--high", "1e9"}, 2, "'1e9' for --high"},
        BadInput{"OffsetNaN", {"--offset", "nan"}, 2, "'nan' for --offset"},
        BadInput{"OffsetInfinity", {"--offset", "inf"}, 2, "'inf' for --offset"},
        BadInput{"EmissivityNaN", {"--emissivity", "nan"}, 2, "'nan' for --emissivity"},
        BadInput{"EmissivityZero", {"--emissivity", "0"}, 2, "'0' for --emissivity"},
        BadInput{"RangeInfinity", {"--range", "inf"}, 2, "'inf' for --range"},
        BadInput{"DurationNaN", {"--duration", "nan"}, 2, "'nan' for --duration"},
        BadInput{"DurationInfinity", {"--duration", "inf"}, 2, "'inf' for --duration"},
        BadInput{"DurationHuge", {"--duration", "1e308"}, 2, "(0, 31536000]"},
        BadInput{"UnplugForNaN", {"--unplug-at", "1", "--unplug-for", "nan"}, 2, "--unplug-for"},
        BadInput{"AlertAboveHigh", {"--alert", "43"}, 2, "low < alert < high"},
        BadInput{"LowAboveAlert", {"--low", "37.5"}, 2, "low < alert < high"},
        BadInput{"AlertIsLow", {"--low", "36", "--alert", "36"}, 2, "low < alert < high"},
        BadInput{
            "CelsiusAlertInFahrenheit", {"--unit", "f", "--alert", "37"}, 2, "low < alert < high"},
        BadInput{"UnknownRule", {"--rule", "median"}, 2, "invalid rule 'median' for --rule"},
        BadInput{"CeilingBelowAlert",
                 {"--ceiling", "37"},
                 2,
                 "--ceiling must lie between --alert and --high"},
        BadInput{"ReferenceShort", {"--reference", "1,2"}, 2, "'1,2' for --reference (COL,ROW,C)"},
        BadInput{"ReferenceOffTheGrid", {"--reference", "160,10,35"}, 2, "'160' for --reference"},
        BadInput{"ReferenceNaN", {"--reference", "150,10,nan"}, 2, "'nan' for --reference"},
        BadInput{"ReferenceAndNone",
                 {"--reference", "150,10,35", "--no-reference"},
                 2,
                 "--reference and --no-reference exclude each other"},
        BadInput{"MarginZero", {"--margin", "0"}, 2, "'0' for --margin"},
        BadInput{"MarginInfinity", {"--margin", "inf"}, 2, "'inf' for --margin"},
        BadInput{"CanthiOffsetNaN", {"--canthi-offset", "nan"}, 2, "'nan' for --canthi-offset"},
        BadInput{"WarmUpNegative", {"--warm-up", "-1"}, 2, "'-1' for --warm-up"},
        BadInput{
            "ReferenceStableZero", {"--reference-stable", "0"}, 2, "'0' for --reference-stable"},
        BadInput{"NearBeyondRange",
                 {"--near", "800"},
                 2,
                 "the distance window must have --near below --range"},
        BadInput{"BaselineCountZero", {"--baseline", "0"}, 2, "'0' for --baseline"},
        BadInput{"BaselineMinAboveCount",
                 {"--baseline", "5", "--baseline-min", "6"},
                 2,
                 "--baseline-min must not exceed --baseline"},
        BadInput{
            "HoldLongerThanRetry", {"--hold", "9"}, 2, "--hold must be shorter than --retry-after"},
        BadInput{
            "MissingScenario", {"--scenario", "/nonexistent.txt"}, 1, "scenario /nonexistent.txt"},
        BadInput{"MissingCameraLibrary",
                 {"--camera-lib", "/nonexistent.so"},
                 1,
                 "camera library '/nonexistent.so'"},
        BadInput{"NotTheSdk", {"--sdk-lib", MAGSIM_LIBRARY}, 1, "is not the Thermal SDK"},
        BadInput{"MissingModuleDevice",
                 {"--port", "/dev/nonexistent"},
                 1,
                 "cannot open the module device '/dev/nonexistent'"},
        BadInput{"MissingFirmware",
                 {"--update", "/nonexistent.bin"},
                 1,
                 "firmware image '/nonexistent.bin'"},
        BadInput{"FirmwareFifoWithoutWriter",
                 {"--update", "@/fifo"},
                 1,
                 "not a regular file",
                 &makeFifo},
        BadInput{"FirmwareEndlessDevice", {"--update", "/dev/zero"}, 1, "not a regular file"},
        BadInput{"ScenarioFifoWithoutWriter",
                 {"--scenario", "@/fifo"},
                 1,
                 "(a regular file of at most 1 MiB)",
                 &makeFifo},
        BadInput{"ScenarioEndlessDevice", {"--scenario", "/dev/zero"}, 1, "a regular file"},
        BadInput{"FirmwareFolder", {"--update", "@/folder"}, 1, "not a regular file", &makeFolder},
        BadInput{"FirmwareLargerThanTheModuleTakes",
                 {"--update", "@/large.bin"},
                 1,
                 "32767 packets of 128 bytes",
                 &makeLargeImage},
        BadInput{"SummaryOnAFullDevice",
                 {"--summary", "/dev/full"},
                 1,
                 "cannot write the summary '/dev/full'"},
        BadInput{"SummaryFifoWithoutReader",
                 {"--summary", "@/fifo"},
                 1,
                 "cannot write the summary",
                 &makeFifo},
        BadInput{"PresetSerialTooLong",
                 {"--preset", "1,2," + std::string(5000, 'S')},
                 2,
                 "1 to 16 printable characters"},
        BadInput{"PresetSerialWithAnEscape",
                 {"--preset", "1,2,A\x1b[2J"},
                 2,
                 "1 to 16 printable characters"},
        BadInput{"PresetFourFields", {"--preset", "1,2,a,b"}, 2, "'1,2,a,b' for --preset"},
        BadInput{"PresetOffsetNotANumber", {"--preset", "a,2,SERIAL"}, 2, "'a' for --preset"},
        BadInput{"PresetMissingSerial", {"--preset", "1,2"}, 2, "for --preset"},
        BadInput{"EqualsOnAFlag", {"--help=yes"}, 2, "--help takes no value"},
        BadInput{"EqualsFormBadValue", {"--unit=k"}, 2, "invalid unit 'k' for --unit"},
        BadInput{"SummaryInAMissingFolder",
                 {"--summary", "@/missing/summary.json"},
                 1,
                 "cannot write the summary"},
        BadInput{"BadServePort", {"--serve", "localhost:http"}, 2, "'http' for --serve"},
        BadInput{"ShortServeToken",
                 {"--serve", "0", "--serve-token", "short"},
                 2,
                 "--serve-token needs 8 to 256 printable characters"},
        BadInput{"TokenWithoutServe",
                 {"--serve-token", "long-enough-token"},
                 2,
                 "--serve-token needs --serve"},
        BadInput{"LooseTokenFile",
                 {"--serve", "0", "--serve-token-file", "@/token"},
                 1,
                 "may be read by other users: allow its owner only (chmod 600)",
                 &makeLooseTokenFile},
        BadInput{"TokenTwice",
                 {"--serve", "0", "--serve-token", "long-enough-token", "--serve-token-file",
                  "/nonexistent"},
                 2,
                 "--serve-token and --serve-token-file exclude each other"},
        BadInput{
            "HostWithoutServe", {"--serve-host", "kiosk.lan"}, 2, "--serve-host needs --serve"},
        BadInput{"BadServeHost", {"--serve", "0", "--serve-host", "a b"}, 2, "for --serve-host"},
        BadInput{"TlsWithoutKey", {"--serve", "0", "--serve-tls", "cert.pem"}, 2, "(CERT,KEY)"},
        BadInput{"MissingTlsFiles",
                 {"--serve", "0", "--serve-tls", "/nonexistent.pem,/nonexistent.key"},
                 1,
                 "cannot read the TLS certificate file /nonexistent.pem"},
        BadInput{"ForeignServeAddress",
                 {"--serve", "192.0.2.1:8080"},
                 1,
                 "cannot serve on 192.0.2.1:8080"}),
    caseName<BadInput>);

}  // namespace
