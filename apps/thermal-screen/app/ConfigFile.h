// ConfigFile: the options of thermal-screen read from its configuration file
// (/etc/thermal-screen/thermal-screen.conf, or --config FILE), one a line:
//   name = value      the option --name with its value
//   name              an option without a value
//   # a comment       (blank lines too)
// The value is the rest of the line with the spaces around it removed.
#ifndef THERMAL_SCREEN_APP_CONFIGFILE_H
#define THERMAL_SCREEN_APP_CONFIGFILE_H

#include <optional>
#include <string>
#include <vector>

namespace screen {

struct ConfigLine {
    int number = 0;    // from 1
    std::string name;  // with its dashes: "--serve"
    std::optional<std::string> value;
};

// Reads path on the calling thread (the main thread at start; it blocks
// for the read of a small file). Throws AppError (usage) for a line that is
// no option ("FILE:N: ..."), runtime for a file that cannot be read.
std::vector<ConfigLine> readConfigFile(const std::string& path);

}  // namespace screen

#endif
