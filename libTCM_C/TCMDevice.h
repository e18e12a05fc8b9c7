#ifndef TCM_TCMDEVICE_H
#define TCM_TCMDEVICE_H

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "IDataComm.h"
#include "SerialPort.h"
#include "TCMVirtualDevice.h"

class QorTCMUpdaterDevice;
class QorTCMHeartBeatDevice;

// Told when the module's line fails (hang-up, unplug, read error): on the
// reader thread, after the port was closed.
class ILinkStateListener {
public:
    virtual void onLinkLost() = 0;

protected:
    ~ILinkStateListener() = default;
};

// The module seen as one object: owns the serial port and the peripherals,
// cuts received bytes into frames, checks them, keeps the frame number
// sequence and offers each good frame to every peripheral.
class TCMDevice : public IHandleDataDelegate, public TCMFrameDelegate {
public:
    TCMDevice();
    // Reader thread: appends the bytes and dispatches every complete frame.
    void onHandleDataRecv(const unsigned char* data, int len) override;
    // Reader thread: the line failed; closes the link.
    void onCommError() override;
    virtual ~TCMDevice();
    virtual void init();
    virtual void startCheck();
    virtual void stopCheck();
    int getFrameValue() override;

    // Opens port at 115200 bit/s with an empty receive buffer and starts
    // supervision; result of openPort. Works again after a line failure (the
    // frame number sequence goes on). Blocks for the open and, when a link
    // is open or its reader has not been joined yet, for close.
    bool open(std::string port);
    // Closes the link and tells the peripherals (a waiting request fails at
    // once). Once it has returned, on any thread, no frame of this link is
    // dispatched any more; bytes already read are dropped. From a listener
    // on the reader thread it closes without waiting for that thread;
    // otherwise it waits for the reader to leave (see SerialPort::closePort).
    void close();
    bool isOpened();
    // Cause of the last failed open.
    SerialPort::OpenFailure lastOpenFailure() const;
    // Receiver of line failures; null disconnects. Set before opening.
    void setLinkStateListener(ILinkStateListener* listener);

    QorTCMUpdaterDevice* getTCMUpdaterDevice();
    QorTCMHeartBeatDevice* getTCMHeartBeatDevice();

    void updateFrame(int value);
    std::vector<unsigned char> getFirstNData(int n);
    // True when header (sync byte, L, header sum) passes: the sync byte
    // first and the last byte the sum of the others.
    bool checkHeader(const std::vector<unsigned char>& header);
    void handleValidFrame(const std::vector<unsigned char>& frame);

protected:
    // Starts the destruction: from here on no received frame reaches a
    // peripheral, and the port is closed (its reader joined). The most
    // derived destructor calls it first, so that the reader thread makes no
    // call into an object whose destruction has begun; ~TCMDevice calls it
    // too. Idempotent.
    void beginDestruction();

    template <class T>
    T* findDevice() {
        for (TCMVirtualDevice* device : m_vecDevices)
            if (T* found = dynamic_cast<T*>(device)) return found;
        return nullptr;
    }

    SerialPort m_serialPort;
    std::deque<char> m_dqRecvBuffer;
    std::vector<TCMVirtualDevice*> m_vecDevices;
    std::atomic<int> m_nFrameValue;

private:
    // Cuts every complete frame off the front of m_dqRecvBuffer, as long as
    // the link that was open at the call (epoch) stays open.
    void extractFrames(unsigned int epoch);
    // What the bytes from offset on in m_dqRecvBuffer hold.
    enum class Candidate { NO_FRAME, INCOMPLETE, FRAME };
    Candidate candidateAt(size_t offset);
    // While the front's header waits for its announced length: whether a
    // complete valid frame already lies in the bytes behind the front.
    bool validFrameBehindFront();
    // Drops count bytes off the front; the search behind it starts anew.
    void dropFront(size_t count);

    // How far validFrameBehindFront has looked behind the current front:
    // the next offset to examine, and the offsets of candidates that were
    // still incomplete. Each new chunk is examined once, not the whole
    // pending span again.
    struct ResyncSearch {
        size_t next = 1;
        std::vector<size_t> incomplete;
    };
    ResyncSearch m_resync;
    // Counts the closes: a dispatch that began under an older count stops.
    std::atomic<unsigned int> m_nLinkEpoch;

    // Set when destruction begins: no frame reaches a peripheral after it.
    std::atomic<bool> m_bDestroying;
    std::atomic<ILinkStateListener*> m_pLinkListener;
};

#endif
