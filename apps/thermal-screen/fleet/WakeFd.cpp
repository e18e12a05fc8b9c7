#include "fleet/WakeFd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "app/AppError.h"

namespace screen {

WakeFd::WakeFd() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (m_fd < 0) throw runtimeError("cannot make an eventfd for the network thread");
}

WakeFd::~WakeFd() { close(m_fd); }

void WakeFd::wake() {
    const uint64_t one = 1;
    // Fails only when the counter is full, and then it is readable anyway.
    [[maybe_unused]] const ssize_t written = write(m_fd, &one, sizeof one);
}

void WakeFd::drain() {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(m_fd, &count, sizeof count);
}

}  // namespace screen
