#include "fleet/TopicText.h"

#include <cstdint>

namespace screen {

namespace {

// The length of the UTF-8 sequence that starts at text[i], 0 when none does
// (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF).
size_t utf8Length(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint32_t code = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i + k) & 0x3F);
    }
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// C0 controls, DEL and the C1 controls (U+0080..U+009F, two bytes C2 80..9F).
bool controlAt(const std::string& text, size_t i, size_t length) {
    const auto lead = static_cast<uint8_t>(text[i]);
    if (length == 1) return lead < 0x20 || lead == 0x7F;
    return length == 2 && lead == 0xC2 && static_cast<uint8_t>(text[i + 1]) < 0xA0;
}

}  // namespace

std::string topicTextProblem(const std::string& text, size_t maxBytes) {
    if (text.size() > maxBytes) return "longer than " + std::to_string(maxBytes) + " bytes";
    for (size_t i = 0; i < text.size();) {
        const size_t length = utf8Length(text, i);
        if (length == 0) return "not UTF-8";
        if (controlAt(text, i, length)) return "a control character";
        if (text[i] == '+' || text[i] == '#') return "a wildcard ('+' or '#')";
        i += length;
    }
    return {};
}

}  // namespace screen
