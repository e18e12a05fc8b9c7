/*
 * Our own declarations of the camera maker's library functions (MAG_*), as
 * far as the SDK uses them. The functions are matched by symbol name and the
 * x86-64 calling convention only; the SDK resolves them from the host process
 * at load time. The stand-in camera library (sim/) implements the same list.
 *
 * Results are plain ints (0 false / failure, non-zero true / success) unless
 * stated; temperatures are ints in thousandths of a degree Celsius.
 */
#ifndef THERMAL_MAG_API_H
#define THERMAL_MAG_API_H

#include <stdint.h>

/* The SDK references the functions weakly (null when the process has not
 * loaded the library); the stand-in library, which defines them, builds with
 * MAG_API_DEFINITIONS. */
#if defined(MAG_API_DEFINITIONS) || !defined(__GNUC__)
#define MAG_API
#else
#define MAG_API __attribute__((weak))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* 80 bytes. The SDK reads only the words named here. */
typedef struct struct_CamInfo {
    uint32_t frameSizeA;   /* byte 0  -> OutputPara word 0 */
    uint32_t frameSizeB;   /* byte 4  -> OutputPara word 1 */
    uint32_t reserved0[2]; /* bytes 8..15 */
    char serial[48];       /* byte 16: zero-terminated camera serial */
    uint32_t imageWidth;   /* byte 64 */
    uint32_t imageHeight;  /* byte 68 */
    uint32_t outputSizeA;  /* byte 72: written by the SDK after a successful start */
    uint32_t outputSizeB;  /* byte 76: likewise */
} struct_CamInfo;

typedef struct OutputPara { /* six words built by the SDK */
    uint32_t word[6];
} OutputPara;

typedef struct struct_TerminalList { /* 60 bytes per camera found; never read by the SDK */
    unsigned char bytes[60];
} struct_TerminalList;

typedef struct struct_FixPara { /* 32 bytes; the SDK writes only the first two floats */
    float fDistance;            /* the SDK writes 0.65 */
    float fEmissivity;
    float fReserved[6];
} struct_FixPara;

typedef int ColorPalette;        /* the SDK passes 2 */
typedef int FixSelection;        /* the SDK passes 2 */
typedef int BodyTempConvertMode; /* the SDK passes 1 */

/* Frame callback, once per frame on the library's own thread. State bit 18
 * (0x40000) is the flat-field correction state; kind is the stream type. */
typedef void (*MAG_FRAMECALLBACK)(unsigned int frame, unsigned int state, unsigned int kind,
                                  void* user);

#define MAG_FFC_STATE_BIT 0x40000u

/* Service (library-wide; the SDK uses channel 0). */
MAG_API int MAG_IsChannelAvailable(unsigned int channel);
MAG_API int MAG_NewChannel(unsigned int channel);
MAG_API int MAG_DelChannel(unsigned int channel);
MAG_API int MAG_Initialize(unsigned int channel, void* reserved);
MAG_API int MAG_IsInitialized(unsigned int channel);
MAG_API int MAG_Free(unsigned int channel);
MAG_API int MAG_EnumCameras(void);
MAG_API unsigned int MAG_GetTerminalList(struct_TerminalList* list, unsigned int bytes);

/* One camera channel. */
MAG_API int MAG_LinkCamera(unsigned int channel, unsigned int camera);
MAG_API int MAG_GetCamInfo(unsigned int channel, struct_CamInfo* info, int bytes);
MAG_API int MAG_IsLinked(unsigned int channel);
MAG_API int MAG_DisLinkCamera(unsigned int channel);
MAG_API int MAG_StartProcessImage(unsigned int channel, const OutputPara* para,
                                  MAG_FRAMECALLBACK callback, unsigned int streamType, void* user);
MAG_API int MAG_IsProcessingImage(unsigned int channel);
MAG_API int MAG_StopProcessImage(unsigned int channel);
MAG_API int MAG_SetColorPalette(unsigned int channel, ColorPalette palette);
MAG_API int MAG_GetFixPara(unsigned int channel, struct_FixPara* para);
MAG_API float MAG_SetFixPara(unsigned int channel, const struct_FixPara* para,
                             FixSelection selection);
MAG_API int MAG_SetEnvTempEstimateMode(unsigned int channel, int a, int b);
MAG_API int MAG_SetEstimateUnderArmTempMode(unsigned int channel, BodyTempConvertMode mode);
MAG_API int MAG_GetOutputBMPdataRGB24(unsigned int channel, unsigned char* buffer,
                                      unsigned int size, int c);
MAG_API int MAG_LockFrame(unsigned int channel);
MAG_API int MAG_UnLockFrame(unsigned int channel);
MAG_API int MAG_GetTemperatureProbe(unsigned int channel, unsigned int x, unsigned int y,
                                    unsigned int size);
MAG_API int MAG_FixTemperature(unsigned int channel, int temperature, float emissivity,
                               unsigned int x, unsigned int y);
MAG_API int MAG_GetRectTemperatureInfo(unsigned int channel, unsigned int left, unsigned int top,
                                       unsigned int right, unsigned int bottom,
                                       int* info /* [5] */);
MAG_API int MAG_EstimateUnderArmTempFromForeheadRect(unsigned int channel, unsigned int left,
                                                     unsigned int top, unsigned int right,
                                                     unsigned int bottom);
MAG_API int MAG_GetCurrentCameraInnerTemperature(unsigned int channel);
MAG_API int MAG_SetFFCMode(unsigned int channel, int mode); /* 0 automatic on, 1 off */
MAG_API int MAG_TriggerFFC(unsigned int channel);

#ifdef __cplusplus
}
#endif

#endif /* THERMAL_MAG_API_H */
