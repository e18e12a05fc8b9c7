#include "web/SnapshotFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

namespace screen {

bool isSnapshotName(const std::string& name) {
    static const std::regex pattern(kSnapshotName);
    return std::regex_match(name, pattern);
}

std::optional<std::string> readSnapshot(const std::string& folder, const std::string& name) {
    if (!isSnapshotName(name)) return std::nullopt;
    const int fd =
        ::open((folder + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> content;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxSnapshotBytes) {
        std::string bytes(static_cast<size_t>(info.st_size), '\0');
        size_t got = 0;
        ssize_t n = 0;
        while (got < bytes.size() && (n = ::read(fd, bytes.data() + got, bytes.size() - got)) > 0)
            got += static_cast<size_t>(n);
        if (n >= 0) content = bytes.substr(0, got);
    }
    ::close(fd);
    return content;
}

}  // namespace screen
