// FileDescriptor: an open file descriptor, closed on every way out.
#ifndef THERMAL_SCREEN_FILEDESCRIPTOR_H
#define THERMAL_SCREEN_FILEDESCRIPTOR_H

#include <unistd.h>

namespace screen {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace screen

#endif
