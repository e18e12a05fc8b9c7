#include "SerialPort.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <serial.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "SdkLog.h"

namespace {
// The SerialPort whose reader runs on this thread, if any. Lets closePort
// tell the reader closing its own port (through the delegate's onCommError)
// from any other thread, without a race against the thread's start.
thread_local const SerialPort* t_pReaderOf = nullptr;

class LineFailure : public std::runtime_error {
public:
    LineFailure() : std::runtime_error("serial line readable but without data") {}
};

int systemIoctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }

std::atomic<SerialPort::SerialIoctl> s_serialIoctl{&systemIoctl};

// Asks the driver of the device at path for low latency, on a descriptor of
// its own (the serial library does not hand out its descriptor); the flag
// belongs to the device, not to the descriptor. Logs the outcome at the
// debug level, for a host callback only.
SerialPort::LowLatency askLowLatency(const std::string& path) {
    using LowLatency = SerialPort::LowLatency;
    const SerialPort::SerialIoctl call = s_serialIoctl.load();
    LowLatency outcome = LowLatency::UNSUPPORTED;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    serial_struct info{};
    if (fd >= 0 && call(fd, TIOCGSERIAL, &info) == 0) {
        if ((info.flags & ASYNC_LOW_LATENCY) != 0) {
            outcome = LowLatency::SET;
        } else {
            info.flags |= ASYNC_LOW_LATENCY;
            if (call(fd, TIOCSSERIAL, &info) == 0)
                outcome = LowLatency::SET;
            else
                outcome = errno == ENOTTY || errno == EINVAL ? LowLatency::UNSUPPORTED
                                                             : LowLatency::REFUSED;
        }
    }
    if (fd >= 0) ::close(fd);
    const char* text = outcome == LowLatency::SET       ? "on"
                       : outcome == LowLatency::REFUSED ? "refused by the driver"
                                                        : "not supported by the driver";
    sdklog::note(sdklog::DEBUG, "module port " + sdklog::escape(path) + ": low latency " + text);
    return outcome;
}
}  // namespace

SerialPort::SerialPort()
    : m_fdLine(-1),
      m_fdWake(-1),
      m_bRunning(false),
      m_pSerial(nullptr),
      m_pDelegate(nullptr),
      m_eOpenFailure(OpenFailure::NONE),
      m_eLowLatency(LowLatency::NOT_ASKED) {}

SerialPort::~SerialPort() {
    if (t_pReaderOf == this)
        stopOnReader(true);
    else
        closePort();
}

void SerialPort::setDelegate(IHandleDataDelegate* delegate) { m_pDelegate.store(delegate); }

bool SerialPort::openPort(const std::string& port, unsigned int baud) {
    // The reader cannot replace itself: it would have to join itself.
    if (t_pReaderOf == this) return false;

    MutexLock control(m_mtxControl);
    closeFromHost();

    m_eOpenFailure.store(OpenFailure::UNAVAILABLE);
    if (!openPollDescriptors(port)) return false;
    serial::Serial* pSerial = nullptr;
    try {
        // Inter-byte 0, read constant READ_WAIT_MS, read multiplier 0, write
        // constant WRITE_WAIT_MS, write multiplier 0.
        serial::Timeout timeout(0, READ_WAIT_MS, 0, WRITE_WAIT_MS, 0);
        pSerial = new serial::Serial(port, baud, timeout, serial::eightbits, serial::parity_none,
                                     serial::stopbits_one, serial::flowcontrol_none);
    } catch (const std::exception&) {  // the library's failures, no memory
        delete pSerial;
        pSerial = nullptr;
    }
    if (pSerial == nullptr || !pSerial->isOpen()) {
        delete pSerial;
        MutexLock lock(m_mtxPort);
        releaseSerialLocked();  // the reader's descriptors
        return false;
    }

    m_eLowLatency.store(askLowLatency(port));

    MutexLock lock(m_mtxPort);
    m_pSerial.store(pSerial);
    // Set before the reader starts: the port counts as open (and writable)
    // as soon as openPort returns true.
    m_bRunning.store(true);
    try {
        m_readThread = std::thread(&SerialPort::readThread, this);
    } catch (const std::system_error&) {
        m_bRunning.store(false);
        releaseSerialLocked();
        return false;
    }
    m_eOpenFailure.store(OpenFailure::NONE);
    return true;
}

// The cause of a failed open comes from this descriptor: the serial library
// reports a path that is no terminal without its errno.
bool SerialPort::openPollDescriptors(const std::string& port) {
    const int lineFd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios settings{};
    if (lineFd < 0 || ::tcgetattr(lineFd, &settings) != 0) {
        const int error = errno;
        if (lineFd >= 0) ::close(lineFd);
        if (error == EACCES || error == EPERM) m_eOpenFailure.store(OpenFailure::NOT_PERMITTED);
        if (error == ENOTTY) m_eOpenFailure.store(OpenFailure::NOT_A_SERIAL_PORT);
        return false;
    }
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        ::close(lineFd);
        return false;
    }
    MutexLock lock(m_mtxPort);
    m_fdLine = lineFd;
    m_fdWake = wakeFd;
    return true;
}

SerialPort::OpenFailure SerialPort::lastOpenFailure() const { return m_eOpenFailure.load(); }

