#ifndef TCM_TCMVIRTUALDEVICE_H
#define TCM_TCMVIRTUALDEVICE_H

#include <atomic>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "FTDICommand.h"
#include "IDataComm.h"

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
// A request (on the caller's thread) holds the peripheral's request lock for
// its whole run, so requests to one peripheral are served one at a time. It
// names the (main, sub) pairs that count as its reply; a reply handler (on the
// reader thread) stores its data only through completeReply(), which accepts a
// frame only while a request that names it is waiting. A reply that arrives
// after sending but before the wait begins ends the wait at once; a reply that
// arrives after the request gave up, or that names another request, changes
// nothing.
class TCMVirtualDevice : public FTDICommandDelegate {
public:
    // Diagnostic switch: frame dumps, checksum failures and request outcomes
    // are printed while it is true. False at start; only the host sets it.
    TCM_EXPORT static bool LOG_FTDI_SEND_RECV;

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
    // A request's outcome line: "<name>:<result>" after a reply, "<name>
    // timeout" without one.
    static void printOutcome(const char* name, bool replied, bool result);

    // Serialises the requests of this peripheral; hold it for the whole
    // operation, including the reading of its results.
    std::unique_lock<std::mutex> lockRequest();
    // Sends command (owned) and waits up to timeoutMs for a reply whose key
    // is in replies: first spinning (yielding) for up to SPIN_US, then
    // asleep. The caller holds lockRequest() and has reset its result state.
    // True when a reply came in time.
    bool exchange(FTDICommand* command, int timeoutMs,
                  std::initializer_list<unsigned short> replies);
    // Reader side: when a request that accepts (main, sub) is waiting, runs
    // store() under the reply lock, ends the wait and returns true; otherwise
    // returns false and store() is not run.
    template <class Store>
    bool completeReply(unsigned char main, unsigned char sub, Store&& store) {
        {
            std::lock_guard<std::mutex> lock(m_mtxReply);
            if (!acceptsLocked(replyKey(main, sub))) return false;
            store();
            m_bReplied.store(true, std::memory_order_release);
        }
        // Notified after unlocking, so the woken request does not at once
        // block again on the reply lock.
        m_cvReply.notify_all();
        return true;
    }

    bool m_bResult;
    std::condition_variable m_cvReply;
    std::mutex m_mtxReply;
    IDataComm* m_pDataComm;
    TCMFrameDelegate* m_pFrameDelegate;

private:
    bool acceptsLocked(unsigned short key) const;
    void spinForReply() const;

    static constexpr int SPIN_US = 100;

    static constexpr int MAX_REPLY_KEYS = 6;
    std::mutex m_mtxRequest;
    unsigned short m_awReplyKeys[MAX_REPLY_KEYS];
    int m_nReplyKeys;  // > 0 while a request waits
    // Written under m_mtxReply; also read without it while a request spins
    // for a quick reply before it sleeps.
    std::atomic<bool> m_bReplied;
};

#endif
