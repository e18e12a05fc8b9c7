// In a forked child: replaces the process with args[0] run with args;
// ends the child with status 127 when that fails.
#ifndef THERMAL_TESTS_EXECARGS_H
#define THERMAL_TESTS_EXECARGS_H

#include <unistd.h>

#include <string>
#include <vector>

namespace testing_support {

[[noreturn]] inline void execArgs(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

}  // namespace testing_support

#endif
