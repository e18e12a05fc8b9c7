// Module-supplied text made safe for the kiosk's console.
#include <gtest/gtest.h>

#include "app/TextEscape.h"

namespace {

struct EscapeCase {
    std::string text;
    std::string printed;
    std::string printedEscapedBefore;  // with the backslashes as they are
};

TEST(TextEscape, OnlyPrintableAsciiStaysAsItIs) {
    const EscapeCase cases[] = {
        {"1.0.5", "1.0.5", "1.0.5"},
        {"", "", ""},
        {"serial 160Core-16", "serial 160Core-16", "serial 160Core-16"},
        {"\x1b[2J", "\\x1b[2J", "\\x1b[2J"},
        {"1.0\nvisitor 9 pass", "1.0\\x0avisitor 9 pass", "1.0\\x0avisitor 9 pass"},
        {"a\rb\tc", "a\\x0db\\x09c", "a\\x0db\\x09c"},
        {std::string("z\0y", 3), "z\\x00y", "z\\x00y"},
        {"\x7f\x80\x9b\xff", "\\x7f\\x80\\x9b\\xff", "\\x7f\\x80\\x9b\\xff"},
        // A literal escape cannot pass for a real one; an escaped line stays.
        {"back\\x1b", "back\\\\x1b", "back\\x1b"},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.printed);
        EXPECT_EQ(screen::escapeControls(c.text), c.printed);
        EXPECT_EQ(screen::escapeControls(c.text, screen::Backslashes::AsTheyAre),
                  c.printedEscapedBefore);
    }
}

}  // namespace
