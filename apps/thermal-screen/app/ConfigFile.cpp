/*
 * Turns a configuration file into numbered name-and-value lines, checking only the shape of each
 * name. Whether the option exists and what it accepts is settled later, when parseOptions()
 * applies the lines.
 */
#include "app/ConfigFile.h"

#include <fstream>

#include "app/AppError.h"
#include "app/TextEscape.h"

namespace screen {

namespace {

constexpr const char* kSpaces = " \t\r";

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(kSpaces);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpaces) - first + 1);
}

// A name is what follows the dashes on the command line: letters, digits
// and inner dashes.
bool isOptionName(const std::string& name) {
    return !name.empty() && name.front() != '-' &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos;
}

}  // namespace

std::vector<ConfigLine> readConfigFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw runtimeError("cannot read the configuration file '" + path + "'");
    std::vector<ConfigLine> lines;
    std::string text;
    // The number rises for blank and comment lines too, so it matches what an editor shows.
    for (int number = 1; std::getline(in, text); ++number) {
        text = trimmed(text);
        if (text.empty() || text.front() == '#') continue;
        // Only the first '=' splits: "a = b=c" has the value "b=c". Without one, substr(0, npos)
        // makes the whole line the name.
        const size_t equals = text.find('=');
        const std::string name = trimmed(text.substr(0, equals));
        if (!isOptionName(name))
            throw usageError(path + ":" + std::to_string(number) + ": '" +
                             escapeControls(text.substr(0, 64)) +
                             "' is no option (name = value, or a name alone)");
        ConfigLine line{number, "--" + name, std::nullopt};
        // "name =" gives an empty value, "name" alone gives none; applyOption() treats the two
        // differently.
        if (equals != std::string::npos) line.value = trimmed(text.substr(equals + 1));
        lines.push_back(line);
    }
    if (in.bad()) throw runtimeError("cannot read the configuration file '" + path + "'");
    return lines;
}

}  // namespace screen
