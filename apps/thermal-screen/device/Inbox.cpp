/*
 * Carries what the SDK's callbacks report over to the thread that polls, by two routes. Module
 * events are queued under a mutex by post and drained in one go by takeModuleEvents. Update
 * reports skip the queue and overwrite one atomic word, so just the newest can be read.
 */
#include "device/Inbox.h"

#include <algorithm>

#include "ThermalSDK.h"

namespace screen {

Inbox& Inbox::instance() {
    static Inbox inbox;
    return inbox;
}

void Inbox::post(ModuleEvent event) {
    event.at = Clock::now();
    MutexLock lock(m_mutex);
    // A full queue drops the new event and keeps the older ones.
    if (m_pending.size() < kMaxPending) m_pending.push_back(event);
}

std::vector<ModuleEvent> Inbox::takeModuleEvents() {
    std::vector<ModuleEvent> events;
    MutexLock lock(m_mutex);
    events.swap(m_pending);
    return events;
}

void Inbox::onDistance(float distance) {
    ModuleEvent event;
    event.kind = ModuleEvent::Kind::Distance;
    event.distance = distance;
    instance().post(event);
}

void Inbox::onDistanceError() {
    ModuleEvent event;
    event.kind = ModuleEvent::Kind::DistanceError;
    instance().post(event);
}

void Inbox::onLimit(bool placed) {
    ModuleEvent event;
    event.kind = ModuleEvent::Kind::Limit;
    event.placed = placed;
    instance().post(event);
}

void Inbox::onDeviceState(int device, int state) {
    ModuleEvent event;
    event.kind = ModuleEvent::Kind::DeviceState;
    event.device = device;
    event.up = state == THERMAL_STATE_UP;
    instance().post(event);
}

void Inbox::onUpdate(bool success, int progress) {
    const bool last = !success || progress >= 100;
    // The clamp keeps progress below the flag bits: success at 100 gives 100 + 256 + 512 = 868, a
    // failure at 40 gives 296.
    const int word =
        std::clamp(progress, 0, 100) | (last ? kFinishedBit : 0) | (success ? kSuccessBit : 0);
    instance().m_update.store(word, std::memory_order_release);
}

UpdateState Inbox::updateState() const {
    const int word = m_update.load(std::memory_order_acquire);
    UpdateState state;
    state.progress = word & 0xFF;
    state.finished = (word & kFinishedBit) != 0;
    state.success = (word & kSuccessBit) != 0;
    return state;
}

// Needed before each update, or the finished flag of the previous one would end the wait at once.
void Inbox::resetUpdate() { m_update.store(0, std::memory_order_release); }

}  // namespace screen
