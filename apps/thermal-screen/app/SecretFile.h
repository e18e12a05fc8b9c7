// SecretFile: a secret (an operator token, a broker password) read from a
// file instead of the command line, where every local user could read it in
// /proc/PID/cmdline.
#ifndef THERMAL_SCREEN_SECRETFILE_H
#define THERMAL_SCREEN_SECRETFILE_H

#include <string>

namespace screen {

// Reads the secret in path: its first line, without the line end. The file
// must be a regular file (a symbolic link is not followed) that neither its
// group nor others may read or write, of at most 4 KiB, with a non-empty
// first line. Throws AppError (exit 1) naming `what` and the file otherwise.
std::string readSecretFile(const std::string& path, const std::string& what);

}  // namespace screen

#endif
