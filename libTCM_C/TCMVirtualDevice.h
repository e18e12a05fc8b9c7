#ifndef TCM_TCMVIRTUALDEVICE_H
#define TCM_TCMVIRTUALDEVICE_H

#include <atomic>
#include <utility>
#include <vector>

#include "FTDICommand.h"
#include "IDataComm.h"
#include "RequestOutcome.h"
#include "RequestQueue.h"
#include "SdkLog.h"

#if defined(__GNUC__)
#define TCM_EXPORT __attribute__((visibility("default")))
#else
#define TCM_EXPORT
#endif

// Source of the frame numbers that host frames carry (the module device).
class TCMFrameDelegate {
public:
    virtual int getFrameValue() = 0;
};

// A receiver of frames from the module device's dispatcher.
class FTDICommandDelegate {
public:
    virtual bool canHandleFTDICommand(unsigned char main, unsigned char sub) = 0;
    virtual void onHandleFTDICommand(const std::vector<unsigned char>& frame) = 0;
};

// Base of every peripheral: sending through the module's port and the request
// and reply pattern.
//
// A request (on the caller's thread) holds a turn of the peripheral's request
// queue (RequestTurn on m_requests) while it runs and reads its results, so
// requests to one peripheral are served one at a time, in the order they
// arrived. It names the (main, sub) pairs that count as its reply; a reply
// handler (on the reader thread) stores its data only through completeReply(),
// which accepts a frame only while a request that names it is waiting. A reply
// that arrives after sending but before the wait begins ends the wait at once;
// a reply that arrives after the request gave up, or that names another
// request, changes nothing. When the module's line is lost or closed, a
// waiting request ends at once, failed.
class TCMVirtualDevice : public FTDICommandDelegate {
public:
    // Diagnostic switch: frame dumps (sent and received), checksum failures
    // and request outcomes are logged while it is true. False at start; only
    // the host sets it, from any thread (the reader reads it): atomic, with
    // the layout of the bool it has always been for hosts that set it.
    TCM_EXPORT static std::atomic<bool> LOG_FTDI_SEND_RECV;

    TCMVirtualDevice();
    bool canHandleFTDICommand(unsigned char main, unsigned char sub) override;
    void onHandleFTDICommand(const std::vector<unsigned char>& frame) override;
    virtual ~TCMVirtualDevice();

    void setDataComm(IDataComm* comm);
    void setFrameDelegate(TCMFrameDelegate* delegate);
    // The frame delegate's current number, or 0 without a delegate.
    int getFrame();
    // Takes ownership of command: writes its bytes in one call when a
    // transport is set, then deletes it. Null does nothing.
    void sendData(FTDICommand* command);
    // The module device, on the thread that closes the link (the reader
    // thread after a line failure): the line is gone. A request waiting for
    // its reply ends at once, failed; later requests run as on a closed port.
    void onLinkDown();

    static std::vector<unsigned char> integer2Bytes(int value);
    static int bytes2Integer(const std::vector<unsigned char>& bytes, int offset);

    // Packs a (main, sub) pair into one reply key.
    static constexpr unsigned short replyKey(unsigned char main, unsigned char sub) {
        return static_cast<unsigned short>((main << 8) | sub);
    }

protected:
    // What a reply handler reads of a received frame. False, and nothing set,
    // for a frame too short to be one or one this peripheral does not take.
    struct ReceivedFrame {
        unsigned char main;
        unsigned char sub;
        std::vector<unsigned char> extra;
    };
    bool unpackFrame(const std::vector<unsigned char>& frame, ReceivedFrame& received);
    // A request's outcome line: "<name>:<result>" after a reply (at
    // replyLevel), "<name> timeout" without one (an error).
    static void printOutcome(const char* name, bool replied, bool result,
                             sdklog::Level replyLevel = sdklog::INFO);

    // Reader side: when a request that accepts (main, sub) is waiting, runs
    // store() under the queue's lock, ends the wait and returns true; otherwise
    // returns false and store() is not run.
    template <class Store>
    bool completeReply(unsigned char main, unsigned char sub, Store&& store) {
        return m_requests.complete(replyKey(main, sub), std::forward<Store>(store));
    }

    // The requests of this peripheral, in arrival order; a request holds its
    // turn (RequestTurn) for its whole run, including the reading of its
    // results. m_bResult and each peripheral's reply data are reset by the
    // request's start(), written by the reader thread only while the request
    // waits (completeReply), and read by the request's holder once its wait
    // ended.
    RequestQueue m_requests;
    bool m_bResult;
    IDataComm* m_pDataComm;
    TCMFrameDelegate* m_pFrameDelegate;

private:
    // Writes the command's bytes; false when nothing could be written.
    bool send(const FTDICommand& command);
};

#endif
