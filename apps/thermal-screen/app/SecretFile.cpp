/*
 * Reads a one-line secret through a single descriptor: the type, size and mode checks run on the
 * opened file itself, so replacing the path meanwhile cannot swap in an unchecked one.
 */
#include "app/SecretFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/AppError.h"
#include "app/FileDescriptor.h"

namespace screen {

namespace {

constexpr off_t kMaxBytes = 4096;

}  // namespace

std::string readSecretFile(const std::string& path, const std::string& what) {
    const std::string name = what + " file " + path;
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, so that the regular-file
    // check below gets to reject it.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) throw runtimeError("cannot read the " + name + ": " + std::strerror(errno));
    struct stat info {};
    if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxBytes)
        throw runtimeError("the " + name + " must be a regular file of at most 4 KiB");
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        throw runtimeError("the " + name +
                           " may be read by other users: allow its owner only (chmod 600)");
    std::string text(static_cast<size_t>(info.st_size), '\0');
    const ssize_t got = ::read(file.get(), text.data(), text.size());
    if (got < 0) throw runtimeError("cannot read the " + name + ": " + std::strerror(errno));
    text.resize(static_cast<size_t>(got));
    // Without a line end find_first_of returns npos and substr keeps the whole text; "abc\r\n"
    // gives "abc".
    text = text.substr(0, text.find_first_of("\r\n"));
    if (text.empty()) throw runtimeError("the " + name + " is empty");
    return text;
}

}  // namespace screen
