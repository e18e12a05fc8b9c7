/*
 * Sends log text to standard output or to a host callback, depending on one shared atomic pointer.
 * writef formats and passes on to write; write and note both split lines through toCallback. None
 * of them calls escape, so callers apply it first.
 */
#include "SdkLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace sdklog {
namespace {
std::atomic<Callback> s_callback{nullptr};

// One call per line, without its line end; empty lines are left out.
void toCallback(Callback callback, Level level, const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // For "a\n\nb" the second newline gives end == start, so only "a" and "b" are delivered.
        if (end > start) callback(level, text.substr(start, end - start).c_str());
        start = end + 1;
    }
}
}  // namespace

void setCallback(Callback callback) { s_callback.store(callback); }

void write(Level level, const std::string& text) {
    // Loaded once, so the null check and the calls agree even if setCallback runs meanwhile.
    Callback callback = s_callback.load();
    if (callback == nullptr) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return;
    }
    toCallback(callback, level, text);
}

void note(Level level, const std::string& text) {
    if (Callback callback = s_callback.load()) toCallback(callback, level, text);
}

void writef(Level level, const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf consumes args; a second pass needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    // length excludes the terminator: 255 fits, 256 takes the second pass.
    if (static_cast<size_t>(length) < sizeof small) {
        va_end(again);
        write(level, std::string(small, static_cast<size_t>(length)));
        return;
    }
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, again);
    va_end(again);
    text.resize(static_cast<size_t>(length));
    write(level, text);
}

std::string escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Unsigned, or bytes from 0x80 up could compare as negative and be escaped.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%.2x", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace sdklog
