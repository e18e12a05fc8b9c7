/*
 * Keeps one code and text per thread, so a failure on one thread never replaces what another
 * thread reads.
 */
#include "LastError.h"

#include "ThermalSDK.h"

namespace lasterror {
namespace {
thread_local int t_code = THERMAL_OK;
thread_local std::string t_text;
}  // namespace

void set(int code, const std::string& text) {
    t_code = code;
    t_text = text;
}

void clear() {
    t_code = THERMAL_OK;
    t_text.clear();
}

int code() { return t_code; }

const std::string& text() { return t_text; }

}  // namespace lasterror
