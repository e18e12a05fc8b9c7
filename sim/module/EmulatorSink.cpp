/*
 * Passes the nearest visitor and the module's plug state on to the emulator, and calls back when
 * the front visitor changes or a plug back succeeds.
 */
#include "EmulatorSink.h"

namespace sim {

void EmulatorSink::showNearest(const world::WorldState& state) {
    if (state.present)
        m_emulator.setPerson(Presence::Distance, state.distanceMm);
    else
        m_emulator.setPerson(Presence::Nobody);
    if (state.front == m_front) return;
    m_front = state.front;
    if (m_onFront) m_onFront(state);
}

void EmulatorSink::setUnplugged(world::Device device, bool unplugged) {
    // A repeated state is dropped, since plugging back a running emulator would restart its line.
    if (device != world::Device::Module || unplugged == !m_emulator.isRunning()) return;
    if (unplugged)
        m_emulator.unplug();
    else if (m_emulator.plugBack() && m_onPlugBack)
        m_onPlugBack();
}

}  // namespace sim
