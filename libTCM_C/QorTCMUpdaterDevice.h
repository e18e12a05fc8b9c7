#ifndef TCM_QORTCMUPDATERDEVICE_H
#define TCM_QORTCMUPDATERDEVICE_H

#include <atomic>
#include <condition_variable>
#include <string>
#include <vector>

#include "Mutex.h"
#include "TCMVirtualDevice.h"

class QorTCMUpdaterDevice;

class ITCMUpdateDelegate {
public:
    // Update thread, once per step, before the update goes on.
    virtual void onUpdate(QorTCMUpdaterDevice* device, bool success, int progress) = 0;
};

// Firmware version, soft reset and firmware update of the module.
//
// While an update runs, askVersion, softReset, setFirmData and startUpdate
// are refused (empty text, false, no change, no second update; the first two
// report the outcome REFUSED). The destructor waits for
// a running update to end.
class QorTCMUpdaterDevice : public TCMVirtualDevice {
public:
    static const int PACK_SIZE = 128;
    // Packet frame numbers run from 0x8001 to 0xFFFF.
    static const int MAX_PACKETS = 0x7FFF;
    static constexpr int VERSION_TIMEOUT_MS = 200;
    static constexpr int BEGIN_TIMEOUT_MS = 3000;
    static constexpr int TRANSMIT_TIMEOUT_MS = 500;
    static constexpr int COMPLETE_TIMEOUT_MS = 15000;
    static constexpr int SOFTRESET_TIMEOUT_MS = 500;

    QorTCMUpdaterDevice();
    bool canHandleFTDICommand(unsigned char main, unsigned char sub) override;
    void onHandleFTDICommand(const std::vector<unsigned char>& frame) override;
    ~QorTCMUpdaterDevice() override;

    void setUpdateDelegate(ITCMUpdateDelegate* delegate);
    // Blocks up to 200 ms, after the requests queued before it. The version
    // text as the module sent it, or "" without a reply.
    std::string askVersion() EXCLUDES(m_requests);
    // Copies the image; false (and no change) while an update runs.
    bool setFirmData(const std::vector<unsigned char>& data) EXCLUDES(m_mtxUpdate);
    // Starts doUpdate on its own thread and returns at once; false when an
    // update runs already.
    bool startUpdate() EXCLUDES(m_mtxUpdate);
    bool isUpdating() const;
    // Blocks up to 500 ms, after the requests queued before it. True when
    // the module answered.
    bool softReset() EXCLUDES(m_requests);

    bool doUpdate() EXCLUDES(m_mtxUpdate, m_requests);
    bool beginUpdate() EXCLUDES(m_requests);
    bool transmitData(std::vector<unsigned char> packet, int index) EXCLUDES(m_requests);
    bool completeUpdate() EXCLUDES(m_requests);
    void updateProgress(bool success, int progress);

private:
    // The report that ends an update.
    struct UpdateOutcome {
        bool success;
        int progress;
    };

    // Who asks: the host's requests are refused while an update runs, the
    // update's own are not.
    enum class Origin { HOST, UPDATE };
    // One request of the updater; logs its outcome under name (per-packet
    // outcomes as debug); what names it in the last error. Flash reports
    // also end the waits of begin, packet and completion.
    bool runRequest(unsigned char sub, const std::vector<unsigned char>& extra, int frame,
                    int timeoutMs, const char* name, const char* what, Origin origin)
        EXCLUDES(m_requests);
    // The host stays off the updater while an update runs: true (and the
    // last error set) when the host's request named what must be refused.
    bool refusedForUpdate(const char* what) const;
    // The steps of an update with their intermediate reports.
    UpdateOutcome sendImage() EXCLUDES(m_mtxUpdate);
    // Body of the update thread: doUpdate, then leaves the thread count.
    void updateThread() EXCLUDES(m_mtxUpdate);

    std::atomic<ITCMUpdateDelegate*> m_pUpdateDelegate;
    std::string m_strVersion;                // reply data, handed over by m_requests
    Mutex m_mtxUpdate;                       // guards the image and the update's start and end
    std::condition_variable_any m_cvUpdate;  // signalled when an update thread ends
    std::vector<unsigned char> m_vecFirmData GUARDED_BY(m_mtxUpdate);
    std::atomic<bool> m_bUpdating;                 // set and cleared under m_mtxUpdate
    int m_nUpdateThreads GUARDED_BY(m_mtxUpdate);  // update threads not yet ended
};

#endif
