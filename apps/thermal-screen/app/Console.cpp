/*
 * Prints event lines and progress bars on standard output, whole and in time order, whichever
 * thread calls. The line() overloads all end in print(), which under m_mutex fixes the time,
 * closes an open bar, writes the line and passes it to the listener. progress() writes under the
 * same mutex and leaves m_progressOpen set on a terminal, so that the next line starts on its own
 * row.
 */
#include "app/Console.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "app/JournalStream.h"

namespace screen {

namespace {

// Removes the colour sequences of alert() and good().
std::string withoutColours(const std::string& text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\033') {
            plain += text[i];
            continue;
        }
        // A sequence runs from ESC to its 'm', as in "\033[1;31m"; one that never ends drops the
        // rest of the text.
        const size_t end = text.find('m', i);
        if (end == std::string::npos) break;
        i = end;
    }
    return plain;
}

}  // namespace

Console::Console(double speed)
    : m_start(Clock::now().time_since_epoch().count()),
      m_speed(speed),
      m_terminal(isatty(STDOUT_FILENO) == 1),
      m_journal(isJournalStream(STDOUT_FILENO)) {
    // Line-buffered even on a pipe, so that a reader sees each event at once.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

double Console::secondsAt(Clock::time_point at) const {
    const Clock::time_point start{Clock::duration(m_start.load(std::memory_order_relaxed))};
    // At speed 10, half a real second after the epoch counts as 5.0 s; a time before the epoch
    // comes out negative.
    return std::chrono::duration<double>(at - start).count() * m_speed;
}

std::string Console::prefix(const std::string& subject, const std::string& event,
                            Clock::time_point at) const {
    char text[96];
    std::snprintf(text, sizeof text, "[%8.3fs] %-12s %-11s ", secondsAt(at), subject.c_str(),
                  event.c_str());
    return text;
}

void Console::line(const std::string& subject, const std::string& event,
                   const std::string& details) {
    print(Priority::Info, subject, event, details, std::nullopt);
}

void Console::line(const std::string& subject, const std::string& event, const std::string& details,
                   Clock::time_point at) {
    print(Priority::Info, subject, event, details, at);
}

void Console::line(Priority priority, const std::string& subject, const std::string& event,
                   const std::string& details, std::optional<Clock::time_point> at) {
    print(priority, subject, event, details, at);
}

// The time is taken (or bounded below) under the lock: a line whose time was
// taken before another thread's line got out would be printed after it with
// an earlier time.
void Console::print(Priority priority, const std::string& subject, const std::string& event,
                    const std::string& details, std::optional<Clock::time_point> at) {
    MutexLock lock(m_mutex);
    const Clock::time_point when = std::max(at.value_or(Clock::now()), m_lastLineAt);
    m_lastLineAt = when;
    std::string text = prefix(subject, event, when) + details;
    // Without details the padding of the columns would trail the line.
    text.erase(text.find_last_not_of(' ') + 1);
    endProgress();
    std::printf("%s%s\n", journalPrefix(m_journal, static_cast<int>(priority)).c_str(),
                text.c_str());
    // Called under m_mutex, so once setListener() has returned, the former listener gets no more
    // lines.
    if (m_listener) m_listener->onLine(secondsAt(when), subject, event, withoutColours(details));
}

void Console::setListener(LineListener* listener) {
    MutexLock lock(m_mutex);
    m_listener = listener;
}

void Console::progress(const std::string& subject, int percent) {
    constexpr int kWidth = 30;
    // percent must lie in 0..100, so that both counts stay non-negative: 55 gives 16 '#' and 14
    // dots.
    const int filled = percent * kWidth / 100;
    const std::string bar =
        "[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "]";
    const std::string text =
        prefix(subject, "progress", Clock::now()) + bar + " " + std::to_string(percent) + " %";
    MutexLock lock(m_mutex);
    if (m_terminal) {
        std::printf("\r%s", text.c_str());
        // The text ends without a newline, so line buffering alone would hold it back.
        std::fflush(stdout);
        m_progressOpen = true;
    } else if (percent / 10 != m_lastTenth) {
        std::printf("%s%s\n", journalPrefix(m_journal, static_cast<int>(Priority::Info)).c_str(),
                    text.c_str());
    }
    // 12 and 17 share the tenth 1, so off a terminal the second prints nothing; the -1 of
    // endProgress() lets the next bar print at once.
    m_lastTenth = percent / 10;
}

void Console::endProgress() {
    if (m_progressOpen) std::printf("\n");
    m_progressOpen = false;
    m_lastTenth = -1;
}

std::string Console::alert(const std::string& text) const {
    return m_terminal ? "\033[1;31m" + text + "\033[0m" : text;
}

std::string Console::good(const std::string& text) const {
    return m_terminal ? "\033[32m" + text + "\033[0m" : text;
}

}  // namespace screen
