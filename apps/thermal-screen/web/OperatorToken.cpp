/*
 * Chooses the operator token at start: a token file comes first, then the command line, and
 * otherwise a random token is made and written to the state folder. The made token replaces the
 * file's earlier content at each such start. Failures are thrown as errors, so a made token is
 * returned only after its file has been written.
 */
#include "web/OperatorToken.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/AppError.h"
#include "app/FileDescriptor.h"
#include "app/SecretFile.h"

namespace screen {

namespace {

// 128 random bits as 32 hexadecimal digits.
std::string randomToken() {
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        throw runtimeError("no random bytes for the operator token");
    std::string token;
    char digits[3];
    for (unsigned char byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        token += digits;
    }
    return token;
}

std::filesystem::path stateFolder() {
    const char* state = std::getenv("STATE_DIRECTORY");
    if (state != nullptr && *state != '\0') {
        // For "/a:/b" this takes "/a"; without a colon strcspn gives the whole length.
        const std::string first(state, std::strcspn(state, ":"));
        return std::filesystem::absolute(first);
    }
    return std::filesystem::current_path();
}

// The made token's file, opened for writing: a new one (O_EXCL, so that
// nothing another user put there is written into), or one that this user
// made before and that only this user may read. A link is never followed.
int openTokenFile(const std::filesystem::path& path) {
    // Only EEXIST leads on to the second open; other failures return the negative descriptor,
    // which writeTokenFile() reports.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
    // Without O_NONBLOCK, opening a FIFO that has no reader would hang the start. O_TRUNC is left
    // out so that a file refused by the checks below keeps its content.
    const int kept = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (kept < 0) return kept;
    struct stat info {};
    // fstat looks at the opened file rather than the path, so the file checked is the one written
    // even if the path changes meanwhile. Mode 0600 passes; 0640 leaves a group bit and is
    // refused.
    if (fstat(kept, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
        (info.st_mode & (S_IRWXG | S_IRWXO)) == 0)
        return kept;
    ::close(kept);
    throw runtimeError("the operator token file " + path.string() +
                       " is another user's, not a regular file, or may be read by others: "
                       "remove it, or give the token with --serve-token-file");
}

// Writes token to path, readable by its owner only; a link in its place is
// refused.
void writeTokenFile(const std::filesystem::path& path, const std::string& token) {
    const FileDescriptor file(openTokenFile(path));
    const std::string text = token + "\n";
    // The order matters: a failed open stops the chain before the descriptor is used, and emptying
    // the file first leaves no tail of a longer earlier text.
    const bool written =
        file.get() >= 0 && ftruncate(file.get(), 0) == 0 &&
        ::write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (!written)
        throw runtimeError("cannot write the operator token file " + path.string() + ": " +
                           std::strerror(errno));
}

}  // namespace

bool isValidToken(const std::string& text) {
    // The range runs from '!' to '~', which shuts out spaces, line ends, control characters and
    // DEL. The unsigned parameter makes bytes from 0x80 up compare as large values, so they fail
    // too.
    return text.size() >= 8 && text.size() <= 256 &&
           std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return c > ' ' && c < 0x7f; });
}

OperatorToken operatorToken(const Options& options) {
    if (!options.serveTokenFile.empty()) {
        const std::string token = readSecretFile(options.serveTokenFile, "operator token");
        if (!isValidToken(token))
            throw runtimeError("the operator token file " + options.serveTokenFile +
                               " needs 8 to 256 printable characters without spaces");
        return {token, "from " + options.serveTokenFile, {}};
    }
    if (!options.serveToken.empty())
        return {options.serveToken, "from the command line",
                "--serve-token can be read by every user of this machine; use "
                "--serve-token-file"};
    const std::filesystem::path path = stateFolder() / kTokenFileName;
    // The origin names only the path, so the start line can show it without giving away the token.
    OperatorToken made{randomToken(), "in " + path.string(), {}};
    writeTokenFile(path, made.value);
    return made;
}

}  // namespace screen
