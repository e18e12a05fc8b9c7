#include "web/JpegEncoder.h"

#include <turbojpeg.h>

#include <cstring>

#include "app/AppError.h"

namespace screen {

JpegEncoder::JpegEncoder(int scale, int quality)
    : m_handle(tjInitCompress()), m_scale(scale), m_quality(quality) {
    if (!m_handle) throw runtimeError(std::string("JPEG encoder: ") + tjGetErrorStr());
}

JpegEncoder::~JpegEncoder() { tjDestroy(m_handle); }

// Each source pixel becomes a scale x scale square: the first row of a
// square is filled, the others copy it.
void JpegEncoder::enlarge(const unsigned char* rgb, int width, int height) {
    const size_t rowBytes = static_cast<size_t>(width) * m_scale * 3;
    m_large.resize(rowBytes * height * m_scale);
    for (int y = 0; y < height; ++y) {
        unsigned char* row = m_large.data() + static_cast<size_t>(y) * m_scale * rowBytes;
        const unsigned char* in = rgb + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x)
            for (int copy = 0; copy < m_scale; ++copy)
                std::memcpy(row + (static_cast<size_t>(x) * m_scale + copy) * 3, in + x * 3, 3);
        for (int copy = 1; copy < m_scale; ++copy)
            std::memcpy(row + copy * rowBytes, row, rowBytes);
    }
}

bool JpegEncoder::encode(const unsigned char* rgb, int width, int height, std::string& out) {
    out.clear();
    enlarge(rgb, width, height);
    const int outWidth = width * m_scale, outHeight = height * m_scale;
    m_jpeg.resize(tjBufSize(outWidth, outHeight, TJSAMP_420));
    unsigned char* jpeg = m_jpeg.data();
    unsigned long size = m_jpeg.size();
    if (tjCompress2(m_handle, m_large.data(), outWidth, 0, outHeight, TJPF_RGB, &jpeg, &size,
                    TJSAMP_420, m_quality, TJFLAG_NOREALLOC) != 0)
        return false;
    out.assign(reinterpret_cast<const char*>(jpeg), size);
    return true;
}

}  // namespace screen
