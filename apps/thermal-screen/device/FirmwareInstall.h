// FirmwareInstall: installs a module firmware image (--update).
#ifndef THERMAL_SCREEN_FIRMWAREINSTALL_H
#define THERMAL_SCREEN_FIRMWAREINSTALL_H

#include <string>
#include <vector>

#include "app/Console.h"
#include "device/SdkLibrary.h"

namespace screen {

// The whole file, read without ever blocking on it; throws AppError when it
// is not a regular file, cannot be read, is empty or is larger than the
// largest image the SDK sends (32767 packets of 128 bytes).
std::vector<unsigned char> readFirmwareImage(const std::string& path);

// Hands the image to the SDK, starts the update and shows its progress
// until the last report, then restarts the module. Throws AppError when the
// update fails or gives no final report in time.
void installFirmware(const SdkApi& sdk, const std::vector<unsigned char>& image, Console& console);

}  // namespace screen

#endif
