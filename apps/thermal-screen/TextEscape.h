// TextEscape: text from the accessory (module version, preset serial,
// camera serial, the SDK's log lines) made safe to print. Such text comes
// from a device the application does not control: a line end or a terminal
// escape in it could forge or hide lines on the kiosk's console.
#ifndef THERMAL_SCREEN_TEXTESCAPE_H
#define THERMAL_SCREEN_TEXTESCAPE_H

#include <string>

namespace screen {

// Printable ASCII stays as it is, a backslash is doubled, every other byte
// becomes \xHH (ESC is \x1b, a line feed \x0a).
std::string escapeControls(const std::string& text);

}  // namespace screen

#endif
