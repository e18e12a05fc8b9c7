/*
 * Reads one snapshot into memory after checking its name and then its file. The name is checked
 * before it is joined to the folder, so no slash or ".." gets into the path. Type and size are
 * taken from the opened descriptor, so they describe the very file that is read, even if the
 * folder's entry is replaced meanwhile.
 */
#include "web/SnapshotFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace screen {

// "record-N.png", N of 1 to 19 digits. Checked by hand: std::regex keeps a
// lazily filled locale cache that two threads compiling at once race on.
bool isSnapshotName(const std::string& name) {
    const std::string prefix = "record-", suffix = ".png";
    // The name must exceed 7 + 4 characters, which guarantees at least one between prefix and
    // suffix.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const auto first = name.begin() + static_cast<long>(prefix.size());
    const auto last = name.end() - static_cast<long>(suffix.size());
    return last - first <= 19 &&
           std::all_of(first, last, [](unsigned char c) { return std::isdigit(c) != 0; });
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
        // Starts at 0 so that an empty file, which skips the loop, yields an empty text and not a
        // failure.
        ssize_t n = 0;
        while (got < bytes.size() && (n = ::read(fd, bytes.data() + got, bytes.size() - got)) > 0)
            got += static_cast<size_t>(n);
        // A read error gives nothing; a file that ended early gives the bytes got so far.
        if (n >= 0) content = bytes.substr(0, got);
    }
    ::close(fd);
    return content;
}

}  // namespace screen
