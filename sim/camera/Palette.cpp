// Palette.cpp - tables built once (static initialisation), read-only after.
#include "Palette.h"

#include <algorithm>
#include <cmath>

namespace magsim {

namespace {

// One colour stop: a position from 0 to 1 and its colour. ramp searches forward, so a stop array
// must be in ascending order of position.
struct Stop {
    double at;
    int r, g, b;
};

// Fills 256 RGB triples by blending linearly between the two stops around each index. For iron, i
// = 64 gives v = 0.251, between the stops at 0.15 and 0.35, so f = 0.505 and the colour is 70, 15,
// 130.
template <int N>
void ramp(uint8_t* out, const Stop (&stops)[N]) {
    for (int i = 0; i < 256; ++i) {
        double v = i / 255.0;
        // k stops at N - 2 at the latest, so stops[k + 1] stays inside the array even for v = 1.
        int k = 0;
        while (k + 1 < N - 1 && v > stops[k + 1].at) ++k;
        const Stop& a = stops[k];
        const Stop& b = stops[k + 1];
        // The 1e-9 floor avoids dividing by zero when two stops share a position.
        double f = std::clamp((v - a.at) / std::max(1e-9, b.at - a.at), 0.0, 1.0);
        out[i * 3 + 0] = static_cast<uint8_t>(std::lround(a.r + (b.r - a.r) * f));
        out[i * 3 + 1] = static_cast<uint8_t>(std::lround(a.g + (b.g - a.g) * f));
        out[i * 3 + 2] = static_cast<uint8_t>(std::lround(a.b + (b.b - a.b) * f));
    }
}

struct Tables {
    uint8_t white[768], black[768], iron[768], rainbow[768];
    Tables() {
        for (int i = 0; i < 256; ++i) {
            white[i * 3] = white[i * 3 + 1] = white[i * 3 + 2] = static_cast<uint8_t>(i);
            black[i * 3] = black[i * 3 + 1] = black[i * 3 + 2] = static_cast<uint8_t>(255 - i);
        }
        static const Stop ironStops[] = {
            {0.00, 0, 0, 0},      {0.15, 20, 10, 110},  {0.35, 120, 20, 150}, {0.55, 220, 40, 60},
            {0.72, 250, 120, 10}, {0.88, 255, 220, 40}, {1.00, 255, 255, 255}};
        ramp(iron, ironStops);
        static const Stop rainbowStops[] = {{0.00, 0, 0, 140},   {0.20, 0, 80, 255},
                                            {0.40, 0, 220, 200}, {0.60, 80, 230, 0},
                                            {0.80, 255, 200, 0}, {1.00, 255, 0, 0}};
        ramp(rainbow, rainbowStops);
    }
};

// Built on the first call; C++ makes concurrent first callers wait until the tables are complete.
const Tables& tables() {
    static const Tables t;
    return t;
}

}  // namespace

const uint8_t* paletteTable(int palette) {
    const Tables& t = tables();
    switch (palette) {
        case 1:
            return t.black;
        case 2:
            return t.iron;
        case 3:
            return t.rainbow;
        default:
            return t.white;
    }
}

}  // namespace magsim
