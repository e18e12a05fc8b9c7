/*
 * Carries reports from the SDK's callbacks to the code that polls for them. Module events queue up
 * under a mutex until they are taken as a batch, while the update's state is a single atomic word
 * in which a newer report replaces the older.
 */
#include "Inbox.h"

#include <algorithm>

namespace screen {

Inbox& Inbox::instance() {
    static Inbox inbox;
    return inbox;
}

void Inbox::post(ModuleEvent::Kind kind, float distance, bool placed) {
    ModuleEvent event;
    event.kind = kind;
    event.distance = distance;
    event.placed = placed;
    // Stamped before the lock is taken, so waiting for the mutex does not shift the event's time.
    event.at = Clock::now();
    std::lock_guard<std::mutex> lock(m_mutex);
    // When the queue is full the new event is dropped and the older ones stay.
    if (m_pending.size() < kMaxPending) m_pending.push_back(event);
}

std::vector<ModuleEvent> Inbox::takeModuleEvents() {
    std::vector<ModuleEvent> events;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The swap empties the queue without copying events, which keeps the lock short.
    events.swap(m_pending);
    return events;
}

void Inbox::onDistance(float distance) {
    instance().post(ModuleEvent::Kind::Distance, distance, false);
}

void Inbox::onDistanceError() { instance().post(ModuleEvent::Kind::DistanceError, -1.0f, false); }

void Inbox::onLimit(bool placed) { instance().post(ModuleEvent::Kind::Limit, -1.0f, placed); }

void Inbox::onUpdate(bool success, int progress) {
    // A failure ends the update at whatever percentage it came: (false, 40) reads back as progress
    // 40, finished, no success. Packing all three into one word keeps a reader from mixing two
    // reports.
    const bool last = !success || progress >= 100;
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

void Inbox::resetUpdate() { m_update.store(0, std::memory_order_release); }

}  // namespace screen
