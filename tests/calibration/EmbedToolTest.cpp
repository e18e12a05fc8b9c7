// calibration-embed accepts the table's form and writes its records, and
// stops the build, with a message naming the problem, on anything else.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CalibrationData.h"

namespace {

// What one run of the tool left behind. embed() fills it, and the tests check the status first,
// then search the messages or the written source.
struct Outcome {
    // The wait status from pclose, not the bare exit code: on Linux an exit code of 1 arrives as
    // 256. Compare it only with zero.
    int status;
    std::string output;  // the tool's messages
    std::string source;  // what it wrote
};

// A scratch file of the running test (the cases run as processes side by
// side).
std::string scratch(const char* suffix) {
    // current_test_info() is null outside a running test, so call this only from a test. Within
    // one test the same suffix gives the same path.
    return testing::TempDir() + testing::UnitTest::GetInstance()->current_test_info()->name() +
           suffix;
}

// A file that cannot be opened gives an empty string, so a run that wrote nothing shows up as an
// empty source.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Outcome embed(const std::string& table) {
    const std::string out = scratch("-out.cpp");
    // A test may run the tool several times on one path. Without this, a run that writes nothing
    // would hand back the previous run's source.
    std::remove(out.c_str());
    // popen captures only standard output, so 2>&1 brings the error messages in too. The shell
    // splits the command, so the paths must hold no spaces.
    const std::string command = std::string(CALIBRATION_EMBED) + " " + table + " " + out + " 2>&1";
    Outcome outcome{0, "", ""};
    FILE* pipe = popen(command.c_str(), "r");
    char line[512];
    while (fgets(line, sizeof line, pipe)) outcome.output += line;
    // pclose waits for the tool to exit, so the output is complete before it is read.
    outcome.status = pclose(pipe);
    outcome.source = readFile(out);
    return outcome;
}

std::string tableFile(const std::string& text) {
    const std::string path = scratch("-in.json");
    // The temporary stream closes at the end of this statement, which flushes the text before the
    // tool opens the file.
    std::ofstream(path) << text;
    return path;
}

TEST(CalibrationEmbed, ShippedTableIsAccepted) {
    const Outcome outcome = embed(CALIBRATION_TABLE);
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_NE(outcome.source.find("const size_t calibration_record_count = 5;"), std::string::npos)
        << outcome.source;
}

TEST(CalibrationEmbed, TableWithoutRecordsGivesAnEmptyArray) {
    const Outcome outcome = embed(tableFile("{\"RECORDS\": []}"));
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_NE(outcome.source.find("const size_t calibration_record_count = 0;"), std::string::npos)
        << outcome.source;
}

// awkward-table.json, compiled into this test by the tool.
TEST(CalibrationEmbed, RecordsAreWrittenAsTheTableStandsInItsOrder) {
    using namespace std::string_view_literals;
    // The first and last serials are equal: duplicates are kept, not merged. The number is KEY_X *
    // 1000 + KEY_Y, so 8 and 2 give 8002. The split after \x01 keeps the following 1 out of the
    // hex escape, and sv keeps the text behind the NUL.
    const std::vector<std::pair<std::string_view, int>> expected = {
        {"160Core-000000001", 8002},
        {"quote\" backslash\\ newline\n tab\t", 0},
        {"\x01"
         "1 \xc3\xa9 \0 end"sv,
         3999},
        {"largest", 2147483647},
        {"160Core-000000001", 5006},
    };
    // Stops the test on a mismatch, so the loop cannot index past the generated array.
    ASSERT_EQ(calibration_record_count, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(calibration_records[i].irSerial, expected[i].first) << "record " << i;
        EXPECT_EQ(calibration_records[i].packed, expected[i].second) << "record " << i;
    }
}

TEST(CalibrationEmbed, TablesOfAnotherFormStopTheBuild) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Each message is a fragment to be found in the output, and records count from 0. The "big"
    // case is the first value past the int range: 2147483 * 1000 + 648 = 2147483648.
    const Case cases[] = {
        {"{\"RECORDS\": [", "is not valid JSON"},
        {"{\"RECORDS\": [1E400]}", "is not valid JSON"},
        {"[]", "is not a JSON object"},
        {"{\"records\": []}", "has no RECORDS array"},
        {"{\"RECORDS\": [{\"IR_SERIAL\": \"a\", \"KEY_X\": 1, \"KEY_Y\": 2}, 5]}",
         "record 1 is not an object"},
        {"{\"RECORDS\": [{\"KEY_X\": 1, \"KEY_Y\": 2}]}", "record 0 has no string IR_SERIAL"},
        {"{\"RECORDS\": [{\"IR_SERIAL\": \"a\", \"KEY_X\": -1, \"KEY_Y\": 2}]}",
         "record 0 (IR_SERIAL \"a\") has no KEY_X integer >= 0"},
        {"{\"RECORDS\": [{\"IR_SERIAL\": \"a\", \"KEY_X\": 1.5, \"KEY_Y\": 2}]}", "no KEY_X"},
        {"{\"RECORDS\": [{\"IR_SERIAL\": \"a\", \"KEY_X\": 1, \"KEY_Y\": 1000}]}",
         "has no KEY_Y integer from 0 to 999"},
        {"{\"RECORDS\": [{\"IR_SERIAL\": \"a\", \"KEY_X\": 1, \"KEY_Y\": \"2\"}]}", "no KEY_Y"},
        {"{\"RECORDS\": [{\"IR_SERIAL\": \"a\", \"KEY_X\": 1, \"KEY_Y\": 1},"
         " {\"IR_SERIAL\": \"big\", \"KEY_X\": 2147483, \"KEY_Y\": 648}]}",
         "record 1 (IR_SERIAL \"big\") has KEY_X 2147483 and KEY_Y 648: KEY_X * 1000 + KEY_Y "
         "wraps in 32 bits"},
        {"{\"RECORDS\": [{\"IR_SERIAL\": \"a\", \"KEY_X\": 18446744073709551615, \"KEY_Y\": 0}]}",
         "wraps in 32 bits"},
        {"{\"RECORDS\": [{\"IR_SERIAL\": \"a\", \"KEY_X\": 1, \"KEY_Y\": 2, \"SERIAL\": 7}]}",
         "SERIAL that is not a string"},
    };
    for (const Case& c : cases) {
        // The checks below do not stop the loop, so this shows which table a failure belongs to.
        SCOPED_TRACE(c.text);
        const Outcome outcome = embed(tableFile(c.text));
        EXPECT_NE(outcome.status, 0);
        EXPECT_NE(outcome.output.find(c.message), std::string::npos) << outcome.output;
    }
}

TEST(CalibrationEmbed, MissingFileIsNamed) {
    const Outcome outcome = embed("/does/not/exist.json");
    EXPECT_NE(outcome.status, 0);
    EXPECT_NE(outcome.output.find("/does/not/exist.json: cannot be read"), std::string::npos);
}

}  // namespace
