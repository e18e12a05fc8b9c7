// Inbox: the SDK's module-side callbacks and its device state callback hand
// their events to the main thread here.
//
// The distance, distance-error and limit callbacks run on the SDK's module
// reader thread and hold up every reply from the module while they run; the
// update callback runs on the firmware update thread, the device state
// callback on the SDK's event thread. So a callback only
// appends a small record to a queue (the main thread holds the lock just to
// swap the queue out) and returns; all work happens on the main thread.
//
// The callbacks are plain C function pointers without a user argument, so
// the inbox is one object per process.
#ifndef THERMAL_SCREEN_INBOX_H
#define THERMAL_SCREEN_INBOX_H

#include <atomic>
#include <vector>

#include "Mutex.h"
#include "app/Console.h"

namespace screen {

struct ModuleEvent {
    enum class Kind { Distance, DistanceError, Limit, DeviceState };
    Kind kind = Kind::Distance;
    float distance = -1.0f;  // Distance: -1 nobody, else mm (inches in unit mode != 0)
    bool placed = false;     // Limit: the camera stands at its limit place
    int device = -1;         // DeviceState: THERMAL_DEVICE_CAMERA or _MODULE
    bool up = false;         // DeviceState: the device works again
    Clock::time_point at;    // when the callback ran
};

// The state of a firmware update as the update callback reported it last.
struct UpdateState {
    int progress = 0;
    bool finished = false;  // the last report of the update arrived
    bool success = false;   // meaningful when finished
};

class Inbox {
public:
    static Inbox& instance();

    // Main thread: the module events since the last call, oldest first.
    std::vector<ModuleEvent> takeModuleEvents() EXCLUDES(m_mutex);
    UpdateState updateState() const;
    void resetUpdate();

    // The SDK callbacks (module reader thread / update thread).
    static void onDistance(float distance);
    static void onDistanceError();
    static void onLimit(bool placed);
    static void onUpdate(bool success, int progress);
    static void onDeviceState(int device, int state);

private:
    Inbox() = default;
    // Queues the event, stamped with the time of the call.
    void post(ModuleEvent event) EXCLUDES(m_mutex);

    // Bounds the queue if the main thread stalls (a full LimitReset wait is
    // about ten reports).
    static constexpr size_t kMaxPending = 1024;

    Mutex m_mutex;
    std::vector<ModuleEvent> m_pending GUARDED_BY(m_mutex);

    // progress in the low bits, flags above: one atomic word, so that the
    // main thread always sees a consistent report.
    static constexpr int kFinishedBit = 1 << 8;
    static constexpr int kSuccessBit = 1 << 9;
    std::atomic<int> m_update{0};
};

}  // namespace screen

#endif
