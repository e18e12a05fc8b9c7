/*
 * Maps controls to their names and back through one table, and passes requests between threads in
 * a bounded, locked list.
 */
#include "web/ControlQueue.h"

namespace screen {

namespace {

struct NamedControl {
    Control control;
    const char* name;
};

constexpr NamedControl kControls[] = {
    {Control::Correction, "ffc"},
    {Control::RotateUp, "rotate-up"},
    {Control::RotateDown, "rotate-down"},
    {Control::SwitchUnit, "unit"},
};

}  // namespace

// The match is exact and case-sensitive; an unknown name gives nullopt.
std::optional<Control> controlNamed(const std::string& name) {
    for (const NamedControl& entry : kControls)
        if (name == entry.name) return entry.control;
    return std::nullopt;
}

const char* controlName(Control control) {
    for (const NamedControl& entry : kControls)
        if (control == entry.control) return entry.name;
    return "?";
}

bool ControlQueue::post(Control control) {
    MutexLock lock(m_mutex);
    if (m_pending.size() >= kMaxPending) return false;
    m_pending.push_back(control);
    return true;
}

std::vector<Control> ControlQueue::take() {
    std::vector<Control> taken;
    MutexLock lock(m_mutex);
    // The swap empties the list in one step under the lock, so no request is lost or taken twice.
    taken.swap(m_pending);
    return taken;
}

}  // namespace screen
