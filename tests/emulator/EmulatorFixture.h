// A started emulator with the test's end of its line open.
#ifndef TESTS_EMULATOR_EMULATORFIXTURE_H
#define TESTS_EMULATOR_EMULATORFIXTURE_H

#include <gtest/gtest.h>

#include <memory>

#include "ModuleEmulator.h"
#include "SlaveLink.h"

namespace emutest {

using sim::ModuleEmulator;

class EmulatorTest : public testing::Test {
protected:
    // No automatic reports and short motions, so that every frame the test
    // reads is one it caused.
    static ModuleEmulator::Options quietOptions() {
        ModuleEmulator::Options options;
        options.proximityPeriodMs = 0;
        options.motorMsPerUnit = 1;
        options.limitResetMs = 20;
        return options;
    }

    void start(const ModuleEmulator::Options& options = quietOptions()) {
        m_pEmulator = std::make_unique<ModuleEmulator>(options);
        ASSERT_TRUE(m_pEmulator->start());
        m_pLink = std::make_unique<SlaveLink>(m_pEmulator->devicePath());
        ASSERT_TRUE(m_pLink->isOpen());
    }

    ModuleEmulator& emulator() { return *m_pEmulator; }
    SlaveLink& link() { return *m_pLink; }

    // The next frame from the module, or an empty vector after a timeout.
    Bytes nextFrame(int nTimeoutMs = 2000) {
        return link().readFrame(nTimeoutMs).value_or(Bytes{});
    }

    // Sends a request given in hex and returns the next frame from the module.
    Bytes exchange(const std::string& strRequest) {
        link().write(hex(strRequest));
        return nextFrame();
    }

private:
    std::unique_ptr<ModuleEmulator> m_pEmulator;
    std::unique_ptr<SlaveLink> m_pLink;
};

// The 96-byte preset record used across the tests: offsets 10 and -3,
// serial "AB12".
inline Bytes exampleRecord() {
    return concat(concat(hex("51 4F 52 01 00 00 00 0A FF FF FF FD 41 42 31 32"), Bytes(12, 0x00)),
                  Bytes(68, 0xFF));
}

}  // namespace emutest

#endif
