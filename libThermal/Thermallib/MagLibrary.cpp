/*
 * Finds out whether the camera library can be used by testing the address of each function in a
 * table. The functions are referenced weakly, so one that was not resolved shows up as null and
 * can be tested without being called. The result is worked out on the first call and kept for the
 * life of the process, so loading the library after that call does not change the answer.
 */
#include "MagLibrary.h"

bool magLibraryPresent() {
    static const bool present = [] {
        // The common pointer type lets functions of different signatures share one table. A
        // function newly used by the SDK needs an entry here, or its absence goes unnoticed.
        const void* const functions[] = {
            reinterpret_cast<const void*>(&MAG_IsChannelAvailable),
            reinterpret_cast<const void*>(&MAG_NewChannel),
            reinterpret_cast<const void*>(&MAG_DelChannel),
            reinterpret_cast<const void*>(&MAG_Initialize),
            reinterpret_cast<const void*>(&MAG_IsInitialized),
            reinterpret_cast<const void*>(&MAG_Free),
            reinterpret_cast<const void*>(&MAG_EnumCameras),
            reinterpret_cast<const void*>(&MAG_GetTerminalList),
            reinterpret_cast<const void*>(&MAG_LinkCamera),
            reinterpret_cast<const void*>(&MAG_GetCamInfo),
            reinterpret_cast<const void*>(&MAG_IsLinked),
            reinterpret_cast<const void*>(&MAG_DisLinkCamera),
            reinterpret_cast<const void*>(&MAG_StartProcessImage),
            reinterpret_cast<const void*>(&MAG_IsProcessingImage),
            reinterpret_cast<const void*>(&MAG_StopProcessImage),
            reinterpret_cast<const void*>(&MAG_SetColorPalette),
            reinterpret_cast<const void*>(&MAG_GetFixPara),
            reinterpret_cast<const void*>(&MAG_SetFixPara),
            reinterpret_cast<const void*>(&MAG_SetEnvTempEstimateMode),
            reinterpret_cast<const void*>(&MAG_SetEstimateUnderArmTempMode),
            reinterpret_cast<const void*>(&MAG_GetOutputBMPdataRGB24),
            reinterpret_cast<const void*>(&MAG_LockFrame),
            reinterpret_cast<const void*>(&MAG_UnLockFrame),
            reinterpret_cast<const void*>(&MAG_GetTemperatureProbe),
            reinterpret_cast<const void*>(&MAG_FixTemperature),
            reinterpret_cast<const void*>(&MAG_GetRectTemperatureInfo),
            reinterpret_cast<const void*>(&MAG_EstimateUnderArmTempFromForeheadRect),
            reinterpret_cast<const void*>(&MAG_GetCurrentCameraInnerTemperature),
            reinterpret_cast<const void*>(&MAG_SetFFCMode),
            reinterpret_cast<const void*>(&MAG_TriggerFFC),
        };
        // One null is enough: a library that lacks a single listed function counts as absent.
        for (const void* function : functions)
            if (!function) return false;
        return true;
    }();
    return present;
}
