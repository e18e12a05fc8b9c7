// A report storm on a line paced at its real rate while two host threads make
// requests: every request gets its own reply, no report is lost or reordered,
// Stop returns promptly and Start works again on a fresh line.
#include <atomic>
#include <thread>

#include "FaultSupport.h"

namespace {

// Distance of the storm's own reports: the sequence numbered below stays
// under it.
constexpr int kStormDistance = 60000;
// Ten times the module's usual 10 reports per second.
constexpr int kStormPerSecond = 100;
// Numbered reports from the test thread at about 300 per second: with the
// storm 400 reports of 12 bytes, 4800 of the line's 11520 bytes per second,
// which leaves room for the requests and their replies.
constexpr int kNumbered = 600;
constexpr auto kNumberedGap = std::chrono::microseconds(3300);
constexpr int kRounds = 25;

class Storm : public e2e::WithModule {
protected:
    Storm() : e2e::WithModule(pacedOptions()) {}
    static sim::ModuleEmulator::Options pacedOptions() {
        sim::ModuleEmulator::Options options = quietOptions();
        options.pace = true;
        return options;
    }
};

// Each round writes a record of its own and reads it back.
void presetRounds(std::atomic<int>& wrong) {
    for (int round = 1; round <= kRounds; ++round) {
        const std::string serial = "ROUND" + std::to_string(round);
        if (!UpdatePreset(round, -round, serial.c_str()) || !HasPreset() ||
            GetPresetOffsetX() != round || GetPresetOffsetY() != -round ||
            faults::presetSerial() != serial)
            ++wrong;
    }
}

void versionRounds(std::atomic<int>& wrong) {
    for (int round = 0; round < 2 * kRounds; ++round)
        if (faults::tcmVersion() != "1.0.5") ++wrong;
}

TEST_F(Storm, RequestsGetTheirOwnRepliesAndNoReportIsLost) {
    faults::recordDistances();
    m_module.setPerson(sim::Presence::Distance, kStormDistance);
    m_module.setReportStorm(kStormPerSecond);

    std::atomic<int> wrongPresets{0};
    std::atomic<int> wrongVersions{0};
    std::thread presets(presetRounds, std::ref(wrongPresets));
    std::thread versions(versionRounds, std::ref(wrongVersions));
    for (int i = 1; i <= kNumbered; ++i) {
        m_module.sendDistance(1, i);
        std::this_thread::sleep_for(kNumberedGap);
    }
    presets.join();
    versions.join();

    EXPECT_EQ(wrongPresets, 0);
    EXPECT_EQ(wrongVersions, 0);
    ASSERT_TRUE(faults::distances().waitFor(faults::including(kNumbered), 10000));
    std::vector<int> numbered(kNumbered);
    for (int i = 0; i < kNumbered; ++i) numbered[static_cast<size_t>(i)] = i + 1;
    EXPECT_EQ(faults::distancesWithout(kStormDistance), numbered);
    EXPECT_GT(faults::distances().values().size(), numbered.size());  // the storm's came too

    faults::expectWorksOnFreshLine(m_module);
}

}  // namespace
