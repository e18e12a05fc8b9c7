/*
 * Rewrites text byte by byte into printable ASCII, so a UTF-8 character comes out as one escape
 * per byte.
 */
#include "app/TextEscape.h"

#include <cstdio>

namespace screen {

std::string escapeControls(const std::string& text, Backslashes backslashes) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, 0xC3 would otherwise be negative and sign-extend in the %02x
        // below.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' && backslashes == Backslashes::Doubled) {
            escaped += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            escaped += c;
        } else {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02x", byte);
            escaped += code;
        }
    }
    return escaped;
}

}  // namespace screen
