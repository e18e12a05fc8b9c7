/*
 * Brings up the library's service channel, then searches for cameras and lists them.
 * m_bInitialized is static, so all instances share it and the destructor clears it for all of
 * them. EnumCameras() retries a failed initialisation, while the two list calls just return 0.
 */
#include "CMagService.h"

#include "MagLibrary.h"

int CMagService::m_bInitialized = 0;

namespace {
constexpr unsigned int SERVICE_CHANNEL = 0;
}

CMagService::CMagService() { Initialize(); }

CMagService::~CMagService() {
    if (magCall(MAG_IsInitialized, SERVICE_CHANNEL)) magCall(MAG_Free, SERVICE_CHANNEL);
    if (magCall(MAG_IsChannelAvailable, SERVICE_CHANNEL)) magCall(MAG_DelChannel, SERVICE_CHANNEL);
    m_bInitialized = 0;
}

int CMagService::Initialize() {
    if (m_bInitialized) return 1;
    // An existing channel is reused; a new one is created only when it is missing.
    if (!magCall(MAG_IsChannelAvailable, SERVICE_CHANNEL) &&
        !magCall(MAG_NewChannel, SERVICE_CHANNEL))
        return 0;
    m_bInitialized = magCall(MAG_Initialize, SERVICE_CHANNEL, nullptr);
    return m_bInitialized;
}

int CMagService::EnumCameras() {
    if (!m_bInitialized) Initialize();
    return m_bInitialized ? magCall(MAG_EnumCameras) : 0;
}

unsigned int CMagService::GetTerminalCount() {
    // A null list with no room asks for the number of cameras only.
    return m_bInitialized ? magCall(MAG_GetTerminalList, nullptr, 0) : 0;
}

int CMagService::GetTerminalList(struct_TerminalList* list, unsigned int bytes) {
    return m_bInitialized ? static_cast<int>(magCall(MAG_GetTerminalList, list, bytes)) : 0;
}
