// Pieces shared by the fault tests: short forms of the SDK's text getters,
// recorders of distances and update reports, and the check that the SDK works
// again on a fresh line.
#ifndef TESTS_FAULTS_FAULTSUPPORT_H
#define TESTS_FAULTS_FAULTSUPPORT_H

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "E2eSupport.h"

namespace faults {

constexpr uint8_t SUB_VERSION = 0x04;
constexpr uint8_t SUB_TRANSMIT = 0x07;
constexpr uint8_t SUB_READ = 0x10;
constexpr uint8_t SUB_WRITE = 0x11;
constexpr uint8_t SUB_SOFTRESET = 0x12;
constexpr uint8_t SUB_ROTATE = 0x77;

using e2e::tcmVersion;

inline std::string presetSerial() {
    char buffer[THERMAL_PRESET_SERIAL_MAX + 1] = {};
    GetPresetSerial(buffer);
    return buffer;
}

// Every distance the SDK hands to the host, in order.
inline e2e::Recorder<float>& distances() {
    static e2e::Recorder<float> recorder;
    return recorder;
}

// A wait condition: the distance has been recorded.
inline std::function<bool(const std::vector<float>&)> including(int distance) {
    return [distance](const std::vector<float>& v) {
        return std::find(v.begin(), v.end(), static_cast<float>(distance)) != v.end();
    };
}

inline void recordDistances() {
    distances().clear();
    SetNewDistanceDelegate([](float distance) { distances().add(distance); });
}

// The values of the recorded distances other than marker, in order.
inline std::vector<int> distancesWithout(int marker) {
    std::vector<int> kept;
    for (float distance : distances().values())
        if (static_cast<int>(distance) != marker) kept.push_back(static_cast<int>(distance));
    return kept;
}

using Report = std::pair<bool, int>;

inline e2e::Recorder<Report>& updateReports() {
    static e2e::Recorder<Report> recorder;
    return recorder;
}

inline bool updateFinished(const std::vector<Report>& reports) {
    return !reports.empty() && (!reports.back().first || reports.back().second == 100);
}

// Hands an image of size bytes to the SDK and starts the update.
inline void startUpdate(size_t size) {
    updateReports().clear();
    SetUpdateCallback([](bool success, int progress) { updateReports().add({success, progress}); });
    std::vector<unsigned char> image(size);
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<unsigned char>(i * 13);
    SetFirmwareData(image.data(), static_cast<int>(image.size()));
    StartUpdate();
}

// Stop returns promptly, and a Start on a fresh line of the same module
// works: requests get their replies and reports arrive.
inline void expectWorksOnFreshLine(sim::ModuleEmulator& module) {
    EXPECT_LT(e2e::elapsedMs([] { Stop(); }), 1000);
    ASSERT_TRUE(module.start());
    SetModulePort(module.devicePath().c_str());
    ASSERT_TRUE(Start());
    EXPECT_EQ(tcmVersion(), "1.0.5");
    EXPECT_TRUE(UpdatePreset(5, 6, "FRESH"));
    EXPECT_TRUE(HasPreset());
    EXPECT_EQ(presetSerial(), "FRESH");
    recordDistances();
    module.sendDistance(1, 4321);
    EXPECT_TRUE(distances().waitFor(including(4321)));
}

}  // namespace faults

#endif
