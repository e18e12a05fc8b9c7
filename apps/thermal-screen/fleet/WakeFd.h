// WakeFd: an eventfd that one thread polls and any other writes to wake it.
#ifndef THERMAL_SCREEN_FLEET_WAKEFD_H
#define THERMAL_SCREEN_FLEET_WAKEFD_H

namespace screen {

class WakeFd {
public:
    // Throws AppError when the kernel has no eventfd to give.
    WakeFd();
    ~WakeFd();
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;

    int fd() const { return m_fd; }
    // Any thread; never blocks.
    void wake();
    // The polling thread, once poll() said the descriptor is readable.
    void drain();

private:
    int m_fd;
};

}  // namespace screen

#endif
