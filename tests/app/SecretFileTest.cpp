// Secrets read from a file: only a private regular file is taken.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/AppError.h"
#include "app/SecretFile.h"

namespace {

namespace fs = std::filesystem;

class SecretFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps two runs on one machine out of each other's folder.
        m_dir = fs::temp_directory_path() / ("secret-file-test-" + std::to_string(getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string write(const std::string& name, const std::string& text, mode_t mode) {
        const fs::path path = m_dir / name;
        // The temporary stream is closed at the end of this statement, so the text is written
        // before chmod sets the exact mode. The mode given at creation would depend on the umask,
        // and a file already at 0400 could not be opened for writing.
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
        return path.string();
    }

    fs::path m_dir;
};

TEST_F(SecretFileTest, APrivateFileGivesItsFirstLine) {
    EXPECT_EQ(screen::readSecretFile(write("token", "s3cret-token\nsecond\n", 0600), "token"),
              "s3cret-token");
    EXPECT_EQ(screen::readSecretFile(write("bare", "no-line-end", 0400), "token"), "no-line-end");
}

TEST_F(SecretFileTest, LooseEmptyLinkedOrOddFilesAreRefusedWithAReason) {
    const std::string good = write("good", "abc\n", 0600);
    // The link leads to a file that would be accepted by its own path, so the refusal is for the
    // link itself.
    fs::create_symlink(good, m_dir / "link");
    mkfifo((m_dir / "fifo").c_str(), 0600);
    struct Case {
        std::string path;
        const char* reason;
    };
    // In the "empty" case only the first line is blank: the text after it must not be taken
    // instead. The FIFO has no writer, so a blocking open would hang here.
    for (const Case& c :
         {Case{write("group", "abc\n", 0640), "other users"},
          Case{write("world", "abc\n", 0604), "other users"},
          Case{write("empty", "\nabc\n", 0600), "empty"},
          Case{(m_dir / "link").string(), "cannot read"},
          Case{(m_dir / "fifo").string(), "regular file"}, Case{m_dir.string(), "regular file"},
          Case{(m_dir / "missing").string(), "cannot read"}}) {
        try {
            screen::readSecretFile(c.path, "token");
            ADD_FAILURE() << c.path << " was taken";
        } catch (const screen::AppError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("token file"), std::string::npos);
            EXPECT_EQ(error.exitCode(), 1);
        }
    }
}

}  // namespace
