/*
 * Runs one channel of the camera library from creation to release, passing m_nChannelIndex first
 * in each call. The constructor claims and initialises a channel, LinkCamera() fills m_camInfo,
 * and StartProcessImage() derives its parameters from that record, so a camera must be linked
 * before a stream is started. The destructor undoes these steps in reverse. The remaining methods
 * mostly forward their arguments, and callers on several threads have to do their own locking.
 */
#include "CMagDevice.h"

#include "MagLibrary.h"

CMagDevice::CMagDevice() : m_bInitialized(0), m_nChannelIndex(NO_CHANNEL), m_camInfo() {
    Initialize();
}

CMagDevice::~CMagDevice() {
    // Teardown goes stream, link, initialisation, channel. Each step first asks the library
    // whether it applies, so a device that never linked a camera goes straight on to MAG_Free.
    if (magCall(MAG_IsProcessingImage, m_nChannelIndex))
        magCall(MAG_StopProcessImage, m_nChannelIndex);
    if (magCall(MAG_IsLinked, m_nChannelIndex)) DisLinkCamera();
    if (magCall(MAG_IsInitialized, m_nChannelIndex)) {
        magCall(MAG_Free, m_nChannelIndex);
        m_bInitialized = 0;
    }
    if (magCall(MAG_IsChannelAvailable, m_nChannelIndex)) {
        magCall(MAG_DelChannel, m_nChannelIndex);
        m_nChannelIndex = NO_CHANNEL;
    }
}

int CMagDevice::Initialize() {
    if (m_bInitialized) return 1;
    // A channel claimed by an earlier call is kept, so a retry after a failed MAG_Initialize uses
    // the same one. NO_CHANNEL lies above MAX_CHANNEL and therefore starts a search; 0 is never
    // taken, as the service runs there.
    if (m_nChannelIndex == 0 || m_nChannelIndex > MAX_CHANNEL) {
        for (unsigned int channel = 1; channel <= MAX_CHANNEL; ++channel) {
            // Not available means not created yet, hence free to claim: when channels 1 and 2
            // exist, 3 is created.
            if (!magCall(MAG_IsChannelAvailable, channel)) {
                magCall(MAG_NewChannel, channel);
                m_nChannelIndex = channel;
                break;
            }
        }
    }
    // When all 128 channels are taken the index is still NO_CHANNEL; initialisation is then
    // skipped and the result is 0.
    if (m_nChannelIndex >= 1 && m_nChannelIndex <= MAX_CHANNEL)
        m_bInitialized = magCall(MAG_Initialize, m_nChannelIndex, nullptr);
    return m_bInitialized;
}

int CMagDevice::LinkCamera(unsigned int camera) {
    // A failed link returns before the record is touched, so m_camInfo keeps its former contents.
    if (!magCall(MAG_LinkCamera, m_nChannelIndex, camera)) return 0;
    magCall(MAG_GetCamInfo, m_nChannelIndex, &m_camInfo, sizeof(m_camInfo));
    return 1;
}

int CMagDevice::IsLinked() { return magCall(MAG_IsLinked, m_nChannelIndex); }

void CMagDevice::DisLinkCamera() { magCall(MAG_DisLinkCamera, m_nChannelIndex); }

OutputPara CMagDevice::BuildOutputPara(const struct_CamInfo& info, int sizeA, int sizeB) {
    OutputPara para{};
    para.word[0] = info.frameSizeA;
    para.word[1] = info.frameSizeB;
    para.word[2] = info.imageWidth;
    para.word[3] = info.imageHeight;
    // Size A is rounded down to a multiple of 4, and a result of 0 becomes 4: 642 gives 640, 3
    // gives 4.
    const uint32_t roundedA = static_cast<uint32_t>(sizeA) & ~3u;
    para.word[4] = roundedA ? roundedA : 4;
    // Size B is not rounded; only 0 is replaced by 4.
    para.word[5] = sizeB ? static_cast<uint32_t>(sizeB) : 4;
    return para;
}

int CMagDevice::StartProcessImage(MAG_FRAMECALLBACK callback, int sizeA, int sizeB, void* user) {
    const OutputPara para = BuildOutputPara(m_camInfo, sizeA, sizeB);
    const int started =
        magCall(MAG_StartProcessImage, m_nChannelIndex, &para, callback, STREAM_TYPE, user);
    // The sizes actually passed are recorded, not the ones asked for: a start with 0 and 0 stores
    // 4 and 4. A failed start leaves the record as it was.
    if (started) {
        m_camInfo.outputSizeA = para.word[4];
        m_camInfo.outputSizeB = para.word[5];
    }
    return started;
}

int CMagDevice::IsProcessingImage() { return magCall(MAG_IsProcessingImage, m_nChannelIndex); }

void CMagDevice::StopProcessImage() { magCall(MAG_StopProcessImage, m_nChannelIndex); }

void CMagDevice::SetColorPalette(ColorPalette palette) {
    magCall(MAG_SetColorPalette, m_nChannelIndex, palette);
}

void CMagDevice::GetFixPara(struct_FixPara* para) {
    magCall(MAG_GetFixPara, m_nChannelIndex, para);
}

// The float that MAG_SetFixPara returns is dropped.
void CMagDevice::SetFixPara(const struct_FixPara* para, FixSelection selection) {
    magCall(MAG_SetFixPara, m_nChannelIndex, para, selection);
}

void CMagDevice::SetEnvTempEstimateMode(int a, int b) {
    magCall(MAG_SetEnvTempEstimateMode, m_nChannelIndex, a, b);
}

void CMagDevice::SetEstimateUnderArmTempMode(BodyTempConvertMode mode) {
    magCall(MAG_SetEstimateUnderArmTempMode, m_nChannelIndex, mode);
}

void CMagDevice::GetOutputBMPdataRGB24(unsigned char* buffer, unsigned int size, int c) {
    magCall(MAG_GetOutputBMPdataRGB24, m_nChannelIndex, buffer, size, c);
}

// Callers pair Lock() and Unlock() themselves; nothing here releases the frame lock on an early
// return.
void CMagDevice::Lock() { magCall(MAG_LockFrame, m_nChannelIndex); }

void CMagDevice::Unlock() { magCall(MAG_UnLockFrame, m_nChannelIndex); }

int CMagDevice::GetTemperatureProbe(unsigned int x, unsigned int y, unsigned int size) {
    return magCall(MAG_GetTemperatureProbe, m_nChannelIndex, x, y, size);
}

int CMagDevice::FixTemperature(int temperature, float emissivity, unsigned int x, unsigned int y) {
    return magCall(MAG_FixTemperature, m_nChannelIndex, temperature, emissivity, x, y);
}

int CMagDevice::GetRectTemperatureInfo(unsigned int left, unsigned int top, unsigned int right,
                                       unsigned int bottom, int* info) {
    return magCall(MAG_GetRectTemperatureInfo, m_nChannelIndex, left, top, right, bottom, info);
}

int CMagDevice::EstimateUnderArmTempFromForeheadRect(unsigned int left, unsigned int top,
                                                     unsigned int right, unsigned int bottom) {
    return magCall(MAG_EstimateUnderArmTempFromForeheadRect, m_nChannelIndex, left, top, right,
                   bottom);
}

int CMagDevice::GetCurrentCameraInnerTemperature() {
    return magCall(MAG_GetCurrentCameraInnerTemperature, m_nChannelIndex);
}

void CMagDevice::SetFFCMode(int mode) { magCall(MAG_SetFFCMode, m_nChannelIndex, mode); }

void CMagDevice::TriggerFFC() { magCall(MAG_TriggerFFC, m_nChannelIndex); }
