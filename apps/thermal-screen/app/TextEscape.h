// TextEscape: text from the accessory (module version, preset serial,
// camera serial, the SDK's log lines) made safe to print. Such text comes
// from a device the application does not control: a line end or a terminal
// escape in it could forge or hide lines on the kiosk's console.
#ifndef THERMAL_SCREEN_TEXTESCAPE_H
#define THERMAL_SCREEN_TEXTESCAPE_H

#include <string>

namespace screen {

// Raw text: a backslash is doubled, so that a "\x1b" the device sent cannot
// pass for an escaped ESC. Text escaped before (the SDK's log lines, whose
// module text the SDK escapes the same way): backslashes as they are, so that
// its escapes are not escaped twice.
enum class Backslashes { Doubled, AsTheyAre };

// Printable ASCII stays as it is, every other byte becomes \xHH (ESC is
// \x1b, a line feed \x0a), backslashes as asked.
std::string escapeControls(const std::string& text, Backslashes backslashes = Backslashes::Doubled);

}  // namespace screen

#endif
