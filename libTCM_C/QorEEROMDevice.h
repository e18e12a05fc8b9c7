#ifndef TCM_QOREEROMDEVICE_H
#define TCM_QOREEROMDEVICE_H

#include <vector>

#include "TCMVirtualDevice.h"

// Reads and writes the 96-byte preset block in the module's EEPROM.
class QorEEROMDevice : public TCMVirtualDevice {
public:
    static const int DATA_SIZE = 96;
    static constexpr int TIMEOUT_MS = 200;

    QorEEROMDevice();
    bool canHandleFTDICommand(unsigned char main, unsigned char sub) override;
    void onHandleFTDICommand(const std::vector<unsigned char>& frame) override;
    ~QorEEROMDevice() override;

    // Blocks up to 200 ms. The module's 96 bytes, or 96 x 0xFF without a
    // reply. The reference stays valid until the next readPreset.
    // Waits first for the requests queued before it.
    const std::vector<unsigned char>& readPreset() EXCLUDES(m_requests);
    // Blocks up to 200 ms, after the requests queued before it. True when
    // the module confirmed the write.
    bool writePreset(const std::vector<unsigned char>& data) EXCLUDES(m_requests);

private:
    // Runs one request; what names it in the last error. Returns m_bResult.
    // A read starts from an erased buffer.
    bool runRequest(unsigned char sub, const std::vector<unsigned char>& extra, const char* what)
        EXCLUDES(m_requests);

    std::vector<unsigned char> m_vecPresetBuffer;  // reply data, handed over by m_requests
};

#endif
