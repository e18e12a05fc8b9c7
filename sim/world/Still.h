// Still: a real radiometric photograph as a temperature map, and the same
// map resampled to another grid (the camera's 160 x 120).
//
// File format: binary PGM ("P5"), 16-bit big-endian samples with maxval
// 65535, each sample a temperature in hundredths of a kelvin; '#' comment
// lines may follow the magic number.
#ifndef SIM_WORLD_STILL_H
#define SIM_WORLD_STILL_H

#include <optional>
#include <string>
#include <vector>

namespace world {

struct Still {
    int width = 0;
    int height = 0;
    std::vector<float> celsius;  // row by row, index y * width + x

    float at(int x, int y) const { return celsius[static_cast<size_t>(y) * width + x]; }

    // Reads path; on failure returns nothing and sets error to a reason
    // naming the file as name (default: the path). Only a regular file is
    // read, of at most kMaxBytes.
    static std::optional<Still> load(const std::string& path, std::string& error,
                                     const std::string& name = {});
    // Parses the bytes of a PGM file as above.
    static std::optional<Still> parse(const std::string& bytes, std::string& error);

    // The still scaled to width x height: each target pixel is the mean of
    // the source pixels it covers (area resampling, so a hot spot keeps its
    // share instead of vanishing between sample points).
    Still resampled(int targetWidth, int targetHeight) const;

    static constexpr size_t kMaxBytes = 16u << 20;
    static constexpr int kMaxSide = 4096;
};

}  // namespace world

#endif
