/*
 * Encodes a frame in three steps: RGB to full-size YUV planes, enlargement of each plane,
 * compression of the planes. Each step leaves its result in member buffers that the next one reads
 * and later calls reuse, so an encoder can serve only one call at a time.
 */
#include "JpegEncoder.h"

#include <turbojpeg.h>

#include <cstring>

#include "AppError.h"

namespace screen {

JpegEncoder::JpegEncoder(int scale, int quality)
    : m_handle(tjInitCompress()), m_scale(scale), m_quality(quality) {
    if (!m_handle) throw runtimeError(std::string("JPEG encoder: ") + tjGetErrorStr());
}

JpegEncoder::~JpegEncoder() { tjDestroy(m_handle); }

// Each source sample becomes a factor x factor square: the first row of a
// square is filled, the others copy it.
void JpegEncoder::enlarge(const std::vector<unsigned char>& plane, int width, int height,
                          int factor, std::vector<unsigned char>& out) const {
    const size_t outWidth = static_cast<size_t>(width) * factor;
    out.resize(outWidth * height * factor);
    for (int y = 0; y < height; ++y) {
        unsigned char* row = out.data() + static_cast<size_t>(y) * factor * outWidth;
        const unsigned char* in = plane.data() + static_cast<size_t>(y) * width;
        // With factor 4, sample x = 3 fills bytes 12 to 15 of the row.
        for (int x = 0; x < width; ++x) std::memset(row + x * factor, in[x], factor);
        for (int copy = 1; copy < factor; ++copy) std::memcpy(row + copy * outWidth, row, outWidth);
    }
}

bool JpegEncoder::encode(const unsigned char* rgb, int width, int height, std::string& out) {
    // Cleared first, so both failure returns below leave out empty.
    out.clear();
    const size_t pixels = static_cast<size_t>(width) * height;
    unsigned char* small[3];
    int smallStrides[3];
    for (int p = 0; p < 3; ++p) {
        m_small[p].resize(pixels);
        small[p] = m_small[p].data();
        smallStrides[p] = width;
    }
    // The 0 is the row pitch and means tightly packed rows of width * 3 bytes. 4:4:4 gives all
    // three planes the frame's full size, as enlarge() expects.
    if (tjEncodeYUVPlanes(m_handle, rgb, width, 0, height, TJPF_RGB, small, smallStrides,
                          TJSAMP_444, 0) != 0)
        return false;

    // At scale 8 a 160 x 120 frame gets a 1280 x 960 luminance plane and 640 x 480 colour planes,
    // exactly the half size 4:2:0 needs. An odd scale would break that ratio.
    const int factors[3] = {m_scale, m_scale / 2, m_scale / 2};
    const unsigned char* large[3];
    int largeStrides[3];
    for (int p = 0; p < 3; ++p) {
        enlarge(m_small[p], width, height, factors[p], m_large[p]);
        large[p] = m_large[p].data();
        largeStrides[p] = width * factors[p];
    }
    const int outWidth = width * m_scale, outHeight = height * m_scale;
    // tjBufSize gives the worst case, which TJFLAG_NOREALLOC requires because the library may not
    // grow the buffer. The call then sets size to the bytes really written, and only those are
    // copied to out.
    m_jpeg.resize(tjBufSize(outWidth, outHeight, TJSAMP_420));
    unsigned char* jpeg = m_jpeg.data();
    unsigned long size = m_jpeg.size();
    if (tjCompressFromYUVPlanes(m_handle, large, outWidth, largeStrides, outHeight, TJSAMP_420,
                                &jpeg, &size, m_quality, TJFLAG_NOREALLOC) != 0)
        return false;
    out.assign(reinterpret_cast<const char*>(jpeg), size);
    return true;
}

}  // namespace screen
