// OperatorToken: the token of the kiosk screen's operator routes, from
// --serve-token-file, --serve-token, or made at start. A made token is
// written to an owner-only file in the state folder, never printed: the
// service's standard output goes to the journal, which others may read.
// The state folder is systemd's $STATE_DIRECTORY (its first entry) when
// set, else the working folder. The file is made anew (O_EXCL) or, when it
// is there, used only when this user owns it and nobody else may read it.
#ifndef THERMAL_SCREEN_OPERATORTOKEN_H
#define THERMAL_SCREEN_OPERATORTOKEN_H

#include <string>

#include "app/Options.h"

namespace screen {

inline constexpr char kTokenFileName[] = "operator-token";

struct OperatorToken {
    std::string value;
    std::string origin;   // for the start line: where the operator finds it
    std::string warning;  // empty, or a line to print at start
};

// 8 to 256 printable characters without spaces: it travels in a header.
bool isValidToken(const std::string& text);

// Main thread, at start. Throws AppError when the token file is refused or
// the made one cannot be written.
OperatorToken operatorToken(const Options& options);

}  // namespace screen

#endif
