#ifndef THERMAL_LASTERROR_H
#define THERMAL_LASTERROR_H

#include <string>

// The calling thread's last error, like errno: a code of ThermalSDK.h's
// THERMAL_ERROR_* (THERMAL_OK after a call that succeeded) and a text for a
// technician that names the device and the cause.
namespace lasterror {

void set(int code, const std::string& text);
void clear();
int code();
const std::string& text();

}  // namespace lasterror

#endif
