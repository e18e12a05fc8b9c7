#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "EmulatorFixture.h"

namespace {

using namespace emutest;

const char* const kReadRequest = "7E 00 05 83 02 10 00 01 13";

// The emulator with its link in a fresh folder of its own.
class EmulatorLinkTest : public EmulatorTest {
protected:
    void SetUp() override {
        char szFolder[] = "/tmp/emulator-link-XXXXXX";
        ASSERT_NE(mkdtemp(szFolder), nullptr);
        m_strFolder = szFolder;
    }
    void TearDown() override {
        for (const std::string& strName : folderEntries())
            ::unlink((m_strFolder + "/" + strName).c_str());
        ::rmdir(m_strFolder.c_str());
    }

    std::string linkPath() const { return m_strFolder + "/module"; }

    ModuleEmulator::Options linkedOptions() const {
        ModuleEmulator::Options options = quietOptions();
        options.linkPath = linkPath();
        return options;
    }

    std::vector<std::string> folderEntries() const {
        std::vector<std::string> vecNames;
        DIR* pDir = opendir(m_strFolder.c_str());
        if (!pDir) return vecNames;
        while (const dirent* pEntry = readdir(pDir))
            if (std::string(pEntry->d_name) != "." && std::string(pEntry->d_name) != "..")
                vecNames.push_back(pEntry->d_name);
        closedir(pDir);
        return vecNames;
    }

private:
    std::string m_strFolder;
};

// A host that keeps the link's path finds the same module again after a
// replug: what it stored, where the motor stands, the frame numbers go on.
TEST_F(EmulatorLinkTest, UnplugHangsUpAndPlugBackServesBehindTheSameLink) {
    start(linkedOptions());
    ASSERT_EQ(linkTarget(linkPath()), emulator().devicePath());
    const Bytes vecWrite =
        concat(concat(hex("7E 00 65 E3 02 11 00 02"), exampleRecord()), hex("AE"));
    link().write(vecWrite);
    EXPECT_EQ(nextFrame(), hex("7E 00 06 84 02 11 00 01 01 15"));
    EXPECT_EQ(exchange("7E 00 07 85 02 77 00 05 00 32 B0"), hex("7E 00 06 84 02 77 00 02 01 7C"));
    EXPECT_EQ(nextFrame(), hex("7E 00 06 84 02 75 00 03 01 7B"));  // switch opens
    EXPECT_EQ(nextFrame(), hex("7E 00 05 83 02 74 00 04 7A"));     // motion finished
    const std::string strOldDevice = emulator().devicePath();

    emulator().unplug();
    EXPECT_TRUE(link().waitHangUp(2000));
    EXPECT_FALSE(emulator().isRunning());
    EXPECT_EQ(linkTarget(linkPath()), "");  // the link goes with the device

    // The old slave is still held open by the test, so the new pty cannot
    // reuse its number: the link must really move.
    ASSERT_TRUE(emulator().plugBack());
    EXPECT_TRUE(emulator().isRunning());
    EXPECT_NE(emulator().devicePath(), strOldDevice);
    EXPECT_EQ(linkTarget(linkPath()), emulator().devicePath());
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"module"});  // no temporary left

    SlaveLink relinked(linkPath());
    ASSERT_TRUE(relinked.isOpen());
    relinked.write(hex(kReadRequest));
    const std::optional<Bytes> vecReply = relinked.readFrame();
    ASSERT_TRUE(vecReply);
    EXPECT_EQ(sim::frameExtra(*vecReply), exampleRecord());
    EXPECT_EQ(sim::frameNumber(*vecReply), 5u);
    EXPECT_EQ(emulator().motorPosition(), 50);
    EXPECT_EQ(emulator().receivedFrames().size(), 3u);
}

// Whatever lies at the path from an earlier run is replaced.
TEST_F(EmulatorLinkTest, TakesThePathOverFromWhatLiesThere) {
    for (const bool bFile : {false, true}) {
        if (bFile)
            ::close(::open(linkPath().c_str(), O_CREAT | O_WRONLY, 0600));
        else
            ASSERT_EQ(::symlink("/dev/pts/nonexistent", linkPath().c_str()), 0);
        ModuleEmulator emulator(linkedOptions());
        ASSERT_TRUE(emulator.start()) << (bFile ? "file" : "stale link");
        EXPECT_EQ(linkTarget(linkPath()), emulator.devicePath());
        SlaveLink host(linkPath());
        EXPECT_TRUE(host.isOpen());
    }
}

TEST_F(EmulatorLinkTest, RemovesItsLinkWhenDestroyed) {
    {
        ModuleEmulator emulator(linkedOptions());
        ASSERT_TRUE(emulator.start());
        emulator.unplug();
    }
    EXPECT_TRUE(folderEntries().empty());
}

TEST_F(EmulatorLinkTest, StartFailsWhenTheLinkCannotBeMade) {
    ModuleEmulator::Options options = quietOptions();
    options.linkPath = linkPath() + "/missing-folder/module";
    ModuleEmulator emulator(options);
    EXPECT_FALSE(emulator.start());
    EXPECT_FALSE(emulator.isRunning());
}

}  // namespace
