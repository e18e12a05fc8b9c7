// JpegEncoder: a small RGB24 frame to a JPEG of the same size with 4:4:4
// chroma (no subsampling), so every pixel keeps its own colour; the browser
// enlarges it with sharp pixels (CSS image-rendering: pixelated).
//
// Not thread-safe: one encoder per thread. Buffers are kept between calls.
#ifndef THERMAL_SCREEN_JPEGENCODER_H
#define THERMAL_SCREEN_JPEGENCODER_H

#include <string>
#include <vector>

namespace screen {

class JpegEncoder {
public:
    // quality 1..100. Throws AppError when the library cannot be set up.
    explicit JpegEncoder(int quality);
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // The calling thread, about 50 us for 160 x 120: encodes width x height
    // RGB24 rows into out (replaced). False when the library fails (out is
    // then empty).
    bool encode(const unsigned char* rgb, int width, int height, std::string& out);

private:
    void* m_handle;  // tjhandle
    const int m_quality;
    std::vector<unsigned char> m_jpeg;
};

}  // namespace screen

#endif
