#ifndef THERMAL_CMAGSERVICE_H
#define THERMAL_CMAGSERVICE_H

#include "MagApi.h"

// The camera library's service calls, which run on channel 0.
class CMagService {
public:
    CMagService();
    ~CMagService();
    CMagService(const CMagService&) = delete;
    CMagService& operator=(const CMagService&) = delete;

    // Creates channel 0 when missing and initialises it; 1 when ready.
    static int Initialize();
    // Initialises first when needed; non-zero when the camera search ran.
    int EnumCameras();
    // Number of cameras found; 0 while the service is not initialised.
    unsigned int GetTerminalCount();
    // Fills list (bytes of room); non-zero on success, 0 when uninitialised.
    int GetTerminalList(struct_TerminalList* list, unsigned int bytes);

    static int m_bInitialized;
};

#endif
