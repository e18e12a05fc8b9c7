// JpegEncoder: a small RGB24 frame to a JPEG scaled up by a whole factor,
// every source pixel a sharp square (nearest neighbour: the thermal image
// stays crisp instead of blurred).
//
// Scaling is done in YUV: the frame is converted at its own size, the
// luminance planes are enlarged by scale and the colour planes by scale / 2
// (4:2:0 at the large size keeps each source pixel one colour), then the
// planes are compressed. This skips the colour conversion and subsampling
// of the large image, which is most of the cost of encoding it.
//
// Not thread-safe: one encoder per thread. Buffers are kept between calls.
#ifndef THERMAL_SCREEN_JPEGENCODER_H
#define THERMAL_SCREEN_JPEGENCODER_H

#include <string>
#include <vector>

namespace screen {

class JpegEncoder {
public:
    // scale: an even factor >= 2; quality 1..100. Throws AppError when the
    // library cannot be set up.
    JpegEncoder(int scale, int quality);
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // Encodes width x height RGB24 rows into out (replaced). False when the
    // library fails (out is then empty).
    bool encode(const unsigned char* rgb, int width, int height, std::string& out);

    int scale() const { return m_scale; }

private:
    void enlarge(const std::vector<unsigned char>& plane, int width, int height, int factor,
                 std::vector<unsigned char>& out) const;

    void* m_handle;  // tjhandle
    const int m_scale;
    const int m_quality;
    std::vector<unsigned char> m_small[3];  // Y, U, V at the frame's size
    std::vector<unsigned char> m_large[3];  // enlarged for 4:2:0
    std::vector<unsigned char> m_jpeg;
};

}  // namespace screen

#endif
