#ifndef THERMAL_FRAMEMAILBOX_H
#define THERMAL_FRAMEMAILBOX_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Mutex.h"
#include "ThermalSDK.h"

// The newest camera frame for hosts that pull frames (WaitNewIRFrame) rather
// than take them in the frame callback. Nothing is copied until a host asks
// for a frame the first time; from then on the frame thread copies every
// frame into a buffer of its own and swaps it in as the newest, so a waiting
// host takes its copy on its own thread and the frame thread waits at most
// for the copies being taken at that moment.
class FrameMailbox {
public:
    // Frame thread: keeps the image as the newest frame once a host pulls
    // frames. No allocation once the buffers have the frame's size.
    void offer(const unsigned char* image, int width, int height, int bytesPerPixel)
        EXCLUDES(m_mtxBack, m_mtxNewest);

    // Host thread: waits up to timeoutMs for a frame newer than
    // afterSequence, copies it into buffer; see WaitNewIRFrame.
    int take(uint64_t afterSequence, int timeoutMs, unsigned char* buffer, size_t size,
             ThermalFrameInfo* info) EXCLUDES(m_mtxNewest);

private:
    std::atomic<bool> m_bWanted{false};
    Mutex m_mtxBack;  // frames delivered by two threads at once take turns here
    std::vector<unsigned char> m_back GUARDED_BY(m_mtxBack);
    Mutex m_mtxNewest ACQUIRED_AFTER(m_mtxBack);  // held for a swap or one copy out
    std::condition_variable_any m_cvNewer;
    std::vector<unsigned char> m_newest GUARDED_BY(m_mtxNewest);
    ThermalFrameInfo m_newestInfo GUARDED_BY(m_mtxNewest){};
    uint64_t m_nSequence GUARDED_BY(m_mtxNewest) = 0;
};

#endif
