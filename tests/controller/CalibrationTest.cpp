// The calibration table loader and the default calibration's fallbacks.
#include <gtest/gtest.h>
#include <serial.h>

#include <string>
#include <vector>

#include "ThermalController.h"
#include "magsim.h"

namespace {

std::vector<serial::PortInfo> noPorts() { return {}; }

class Calibration : public ::testing::Test {
protected:
    void SetUp() override {
        ThermalController::setPortLister(&noPorts);
        magsim_set_auto_frames(0);
        m_controller = ThermalController::getInstance();
    }
    std::vector<int> forCamera(const char* serial) {
        magsim_set_camera(serial, 160, 120);
        m_controller->onStart();
        return m_controller->getDefaultCalibration();
    }
    void load(const std::string& json) { m_controller->loadCalibration(json.data(), json.size()); }

    ThermalController* m_controller = nullptr;
};

TEST_F(Calibration, CompiledInTableAnswersForTheLinkedCamera) {
    EXPECT_EQ(forCamera("160Core-160019093"), (std::vector<int>{130, 113}));
}

TEST_F(Calibration, LastRecordOfASerialWins) {
    EXPECT_EQ(forCamera("160Core-160019217"), (std::vector<int>{122, 123}));
}

TEST_F(Calibration, UnknownCameraAndNoCameraGetTheFixedPair) {
    EXPECT_EQ(m_controller->getDefaultCalibration(), (std::vector<int>{107, 104}));
    EXPECT_EQ(forCamera("160Core-999999999"), (std::vector<int>{107, 104}));
}

TEST_F(Calibration, LoaderSkipsWhatIsNotARecord) {
    load(R"({"RECORDS": [1, "x", {"IR_SERIAL": "160Core-000000001"},
             {"IR_SERIAL": "160Core-000000002", "KEY_X": "9", "KEY_Y": 1},
             {"IR_SERIAL": "160Core-000000003", "KEY_X": 61, "KEY_Y": 62}]})");
    EXPECT_EQ(forCamera("160Core-000000003"), (std::vector<int>{61, 62}));
    EXPECT_EQ(forCamera("160Core-000000002"), (std::vector<int>{107, 104}));
}

TEST_F(Calibration, RecordsAreReadAsTheirDocumentStands) {
    load(R"({"OTHER": [{"IR_SERIAL": "160Core-000000004", "KEY_X": 1, "KEY_Y": 1}],
             "RECORDS": [{"IR_SERIAL": "160Core-000000004", "KEY_X": 2, "KEY_Y": 2}],
             "RECORDS": [{"IR_SERIAL": "160Core-000000005", "KEY_X": {"a": 1}, "KEY_Y": 5},
                         {"IR_SERIAL": "160Core-000000006", "KEY_X": 7, "KEY_X": 8, "KEY_Y": 9,
                          "NOTE": {"KEY_X": 99}}]})");
    // The later RECORDS member replaces the earlier one; the last value of a
    // member counts; nested values are not members of the record.
    EXPECT_EQ(forCamera("160Core-000000004"), (std::vector<int>{107, 104}));
    EXPECT_EQ(forCamera("160Core-000000005"), (std::vector<int>{107, 104}));
    EXPECT_EQ(forCamera("160Core-000000006"), (std::vector<int>{8, 9}));
}

TEST_F(Calibration, TextOfAnotherFormLeavesTheTableAsItWas) {
    for (const char* text : {"", "{", "[]", R"({"RECORDS": {}})", R"({"records": []})",
                             "{\"RECORDS\": [] /* comment */}"})
        load(text);
    EXPECT_EQ(forCamera("160Core-160019093"), (std::vector<int>{130, 113}));
}

}  // namespace
