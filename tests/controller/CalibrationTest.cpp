// The compiled-in calibration table, the record loop, and the default
// calibration's fallbacks.
#include <gtest/gtest.h>
#include <serial.h>

#include <string_view>
#include <vector>

#include "CalibrationData.h"
#include "ThermalController.h"
#include "magsim.h"

namespace {

// Looks up the default calibration pair for a linked camera through the controller. SetUp replaces
// the port lister with this empty one and takes the shared controller instance. forCamera then
// sets the simulated serial, starts the controller and asks for the pair, in that order, because
// the lookup depends on the camera linked at start.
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
    ThermalController* m_controller = nullptr;
};

TEST_F(Calibration, CompiledInTableAnswersForTheLinkedCamera) {
    EXPECT_EQ(forCamera("160Core-160019093"), (std::vector<int>{130, 113}));
}

TEST_F(Calibration, LastRecordOfASerialWins) {
    EXPECT_EQ(forCamera("160Core-160019217"), (std::vector<int>{122, 123}));
}

TEST_F(Calibration, UnknownCameraAndNoCameraGetTheFixedPair) {
    // Asked before forCamera has started the controller, so this covers the case with no camera.
    EXPECT_EQ(m_controller->getDefaultCalibration(), (std::vector<int>{107, 104}));
    EXPECT_EQ(forCamera("160Core-999999999"), (std::vector<int>{107, 104}));
}

TEST_F(Calibration, RecordsAddToTheTableInTheirOrder) {
    // A record packs both numbers into one: 8009 is 8 * 1000 + 9 and gives {8, 9}. For a repeated
    // serial the later record replaces the earlier one, so 61062 has no effect.
    static const CalibrationRecord records[] = {
        {"160Core-000000001", 61062},
        {"160Core-160019093", 1002},
        {"160Core-000000001", 8009},
        {std::string_view("160Core-\0", 9), 3004},
    };
    m_controller->loadCalibration(records, 3);
    EXPECT_EQ(forCamera("160Core-000000001"), (std::vector<int>{8, 9}));
    EXPECT_EQ(forCamera("160Core-160019093"), (std::vector<int>{1, 2}));
    EXPECT_EQ(forCamera("160Core-160019217"), (std::vector<int>{122, 123}));
    // The count bounds the records read, and a serial is its whole bytes.
    m_controller->loadCalibration(records + 3, 1);
    // The loaded serial has nine bytes including its zero. The camera's eight-byte name does not
    // match it, and the fixed pair comes back instead of {3, 4}.
    EXPECT_EQ(forCamera("160Core-"), (std::vector<int>{107, 104}));
}

}  // namespace
