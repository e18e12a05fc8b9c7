// FirmwareInstall: installs a module firmware image (--update).
#ifndef THERMAL_SCREEN_FIRMWAREINSTALL_H
#define THERMAL_SCREEN_FIRMWAREINSTALL_H

#include <string>
#include <vector>

#include "Console.h"
#include "SdkLibrary.h"

namespace screen {

// The whole file; throws AppError when it cannot be read or is empty.
std::vector<unsigned char> readFirmwareImage(const std::string& path);

// Hands the image to the SDK, starts the update and shows its progress
// until the last report, then restarts the module. Throws AppError when the
// update fails or gives no final report in time.
void installFirmware(const SdkApi& sdk, const std::vector<unsigned char>& image, Console& console);

}  // namespace screen

#endif
