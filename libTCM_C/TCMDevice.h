#ifndef TCM_TCMDEVICE_H
#define TCM_TCMDEVICE_H

#include <atomic>
#include <deque>
#include <mutex>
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
    // supervision; result of openPort.
    bool open(std::string port);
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
    // Cuts every complete frame off the front of m_dqRecvBuffer.
    void extractFrames();

    // Set when destruction begins: no frame reaches a peripheral after it.
    std::atomic<bool> m_bDestroying;
    std::atomic<ILinkStateListener*> m_pLinkListener;
};

#endif
