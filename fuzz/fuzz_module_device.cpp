// Line bytes, cut into chunks, through the accessory's module device: frame
// extraction, checking and dispatch to the updater, motor, proximity sensor
// and EEPROM, with listeners that check what reaches them.
//
// Input: byte 0 picks how many of the following bytes give chunk sizes
// (1 to 8); those sizes (1 to 256 each) are used in turn until the rest of
// the input, the line bytes, is used up.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ModuleFuzzSupport.h"

using fuzzsupport::require;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The dispatcher prints every unclaimed frame.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t sizeCount = std::min<size_t>(data[0] % 8 + 1, size - 1);
    const uint8_t* sizes = data + 1;
    const uint8_t* line = sizes + sizeCount;
    const size_t lineSize = size - 1 - sizeCount;

    fuzzsupport::Listeners listeners;
    fuzzsupport::ObservedDevice device(listeners);
    device.receive(line, lineSize, sizes, sizeCount);
    // No peripheral sends anything unasked: the port stays closed.
    require(!device.isOpened(), "port stays closed");
    return 0;
}
