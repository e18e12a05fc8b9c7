// The configuration file of thermal-screen: its lines go through the command
// line's table, the command line overrides them, a bad line is refused with
// its file and line number, and secrets stay out of it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "app/AppError.h"
#include "app/JournalStream.h"
#include "app/Options.h"

namespace screen {
namespace {

class ConfigFile : public ::testing::Test {
protected:
    Options parse(const std::string& text, std::vector<std::string> args = {}) {
        const std::string path = m_folder.write("thermal-screen.conf", text);
        args.insert(args.begin(), "thermal-screen");
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        return parseOptions(static_cast<int>(argv.size()), argv.data(), path);
    }
    // The message of the usage error that text makes, "" when it is taken.
    std::string refusal(const std::string& text) {
        try {
            parse(text);
        } catch (const AppError& error) {
            EXPECT_EQ(error.exitCode(), kExitUsageError);
            return error.what();
        }
        return {};
    }

    ScratchFolder m_folder{"thermal-config"};
};

TEST_F(ConfigFile, LinesSetTheirOptionsAndTheCommandLineOverridesThem) {
    const Options options = parse(
        "# the kiosk\n"
        "\n"
        "  serve = 0.0.0.0:8080  \n"
        "alert=37.8\n"
        "no-reference\n"
        "serve-host = kiosk.local\n",
        {"--alert", "38.0"});
    ASSERT_TRUE(options.serve);
    EXPECT_EQ(options.serve->host, "0.0.0.0");
    EXPECT_EQ(options.serve->port, 8080);
    EXPECT_DOUBLE_EQ(*options.alert, 38.0);
    EXPECT_TRUE(options.noReference);
    EXPECT_EQ(options.serveHosts, std::vector<std::string>{"kiosk.local"});
}

// Every temperature difference is given in the one unit in force: the
// command line's, else the file's, wherever the lines stand.
TEST_F(ConfigFile, TheUnitInForceCountsForEveryTemperatureDifference) {
    EXPECT_DOUBLE_EQ(parse("margin = 1.8\nunit = f\n").screening().marginC, 1.0);  // 1.8 °F
    EXPECT_DOUBLE_EQ(parse("unit = f\nmargin = 1.8\n").screening().marginC, 1.0);
    EXPECT_DOUBLE_EQ(parse("unit = f\nmargin = 1.8\n", {"--unit", "c"}).screening().marginC, 1.8);
    EXPECT_DOUBLE_EQ(parse("margin = 1.8\n", {"--unit", "f"}).screening().marginC, 1.0);
}

TEST_F(ConfigFile, ABadLineIsRefusedWithItsFileAndLineNumber) {
    struct Case {
        std::string text;
        std::string expected;  // in the message after "FILE:LINE: "
    };
    const std::vector<Case> cases = {
        {"# ok\nalert = 200\n", ":2: invalid value '200' for --alert"},
        {"serve = 1.2.3.4:8080\nno-such-option = 1\n", ":2: unknown option '--no-such-option'"},
        {"duration\n", ":1: option --duration needs a value"},
        {"alert = 37\nunit = kelvin\n", ":2: invalid unit 'kelvin' for --unit"},
        {"unit\n", ":1: option --unit needs a value"},
        {"no-reference = yes\n", ":1: option --no-reference takes no value"},
        {"--alert = 37\n", ":1: '--alert = 37' is no option"},
        {"= 37\n", ":1: '= 37' is no option"},
        {"help\n", ":1: --help belongs on the command line"},
        {"config = other.conf\n", ":1: --config belongs on the command line"},
        {"serve = 8080\nserve-token = abcdefghijkl\n",
         ":2: the operator token goes into an owner-only file"},
        {"mqtt = mqtt://kiosk:secret@broker/site\n", ":1: the broker password goes into"},
    };
    for (const Case& c : cases) {
        const std::string message = refusal(c.text);
        const std::string where =
            (m_folder / "thermal-screen.conf").string() + c.expected.substr(0, 2);
        EXPECT_EQ(message.rfind(where, 0), 0u) << c.text << " -> " << message;
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.text << " -> " << message;
    }
}

TEST_F(ConfigFile, ChecksAcrossOptionsSeeTheFileAndTheCommandLineTogether) {
    EXPECT_NE(refusal("serve-token-file = /etc/token\n").find("--serve-token-file needs --serve"),
              std::string::npos);
    EXPECT_NO_THROW(parse("serve-token-file = /etc/token\n", {"--serve", "8080"}));
}

TEST_F(ConfigFile, ConfigOnTheCommandLineReplacesTheDefaultAndMustExist) {
    const std::string other = m_folder.write("other.conf", "alert = 37.9\n");
    EXPECT_DOUBLE_EQ(*parse("alert = 37.1\n", {"--config", other}).alert, 37.9);
    EXPECT_DOUBLE_EQ(*parse("alert = 37.1\n", {"--config=" + other}).alert, 37.9);
    try {
        parse("", {"--config", (m_folder / "missing.conf").string()});
        ADD_FAILURE() << "a missing --config file was taken";
    } catch (const AppError& error) {
        EXPECT_EQ(error.exitCode(), kExitRuntimeError);
        EXPECT_NE(std::string(error.what()).find("missing.conf"), std::string::npos);
    }
}

TEST(ConfigFileDefault, AMissingDefaultFileIsNoError) {
    std::vector<std::string> args{"thermal-screen", "--alert", "37.7"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    const Options options = parseOptions(3, argv.data(), "/nonexistent/thermal-screen.conf");
    EXPECT_TRUE(options.configFile.empty());
    EXPECT_DOUBLE_EQ(*options.alert, 37.7);
}

// JOURNAL_STREAM names the journal's stream as DEVICE:INODE; only the
// descriptor that is still that file is the journal.
TEST(JournalStream, MatchesOnlyTheNamedDeviceAndInode) {
    ScratchFolder folder("thermal-journal");
    const std::string path = folder.write("stream", "");
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    struct stat status {};
    ASSERT_EQ(fstat(fileno(file), &status), 0);
    const std::string own = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    struct Case {
        const char* value;  // null: unset
        bool journal;
    };
    const std::string otherInode =
        std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino + 1);
    const std::string trailing = own + "x";
    const std::vector<Case> cases = {
        {nullptr, false},          {"", false},
        {"garbage", false},        {otherInode.c_str(), false},
        {trailing.c_str(), false}, {own.c_str(), true},
    };
    for (const Case& c : cases) {
        if (c.value)
            setenv("JOURNAL_STREAM", c.value, 1);
        else
            unsetenv("JOURNAL_STREAM");
        EXPECT_EQ(isJournalStream(fileno(file)), c.journal) << (c.value ? c.value : "(unset)");
    }
    unsetenv("JOURNAL_STREAM");
    std::fclose(file);
    EXPECT_EQ(journalPrefix(true, 3), "<3>");
    EXPECT_EQ(journalPrefix(false, 3), "");
}

}  // namespace
}  // namespace screen
