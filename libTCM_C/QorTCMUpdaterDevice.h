#ifndef TCM_QORTCMUPDATERDEVICE_H
#define TCM_QORTCMUPDATERDEVICE_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
// are refused (empty text, false, no change, no second update). The
// destructor waits for a running update to end.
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
    // Blocks up to 200 ms. The version text, or "" without a reply.
    std::string askVersion();
    // Copies the image; false (and no change) while an update runs.
    bool setFirmData(const std::vector<unsigned char>& data);
    // Starts doUpdate on its own thread and returns at once; false when an
    // update runs already.
    bool startUpdate();
    bool isUpdating() const;
    // Blocks up to 500 ms. True when the module answered.
    bool softReset();

    bool doUpdate();
    bool beginUpdate();
    bool transmitData(std::vector<unsigned char> packet, int index);
    bool completeUpdate();
    void updateProgress(bool success, int progress);

private:
    // The report that ends an update.
    struct UpdateOutcome {
        bool success;
        int progress;
    };

    // One request of the updater; prints its outcome under name. Flash
    // reports also end the waits of begin, packet and completion.
    bool runRequest(unsigned char sub, const std::vector<unsigned char>& extra, int frame,
                    int timeoutMs, const char* name);
    // The request lock for a request of the host; not taken (not owned)
    // while an update runs.
    std::unique_lock<std::mutex> lockHostRequest();
    // runRequest with the request lock already held by the caller.
    bool runLocked(unsigned char sub, const std::vector<unsigned char>& extra, int frame,
                   int timeoutMs, const char* name);
    // The steps of an update with their intermediate reports.
    UpdateOutcome sendImage();
    // Body of the update thread: doUpdate, then leaves the thread count.
    void updateThread();

    std::atomic<ITCMUpdateDelegate*> m_pUpdateDelegate;
    std::string m_strVersion;
    std::vector<unsigned char> m_vecFirmData;
    std::thread m_updateThread;
    std::atomic<bool> m_bUpdating;
    int m_nUpdateThreads;                // update threads not yet ended; guarded by m_mtxUpdate
    std::mutex m_mtxUpdate;              // guards m_vecFirmData and the update's start/end
    std::condition_variable m_cvUpdate;  // signalled when an update thread ends
};

#endif
