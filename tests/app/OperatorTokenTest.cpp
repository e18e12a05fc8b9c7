// The made operator token's file: written only into a file of this user's
// that nobody else may read, never through a link, never into another's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/AppError.h"
#include "web/OperatorToken.h"

namespace fs = std::filesystem;

namespace {

class OperatorTokenFile : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("operator-token-test-" + std::to_string(getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        setenv("STATE_DIRECTORY", m_dir.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("STATE_DIRECTORY");
        fs::remove_all(m_dir);
    }
    fs::path file() const { return m_dir / screen::kTokenFileName; }
    std::string content() const {
        std::string line;
        std::getline(std::ifstream(file()), line);
        return line;
    }
    void put(const std::string& text, mode_t mode) const {
        std::ofstream(file()) << text;
        chmod(file().c_str(), mode);
    }
    fs::path m_dir;
};

TEST_F(OperatorTokenFile, IsMadeOwnerOnlyOrReusedWhenPrivate) {
    const screen::OperatorToken made = screen::operatorToken(screen::Options{});
    struct stat info {};
    ASSERT_EQ(stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(content(), made.value);

    put("an older token that is longer than the new one\n", 0600);
    const screen::OperatorToken again = screen::operatorToken(screen::Options{});
    EXPECT_EQ(content(), again.value);
}

TEST_F(OperatorTokenFile, AnotherUsersLooseOrLinkedFileIsRefusedUntouched) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const fs::path target = m_dir / "elsewhere";
    const Case cases[] = {
        {"readable by others", [&] { put("old\n", 0644); }},
        {"another user's",
         [&] {
             put("old\n", 0600);
             if (geteuid() == 0) {
                 ASSERT_EQ(chown(file().c_str(), 65534, 65534), 0);
             } else {
                 GTEST_SKIP() << "needs root to give the file to another user";
             }
         }},
        {"a link",
         [&] {
             std::ofstream(target) << "old\n";
             chmod(target.c_str(), 0600);
             fs::create_symlink(target, file());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file());
        c.prepare();
        if (::testing::Test::IsSkipped()) continue;
        EXPECT_THROW(screen::operatorToken(screen::Options{}), screen::AppError);
        std::string line;
        std::getline(std::ifstream(c.name == std::string("a link") ? target : file()), line);
        EXPECT_EQ(line, "old");
    }
}

}  // namespace
