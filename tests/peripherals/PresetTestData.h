#ifndef TESTS_PERIPHERALS_PRESETTESTDATA_H
#define TESTS_PERIPHERALS_PRESETTESTDATA_H

#include <vector>

// The stored form of offset X 10, offset Y -3 and serial "AB12".
inline std::vector<unsigned char> exampleRecord() {
    std::vector<unsigned char> bytes = {0x51, 0x4F, 0x52, 0x01, 0x00, 0x00, 0x00, 0x0A,
                                        0xFF, 0xFF, 0xFF, 0xFD, 0x41, 0x42, 0x31, 0x32};
    bytes.resize(28, 0x00);
    bytes.resize(96, 0xFF);
    return bytes;
}

#endif
