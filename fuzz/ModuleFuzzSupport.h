// What the module fuzz targets share: the invariant check, listeners that
// check what reaches them, and the module device with a view of its receive
// buffer.
#ifndef FUZZ_MODULEFUZZSUPPORT_H
#define FUZZ_MODULEFUZZSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "FTDICommand.h"
#include "IDataComm.h"
#include "QorMotorDevice.h"
#include "QorProximityDevice.h"
#include "QorTCMUpdaterDevice.h"
#include "ThermalTCMDevice.h"

namespace fuzzsupport {

inline void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

struct Listeners : IProximityDelegate, IMotorDone, ILimitEvent, ITCMUpdateDelegate {
    void onDistance(int distance) override {
        require(distance >= -1 && distance <= 0xFFFF, "distance within -1..65535");
        ++events;
    }
    void onFail() override { ++events; }
    void onMotorDone() override { ++events; }
    void onPlace(bool) override { ++events; }
    // Only an update reports progress, and none runs here.
    void onUpdate(QorTCMUpdaterDevice*, bool, int) override { require(false, "no update report"); }

    size_t events = 0;
};

// The module device with a view of its receive buffer. Received bytes go in
// with receive() on the caller's thread; the port stays closed.
class ObservedDevice : public ThermalTCMDevice {
public:
    explicit ObservedDevice(Listeners& listeners) {
        init();
        getProximityDevice()->setProximityDelegate(&listeners);
        getMotorDevice()->setMotorDoneListener(&listeners);
        getMotorDevice()->setLimitEventListener(&listeners);
        getTCMUpdaterDevice()->setUpdateDelegate(&listeners);
    }

    // The peripherals write their requests to transport instead of the port.
    void sendTo(IDataComm* transport) {
        for (TCMVirtualDevice* device : m_vecDevices) device->setDataComm(transport);
    }

    // Line bytes in chunks whose sizes (1 to 256) come from sizes in turn;
    // the buffer is checked after every chunk.
    void receive(const uint8_t* line, size_t lineSize, const uint8_t* sizes, size_t sizeCount) {
        size_t next = 0;
        for (size_t pos = 0; pos < lineSize; ++next) {
            const size_t chunk = sizeCount ? size_t{sizes[next % sizeCount]} + 1 : lineSize;
            const size_t n = std::min(chunk, lineSize - pos);
            onHandleDataRecv(line + pos, static_cast<int>(n));
            checkBuffer();
            pos += n;
        }
    }

    // A fresh line: nothing left over from earlier bytes.
    void clearBuffer() { m_dqRecvBuffer.clear(); }

    // What is left is either too short for a frame or a good header whose
    // frame is not complete yet. So the buffer never holds more than the
    // longest frame less one byte.
    void checkBuffer() const {
        const std::deque<char>& buffer = m_dqRecvBuffer;
        if (buffer.size() < static_cast<size_t>(FTDI_COMMAND_MIN_LENGTH)) return;
        const auto byte = [&buffer](size_t i) { return static_cast<unsigned char>(buffer[i]); };
        require(byte(0) == FTDI_HEADER_PROTOCOL, "buffer starts at a sync byte");
        require(static_cast<unsigned char>(byte(0) + byte(1) + byte(2)) == byte(3),
                "buffer starts with a good header");
        const size_t frameSize = ((size_t{byte(1)} << 8) | byte(2)) + FTDI_HEADER_LENGTH;
        require(buffer.size() < frameSize, "no complete frame left behind");
        require(buffer.size() <= 0xFFFF + FTDI_HEADER_LENGTH - 1, "buffer bounded");
    }
};

}  // namespace fuzzsupport

#endif
