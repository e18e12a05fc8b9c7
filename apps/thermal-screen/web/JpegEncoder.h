// JpegEncoder: a small RGB24 frame to a JPEG scaled up by a whole factor,
// every source pixel a sharp square (nearest neighbour: the thermal image
// stays crisp instead of blurred).
//
// The frame is enlarged as RGB and compressed with 4:2:0 chroma: with an
// even factor each 2 x 2 chroma block lies inside one source pixel's square,
// so every source pixel keeps its exact colour. (Converting to YUV at the
// small size and enlarging the planes instead costs more: the library's
// separate YUV conversion has a large fixed cost per call.)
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
    void enlarge(const unsigned char* rgb, int width, int height);

    void* m_handle;  // tjhandle
    const int m_scale;
    const int m_quality;
    std::vector<unsigned char> m_large;  // the enlarged RGB rows
    std::vector<unsigned char> m_jpeg;
};

}  // namespace screen

#endif
