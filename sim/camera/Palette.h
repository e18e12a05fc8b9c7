// Palette.h - 256-entry RGB lookup tables for the colour palettes.
#pragma once

#include <cstdint>

namespace magsim {

// 256 * 3 bytes (R, G, B) for palette index 0..255 (cold..hot).
// 0 = white hot gray, 1 = black hot gray, 2 = iron, 3 = rainbow; any other
// value maps to white hot gray.
const uint8_t* paletteTable(int palette);

}  // namespace magsim
