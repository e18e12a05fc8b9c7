// Console: the event lines on standard output, one per event:
//   [   4.180s] person 2     normal      500 mm  inner canthi 35.61 °C ...
// time since the epoch, subject, event, then the figures, in fixed columns.
// When standard output is the journal's stream (a service), each line starts
// with its priority, "<3>" for an error, which the journal keeps apart.
#ifndef THERMAL_SCREEN_CONSOLE_H
#define THERMAL_SCREEN_CONSOLE_H

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "Mutex.h"

namespace screen {

using Clock = std::chrono::steady_clock;

// A line's priority, syslog's numbers.
enum class Priority { Error = 3, Warning = 4, Info = 6, Debug = 7 };

// Receives every event line, without the terminal's colours, on the thread
// that printed it.
class LineListener {
public:
    virtual ~LineListener() = default;
    virtual void onLine(double timeS, const std::string& subject, const std::string& event,
                        const std::string& details) = 0;
};

// Lines may come from any thread (the SDK's log lines arrive on its own
// threads): each is printed whole, in the order the calls take the lock, and
// the times only grow from line to line. A line's time is taken under that
// lock; an event queued for the main thread carries its own, earlier time,
// which counts only as long as no later line is out already.
class Console {
public:
    // speed: how many seconds of the world's time pass in one second of
    // real time (the simulation's speed; 1 for the real world).
    explicit Console(double speed = 1.0);

    // Seconds of the world's time from the epoch to `at`: the start of the
    // program, then the start of screening.
    double secondsAt(Clock::time_point at) const;
    // Lines count their time from epoch on (any thread).
    void setEpoch(Clock::time_point epoch) {
        m_start.store(epoch.time_since_epoch().count(), std::memory_order_relaxed);
    }
    double secondsNow() const { return secondsAt(Clock::now()); }

    // A line of priority info (any thread; blocks while another line is
    // printed).
    void line(const std::string& subject, const std::string& event,
              const std::string& details = {});
    // A line of an event that happened at `at` (not after now).
    void line(const std::string& subject, const std::string& event, const std::string& details,
              Clock::time_point at);
    // A line of another priority, of an event that happened at `at` (none:
    // now).
    void line(Priority priority, const std::string& subject, const std::string& event,
              const std::string& details, std::optional<Clock::time_point> at = std::nullopt);
    // A progress bar that redraws itself on a terminal; elsewhere it prints
    // a line at every tenth.
    void progress(const std::string& subject, int percent);

    // Highlights text (red or green) on a terminal; elsewhere as it is.
    std::string alert(const std::string& text) const;
    std::string good(const std::string& text) const;

    // Every line from now on also goes to listener (null: none).
    // Any thread.
    void setListener(LineListener* listener) EXCLUDES(m_mutex);

private:
    std::string prefix(const std::string& subject, const std::string& event,
                       Clock::time_point at) const;
    void print(Priority priority, const std::string& subject, const std::string& event,
               const std::string& details, std::optional<Clock::time_point> at) EXCLUDES(m_mutex);

    // Ends a progress bar started with progress().
    void endProgress() REQUIRES(m_mutex);

    std::atomic<Clock::rep> m_start;
    const double m_speed;
    const bool m_terminal;
    const bool m_journal;  // standard output is the journal's stream
    Mutex m_mutex;
    int m_lastTenth GUARDED_BY(m_mutex) = -1;
    bool m_progressOpen GUARDED_BY(m_mutex) = false;
    Clock::time_point m_lastLineAt GUARDED_BY(m_mutex);
    LineListener* m_listener GUARDED_BY(m_mutex) = nullptr;
};

}  // namespace screen

#endif
