// ControlQueue: the operator's requests from the kiosk screen, handed from
// the web server's threads to the main thread, which runs them between two
// ticks. A request never runs on a server thread: the SDK calls behind it
// may block (a rotation waits for the module), and the kiosk's own state
// (the unit) belongs to the main thread.
#ifndef THERMAL_SCREEN_CONTROLQUEUE_H
#define THERMAL_SCREEN_CONTROLQUEUE_H

#include <Mutex.h>

#include <optional>
#include <string>
#include <vector>

namespace screen {

enum class Control { Correction, RotateUp, RotateDown, SwitchUnit };

// "ffc", "rotate-up", "rotate-down", "unit": the names in the URL.
std::optional<Control> controlNamed(const std::string& name);
const char* controlName(Control control);

class ControlQueue {
public:
    // Requests beyond this wait nowhere: they are refused. Above the
    // server's budget of controls a second, so that a burst the budget
    // admits is not refused because the main thread is between two ticks.
    static constexpr size_t kMaxPending = 16;

    // Server threads: false when kMaxPending requests are waiting.
    bool post(Control control) EXCLUDES(m_mutex);
    // Main thread: the requests since the last call, oldest first.
    std::vector<Control> take() EXCLUDES(m_mutex);

private:
    Mutex m_mutex;
    std::vector<Control> m_pending GUARDED_BY(m_mutex);
};

}  // namespace screen

#endif
