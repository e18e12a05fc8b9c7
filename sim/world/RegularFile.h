// RegularFile: the bytes of a file that is a regular file of bounded size,
// read without ever blocking on what the name points at (a FIFO, a device,
// a link to /dev/zero): those are refused before a byte is read.
#ifndef SIM_WORLD_REGULARFILE_H
#define SIM_WORLD_REGULARFILE_H

#include <cstddef>
#include <optional>
#include <string>

namespace world {

// The whole file at path, or nothing when it cannot be opened, is no regular
// file, or is larger than maxBytes.
std::optional<std::string> readRegularFile(const std::string& path, size_t maxBytes);

}  // namespace world

#endif
