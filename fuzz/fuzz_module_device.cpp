// Line bytes, cut into chunks, through the accessory's module device: frame
// extraction, checking and dispatch to the updater, motor, proximity sensor
// and EEPROM, with listeners that check what reaches them.
//
// Input: byte 0 picks how many of the following bytes give chunk sizes
// (1 to 8); those sizes (1 to 256 each) are used in turn until the rest of
// the input, the line bytes, is used up.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FTDICommand.h"
#include "QorMotorDevice.h"
#include "QorProximityDevice.h"
#include "QorTCMUpdaterDevice.h"
#include "ThermalTCMDevice.h"

namespace {

void require(bool condition, const char* what) {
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

// The module device with a view of its receive buffer.
class ObservedDevice : public ThermalTCMDevice {
public:
    explicit ObservedDevice(Listeners& listeners) {
        init();
        getProximityDevice()->setProximityDelegate(&listeners);
        getMotorDevice()->setMotorDoneListener(&listeners);
        getMotorDevice()->setLimitEventListener(&listeners);
        getTCMUpdaterDevice()->setUpdateDelegate(&listeners);
    }

    // After every chunk: what is left is either too short for a frame or a
    // good header whose frame is not complete yet. So the buffer never holds
    // more than the longest frame less one byte.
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The dispatcher prints every unclaimed frame.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t sizeCount = std::min<size_t>(data[0] % 8 + 1, size - 1);
    const uint8_t* sizes = data + 1;
    const uint8_t* line = sizes + sizeCount;
    const size_t lineSize = size - 1 - sizeCount;

    Listeners listeners;
    ObservedDevice device(listeners);
    size_t next = 0;
    for (size_t pos = 0; pos < lineSize; ++next) {
        const size_t chunk = sizeCount ? size_t{sizes[next % sizeCount]} + 1 : lineSize;
        const size_t n = std::min(chunk, lineSize - pos);
        device.onHandleDataRecv(line + pos, static_cast<int>(n));
        device.checkBuffer();
        pos += n;
    }
    // No peripheral sends anything unasked: the port stays closed.
    require(!device.isOpened(), "port stays closed");
    return 0;
}
