/*
 * Compresses RGB24 frames through one TurboJPEG handle, held from construction to destruction, and
 * reuses m_jpeg as the output buffer.
 */
#include "web/JpegEncoder.h"

#include <turbojpeg.h>

#include "app/AppError.h"

namespace screen {

JpegEncoder::JpegEncoder(int quality) : m_handle(tjInitCompress()), m_quality(quality) {
    if (!m_handle) throw runtimeError(std::string("JPEG encoder: ") + tjGetErrorStr());
}

JpegEncoder::~JpegEncoder() { tjDestroy(m_handle); }

bool JpegEncoder::encode(const unsigned char* rgb, int width, int height, std::string& out) {
    out.clear();
    // TJFLAG_NOREALLOC needs room for the worst case, which tjBufSize gives; size then goes in as
    // the capacity and comes back as the JPEG's length.
    m_jpeg.resize(tjBufSize(width, height, TJSAMP_444));
    unsigned char* jpeg = m_jpeg.data();
    unsigned long size = m_jpeg.size();
    if (tjCompress2(m_handle, rgb, width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_444, m_quality,
                    TJFLAG_NOREALLOC) != 0)
        return false;
    out.assign(reinterpret_cast<const char*>(jpeg), size);
    return true;
}

}  // namespace screen
