/*
 * Turns the bytes of a PGM file into a grid of temperatures in degrees Celsius and scales such a
 * grid to another size. load() reads the file and hands its bytes to parse(), which takes the
 * header token by token through one shared read position and then requires the rest to be exactly
 * the samples. A failure returns nothing and leaves the reason in error.
 */
#include "Still.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "RegularFile.h"

namespace world {

namespace {

constexpr double kKelvinOffset = 273.15;

// Reads the next header token, skipping white space and '#' comments.
bool nextToken(const std::string& bytes, size_t& pos, std::string& token) {
    // A comment may be followed by more white space or another comment, so skipping repeats until
    // neither is left.
    for (;;) {
        while (pos < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
        if (pos < bytes.size() && bytes[pos] == '#') {
            while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
            continue;
        }
        break;
    }
    const size_t start = pos;
    while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    token = bytes.substr(start, pos - start);
    return !token.empty();
}

// Digits alone rule out signs, and the limit of six keeps std::stoi from overflowing before the
// range is checked.
std::optional<int> headerNumber(const std::string& bytes, size_t& pos, int low, int high) {
    std::string token;
    if (!nextToken(bytes, pos, token) || token.size() > 6 ||
        !std::all_of(token.begin(), token.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    const int value = std::stoi(token);
    if (value < low || value > high) return std::nullopt;
    return value;
}

}  // namespace

std::optional<Still> Still::parse(const std::string& bytes, std::string& error) {
    size_t pos = 0;
    std::string magic;
    if (!nextToken(bytes, pos, magic) || magic != "P5") {
        error = "not a binary PGM (P5)";
        return std::nullopt;
    }
    const std::optional<int> width = headerNumber(bytes, pos, 1, kMaxSide);
    const std::optional<int> height = headerNumber(bytes, pos, 1, kMaxSide);
    const std::optional<int> maxval = headerNumber(bytes, pos, 1, 65535);
    if (!width || !height || !maxval) {
        error = "malformed PGM header";
        return std::nullopt;
    }
    // A maxval such as 255 passes the header check above and so gets this more exact message.
    if (*maxval != 65535) {
        error = "PGM samples must be 16-bit (maxval 65535)";
        return std::nullopt;
    }
    // Exactly one byte: a sample byte may itself have the value of a white space character.
    ++pos;  // the single white space character before the samples
    const size_t count = static_cast<size_t>(*width) * static_cast<size_t>(*height);
    // The first test comes first because a header that ends the file leaves pos one past the size,
    // and the subtraction would wrap.
    if (pos > bytes.size() || bytes.size() - pos != count * 2) {
        error = "PGM data is not " + std::to_string(*width) + " x " + std::to_string(*height) +
                " 16-bit samples";
        return std::nullopt;
    }
    Still still;
    still.width = *width;
    still.height = *height;
    still.celsius.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const auto high = static_cast<unsigned char>(bytes[pos + 2 * i]);
        const auto low = static_cast<unsigned char>(bytes[pos + 2 * i + 1]);
        // Bytes 0x79 0x18 make 31000, which is 310.00 K or 36.85 degrees.
        still.celsius[i] = static_cast<float>((high << 8 | low) / 100.0 - kKelvinOffset);
    }
    return still;
}

std::optional<Still> Still::load(const std::string& path, std::string& error,
                                 const std::string& name) {
    const std::string& shownName = name.empty() ? path : name;
    const std::optional<std::string> bytes = readRegularFile(path, kMaxBytes);
    if (!bytes) {
        error = "cannot read still " + shownName + " (a regular file of at most 16 MiB)";
        return std::nullopt;
    }
    std::optional<Still> still = parse(*bytes, error);
    if (!still) error = "still " + shownName + ": " + error;
    return still;
}

// From 240 to 160 columns the scale is 1.5, so target column 1 spans 1.5 to 3.0: source column 1
// counts half and column 2 fully.
Still Still::resampled(int targetWidth, int targetHeight) const {
    Still out;
    out.width = targetWidth;
    out.height = targetHeight;
    out.celsius.resize(static_cast<size_t>(targetWidth) * targetHeight);
    const double scaleX = static_cast<double>(width) / targetWidth;
    const double scaleY = static_cast<double>(height) / targetHeight;
    for (int ty = 0; ty < targetHeight; ++ty) {
        const double y0 = ty * scaleY, y1 = (ty + 1) * scaleY;
        for (int tx = 0; tx < targetWidth; ++tx) {
            const double x0 = tx * scaleX, x1 = (tx + 1) * scaleX;
            double sum = 0.0, weight = 0.0;
            // The min() keeps a rounding error in y1 from reaching a row past the last.
            for (int sy = static_cast<int>(y0);
                 sy < std::min(height, static_cast<int>(std::ceil(y1))); ++sy) {
                const double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
                for (int sx = static_cast<int>(x0);
                     sx < std::min(width, static_cast<int>(std::ceil(x1))); ++sx) {
                    const double w = wy * (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0));
                    sum += w * at(sx, sy);
                    weight += w;
                }
            }
            // A still without pixels gives weight 0, and then 0.0 instead of a division by zero.
            out.celsius[static_cast<size_t>(ty) * targetWidth + tx] =
                static_cast<float>(weight > 0.0 ? sum / weight : 0.0);
        }
    }
    return out;
}

}  // namespace world
