// calibration-embed accepts the table's form and stops the build, with a
// message naming the problem, on anything else.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

struct Outcome {
    int status;
    std::string output;
};

Outcome embed(const std::string& table) {
    const std::string out = testing::TempDir() + "calibration-out.cpp";
    const std::string command = std::string(CALIBRATION_EMBED) + " " + table + " " + out + " 2>&1";
    Outcome outcome{0, ""};
    FILE* pipe = popen(command.c_str(), "r");
    char line[512];
    while (fgets(line, sizeof line, pipe)) outcome.output += line;
    outcome.status = pclose(pipe);
    return outcome;
}

std::string tableFile(const std::string& text) {
    const std::string path = testing::TempDir() + "calibration-in.json";
    std::ofstream(path) << text;
    return path;
}

TEST(CalibrationEmbed, ShippedTableIsAccepted) {
    const Outcome outcome = embed(CALIBRATION_TABLE);
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    std::ifstream source(testing::TempDir() + "calibration-out.cpp");
    const std::string text((std::istreambuf_iterator<char>(source)),
                           std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("const size_t xy_json_length ="), std::string::npos);
}

TEST(CalibrationEmbed, TablesOfAnotherFormStopTheBuild) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"{\"RECORDS\": [", "is not valid JSON"},
        {"[]", "is not a JSON object"},
        {"{\"records\": []}", "has no RECORDS array"},
        {"{\"RECORDS\": [{\"IR_SERIAL\": \"a\", \"KEY_X\": 1, \"KEY_Y\": 2}, 5]}",
         "record 1 is not an object"},
        {"{\"RECORDS\": [{\"KEY_X\": 1, \"KEY_Y\": 2}]}", "record 0 has no string IR_SERIAL"},
        {"{\"RECORDS\": [{\"IR_SERIAL\": \"a\", \"KEY_X\": -1, \"KEY_Y\": 2}]}", "KEY_X"},
        {"{\"RECORDS\": [{\"IR_SERIAL\": \"a\", \"KEY_X\": 1, \"KEY_Y\": 1000}]}", "KEY_Y"},
        {"{\"RECORDS\": [{\"IR_SERIAL\": \"a\", \"KEY_X\": 1, \"KEY_Y\": 2, \"SERIAL\": 7}]}",
         "SERIAL that is not a string"},
    };
    for (const Case& c : cases) {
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
