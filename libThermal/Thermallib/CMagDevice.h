#ifndef THERMAL_CMAGDEVICE_H
#define THERMAL_CMAGDEVICE_H

#include "MagApi.h"

// One camera channel of the camera library. Every call passes the device's
// channel first. The class holds no lock: Lock()/Unlock() are the library's
// frame lock.
class CMagDevice {
public:
    static constexpr unsigned int NO_CHANNEL = 0xFFFFFFFFu;
    static constexpr unsigned int MAX_CHANNEL = 128;
    // The stream type StartProcessImage asks for; frames carry it as kind.
    static constexpr unsigned int STREAM_TYPE = 2;

    // Takes the first free channel from 1 up and initialises it.
    CMagDevice();
    ~CMagDevice();
    CMagDevice(const CMagDevice&) = delete;
    CMagDevice& operator=(const CMagDevice&) = delete;

    int Initialize();
    int IsInitialized() const { return m_bInitialized; }
    unsigned int GetChannel() const { return m_nChannelIndex; }

    // 1 when camera linked and its information record refreshed.
    int LinkCamera(unsigned int camera);
    const struct_CamInfo* GetCamInfo() const { return &m_camInfo; }
    int IsLinked();
    void DisLinkCamera();
    // Builds the output parameters from the camera information and the two
    // sizes, and starts frame processing with callback on the library's thread.
    int StartProcessImage(MAG_FRAMECALLBACK callback, int sizeA, int sizeB, void* user);
    int IsProcessingImage();
    void StopProcessImage();
    void SetColorPalette(ColorPalette palette);
    void GetFixPara(struct_FixPara* para);
    void SetFixPara(const struct_FixPara* para, FixSelection selection);
    void SetEnvTempEstimateMode(int a, int b);
    void SetEstimateUnderArmTempMode(BodyTempConvertMode mode);
    void GetOutputBMPdataRGB24(unsigned char* buffer, unsigned int size, int c);
    void Lock();
    void Unlock();
    int GetTemperatureProbe(unsigned int x, unsigned int y, unsigned int size);
    int FixTemperature(int temperature, float emissivity, unsigned int x, unsigned int y);
    int GetRectTemperatureInfo(unsigned int left, unsigned int top, unsigned int right,
                               unsigned int bottom, int* info);
    int EstimateUnderArmTempFromForeheadRect(unsigned int left, unsigned int top,
                                             unsigned int right, unsigned int bottom);
    int GetCurrentCameraInnerTemperature();
    void SetFFCMode(int mode);
    void TriggerFFC();

    // The output parameters StartProcessImage passes for the two sizes.
    static OutputPara BuildOutputPara(const struct_CamInfo& info, int sizeA, int sizeB);

private:
    int m_bInitialized;
    unsigned int m_nChannelIndex;
    struct_CamInfo m_camInfo;
};

#endif