SerialPort::LowLatency SerialPort::lastLowLatency() const { return m_eLowLatency.load(); }

void SerialPort::setSerialIoctl(SerialIoctl ioctl) {
    s_serialIoctl.store(ioctl != nullptr ? ioctl : &systemIoctl);
}

void SerialPort::closePort() {
    if (t_pReaderOf == this) {
        stopOnReader(false);
        return;
    }
    MutexLock control(m_mtxControl);
    closeFromHost();
}

// The reader cannot join itself. When it stops its own port (a close from
// inside a delegate call, such as the module device's reaction to a failed
// line) it closes the device and leaves its thread to the next openPort or
// closePort on another thread, which joins it. When the port object itself
// goes, nothing could join the thread later: it is detached, and the reader
// leaves without touching the port again.
void SerialPort::stopOnReader(bool destroying) {
    MutexLock lock(m_mtxPort);
    m_bRunning.store(false);
    releaseSerialLocked();
    if (destroying) {
        t_pReaderOf = nullptr;
        m_readThread.detach();
    }
}

void SerialPort::closeFromHost() {
    std::thread reader;
    {
        MutexLock lock(m_mtxPort);
        if (m_pSerial.load() == nullptr && !m_readThread.joinable()) return;
        m_bRunning.store(false);
        wakeReaderLocked();
        reader = std::move(m_readThread);
    }
    // Never join while holding m_mtxPort: the reader may be closing the port
    // itself and need it. It leaves at once, or after the delegate's current
    // call.
    if (reader.joinable()) reader.join();
    MutexLock lock(m_mtxPort);
    releaseSerialLocked();
}

void SerialPort::wakeReaderLocked() {
    if (m_fdWake < 0) return;
    const uint64_t one = 1;
    // Fails only when the counter is full, and then the reader is woken
    // already.
    [[maybe_unused]] const ssize_t written = ::write(m_fdWake, &one, sizeof one);
}

void SerialPort::releaseSerialLocked() {
    for (int* fd : {&m_fdLine, &m_fdWake}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    serial::Serial* pSerial = m_pSerial.exchange(nullptr);
    if (pSerial == nullptr) return;
    try {
        pSerial->close();
    } catch (const std::exception&) {  // the library's IOException: closed anyway
    }
    delete pSerial;
}

bool SerialPort::isOpened() { return m_pSerial.load() != nullptr && m_bRunning.load(); }

int SerialPort::writeData(const unsigned char* data, int len) {
    if (data == nullptr || len < 0) return -1;
    MutexLock lock(m_mtxPort);
    serial::Serial* pSerial = m_pSerial.load();
    if (pSerial == nullptr || !m_bRunning.load()) return -1;
    try {
        return static_cast<int>(pSerial->write(data, static_cast<size_t>(len)));
    } catch (const std::exception&) {  // the library's exceptions: nothing written
        return -1;
    }
}

bool SerialPort::waitForLine(int lineFd, int wakeFd) {
    pollfd fds[2] = {{lineFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, -1);
        if (ready > 0) return (fds[1].revents & POLLIN) == 0;
        if (ready < 0 && errno != EINTR) throw LineFailure();
    }
}

void SerialPort::readData() {
    int lineFd, wakeFd;
    {
        MutexLock lock(m_mtxPort);
        lineFd = m_fdLine;
        wakeFd = m_fdWake;
    }
    unsigned char buffer[BUFFER_SIZE];
    while (m_bRunning.load()) {
        // The port object and the descriptors stay alive while m_bRunning is
        // true on this thread: only the reader itself, or a closer after
        // joining the reader, releases them.
        serial::Serial* pSerial = m_pSerial.load();
        if (pSerial == nullptr) return;
        if (!waitForLine(lineFd, wakeFd) || !m_bRunning.load()) return;
        const size_t waiting = pSerial->available();
        // Readable without anything to read: the line is gone (a closed
        // pseudo-terminal master, an unplugged adapter).
        if (waiting == 0) throw LineFailure();
        const size_t count = pSerial->read(buffer, std::min<size_t>(waiting, BUFFER_SIZE));
        // A close that began during the read drops what was read.
        if (count == 0 || !m_bRunning.load()) continue;
        IHandleDataDelegate* delegate = m_pDelegate.load();
        if (delegate == nullptr) continue;
        delegate->onHandleDataRecv(buffer, static_cast<int>(count));
        if (t_pReaderOf != this) return;  // the delegate destroyed the port
    }
}

// Only exceptions end the reading as a line failure: the serial library's
// (all std::exception), a LineFailure, a failed allocation. Anything else
// passes, above all the forced unwind of a thread that the C library ends
// (pthread_exit, as a host's language runtime does to a thread that calls
// back into it while the process exits): swallowing that one aborts the
// process.
void SerialPort::readThread() {
    t_pReaderOf = this;
    try {
        readData();
        return;
    } catch (const std::exception&) {
    }
    // A deliberate close is not a line failure.
    if (!m_bRunning.load()) return;
    sdklog::write(sdklog::ERROR, "error");
    IHandleDataDelegate* delegate = m_pDelegate.load();
    if (delegate != nullptr) delegate->onCommError();
}
