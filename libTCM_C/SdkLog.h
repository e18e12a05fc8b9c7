#ifndef TCM_SDKLOG_H
#define TCM_SDKLOG_H

#include <string>

// Where the SDK's own lines go. Without a host callback every text is written
// to standard output exactly as given (and flushed); with one, the text is cut
// into lines and each line, without its line end, is one call with its level.
// A text must therefore be handed over whole (a frame dump as one text, not
// byte by byte). The callback runs on the thread that produced the text.
namespace sdklog {

enum Level { ERROR = 0, WARNING = 1, INFO = 2, DEBUG = 3 };
using Callback = void (*)(int level, const char* text);

void setCallback(Callback callback);
void write(Level level, const std::string& text);
void writef(Level level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A text that only a host callback receives (like write with a callback);
// without one nothing is printed. For lines the SDK's standard output has
// never had.
void note(Level level, const std::string& text);
// Module-supplied text made safe for a log line: control characters (below
// 0x20, and 0x7F) become \xHH and a backslash becomes \\, so the text
// can neither end a line nor drive a terminal. Other bytes pass unchanged.
std::string escape(const std::string& text);

}  // namespace sdklog

#endif
