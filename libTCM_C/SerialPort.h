#ifndef TCM_SERIALPORT_H
#define TCM_SERIALPORT_H

#include <atomic>
#include <string>
#include <thread>

#include "IDataComm.h"
#include "Mutex.h"

namespace serial {
class Serial;
}

// The module's serial line over the serial library: 8N1, no flow control, a
// reader thread that sleeps in poll() while the line is quiet (no periodic
// wake-up: closePort wakes it through an eventfd) and hands every chunk of at
// most BUFFER_SIZE bytes to the delegate.
class SerialPort : public IDataComm {
public:
    // Why the last openPort failed: no permission, a path that is no serial
    // port (a regular file, a pipe), or anything else (missing, unplugged,
    // in use, out of threads).
    enum class OpenFailure { NONE, NOT_PERMITTED, NOT_A_SERIAL_PORT, UNAVAILABLE };
    // What the driver answered when the last successful openPort asked it
    // for low latency (ASYNC_LOW_LATENCY: an FTDI adapter then hands on
    // received bytes after 1 ms instead of 16). The port opens whatever the
    // answer.
    enum class LowLatency {
        NOT_ASKED,    // no port opened yet
        SET,          // the flag is on (it was, or the driver took it)
        REFUSED,      // the driver knows the flag but refused to set it
        UNSUPPORTED,  // no serial driver behind the port (a pty, a UART without it)
    };
    // The ioctl the open path uses for TIOCGSERIAL and TIOCSSERIAL.
    using SerialIoctl = int (*)(int fd, unsigned long request, void* arg);

    static constexpr int BUFFER_SIZE = 1024;
    // Longest time one read of the bytes poll() announced waits for them.
    static constexpr unsigned int READ_WAIT_MS = 10;
    // Longest time one write waits for room in the device's output buffer.
    // It must be at least 2: the serial library (1.2.1) checks the time left
    // before its first attempt and writes nothing at all with 0 or 1.
    static constexpr unsigned int WRITE_WAIT_MS = 50;

    SerialPort();
    void readData() override;
    int writeData(const unsigned char* data, int len) override EXCLUDES(m_mtxPort);
    virtual ~SerialPort();
    // Closes an open port first. True when the device opened and the reader
    // thread runs. Blocks for the open and, when reopening, for closePort.
    virtual bool openPort(const std::string& port, unsigned int baud) EXCLUDES(m_mtxControl);
    // Stops the reader and closes the device; once it has returned, no byte
    // of this line reaches the delegate (bytes already read are dropped).
    // From any thread but the reader it wakes the reader and waits for it to
    // leave (the delegate's current call, if any); from the reader thread
    // itself it does not wait.
    virtual void closePort() EXCLUDES(m_mtxControl, m_mtxPort);
    virtual bool isOpened();
    // Cause of the last failed openPort (NONE after one that succeeded).
    OpenFailure lastOpenFailure() const;
    // The low latency outcome of the last successful openPort.
    LowLatency lastLowLatency() const;
    // Test seam: the ioctl used to ask for low latency; null goes back to
    // the system's. Set it while no port opens.
    static void setSerialIoctl(SerialIoctl ioctl);

    // Receiver of bytes and errors; null disconnects. Set before opening.
    void setDelegate(IHandleDataDelegate* delegate);

private:
    void readThread();
    // closePort on a thread other than the reader.
    void closeFromHost() REQUIRES(m_mtxControl) EXCLUDES(m_mtxPort);
    // closePort (or the destructor) on the reader thread itself.
    void stopOnReader(bool destroying) EXCLUDES(m_mtxPort);
    // Makes the reader's poll() return.
    void wakeReaderLocked() REQUIRES(m_mtxPort);
    // Closes and deletes the port object and the reader's descriptors.
    void releaseSerialLocked() REQUIRES(m_mtxPort);
    // Opens the line's own descriptor that the reader polls, and the wake-up
    // eventfd; sets m_eOpenFailure when the path cannot be one.
    bool openPollDescriptors(const std::string& port) REQUIRES(m_mtxControl);
    // Sleeps until the line has bytes or an error, or closePort wakes the
    // reader; false when woken.
    bool waitForLine(int lineFd, int wakeFd);

    // Serialises openPort and closePort on the threads other than the reader.
    // The reader never takes it, so a closePort that joins the reader while
    // holding it cannot deadlock with the reader closing the port itself.
    Mutex m_mtxControl;
    // Guards the replacement of m_pSerial, the reader's thread object and
    // the writes.
    Mutex m_mtxPort;
    std::thread m_readThread GUARDED_BY(m_mtxPort);
    // The reader's descriptors: a descriptor of the line's own (the serial
    // library does not hand out its one) and an eventfd that closePort
    // signals. Closed with the port object, never while the reader polls.
    int m_fdLine GUARDED_BY(m_mtxPort);
    int m_fdWake GUARDED_BY(m_mtxPort);
    std::atomic<bool> m_bRunning;
    // Replaced under m_mtxPort; the reader reads it without the lock (only
    // the reader itself, or a closer after joining it, deletes the object).
    std::atomic<serial::Serial*> m_pSerial;
    std::atomic<IHandleDataDelegate*> m_pDelegate;
    std::atomic<OpenFailure> m_eOpenFailure;
    std::atomic<LowLatency> m_eLowLatency;
};

#endif
