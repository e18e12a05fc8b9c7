// Requests of the module's peripherals with arbitrary module bytes arriving
// while they wait: the reply handlers' store paths (EEPROM block, version
// text, success bytes, flash reports) under fuzzed frames, beside the
// unsolicited events.
//
// Everything runs on one thread. The peripherals write their request frames
// to a stand-in line; when a request frame arrives there (the request is
// then waiting for its reply) the line answers with a well-formed reply of
// its own first, so that the wait always ends at once, and then delivers the
// step's fuzzed bytes, whose replies the waiting request takes as well: the
// request's result is the stand-in's or that of a reply among the fuzzed
// bytes, never anything else. Each step starts on a fresh line (an empty
// receive buffer), so that the stand-in's reply is never swallowed by a
// frame the fuzzed bytes left unfinished.
//
// Input, step after step until it is used up (at most kMaxSteps):
//   [request] [argument] [chunk size - 1] [length high] [length low] [bytes]
// request picks one of the peripherals' requests; the length (at most
// kMaxSegment) counts the module bytes that follow.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ModuleFuzzSupport.h"
#include "QorEEROMDevice.h"

namespace {

using fuzzsupport::require;
using Bytes = std::vector<unsigned char>;

constexpr size_t kMaxSteps = 16;
constexpr size_t kMaxSegment = 4096;
constexpr size_t kStepHeader = 5;
const std::string kStandInVersion = "stand-in";
constexpr unsigned char kStandInPresetByte = 0xA5;

// The module's line as the peripherals see it.
class StandInLine : public IDataComm {
public:
    explicit StandInLine(fuzzsupport::ObservedDevice& device) : m_device(device) {}

    void arm(const uint8_t* bytes, size_t size, uint8_t chunk) {
        m_pBytes = bytes;
        m_nSize = size;
        m_byChunk = chunk;
        m_nRequests = 0;
    }
    int requests() const { return m_nRequests; }

    void readData() override {}

    int writeData(const unsigned char* data, int len) override {
        require(len >= FTDI_COMMAND_MIN_LENGTH, "a request is a whole frame");
        require(m_nRequests++ == 0, "one frame per request");
        const unsigned char main = data[FTDI_MAINCMD_INDEX];
        const unsigned char sub = data[FTDI_SUBCMD_INDEX];
        const Bytes reply = FTDICommand(main, sub, standInExtra(sub), 1).getCommand();
        m_device.receive(reply.data(), reply.size(), nullptr, 0);
        m_device.receive(m_pBytes, m_nSize, &m_byChunk, 1);
        return len;
    }

private:
    static Bytes standInExtra(unsigned char sub) {
        if (sub == SUBCMD_GET_VERSION) return Bytes(kStandInVersion.begin(), kStandInVersion.end());
        if (sub == SUBCMD_READ) return Bytes(QorEEROMDevice::DATA_SIZE, kStandInPresetByte);
        if (sub == SUB_CMD_SOFTRESET) return {};
        return {1};
    }

    fuzzsupport::ObservedDevice& m_device;
    const uint8_t* m_pBytes = nullptr;
    size_t m_nSize = 0;
    uint8_t m_byChunk = 0;
    int m_nRequests = 0;
};

// True when result is the stand-in's or lies among the module bytes.
bool cameFromTheLine(const Bytes& result, const Bytes& standIn, const uint8_t* bytes, size_t size) {
    if (result == standIn) return true;
    return std::search(bytes, bytes + size, result.begin(), result.end()) != bytes + size;
}

// Runs one request; the module bytes arrive while it waits.
void runRequest(fuzzsupport::ObservedDevice& device, StandInLine& line, uint8_t request,
                uint8_t argument, const uint8_t* bytes, size_t size) {
    QorTCMUpdaterDevice& updater = *device.getTCMUpdaterDevice();
    QorMotorDevice& motor = *device.getMotorDevice();
    QorEEROMDevice& eeprom = *device.getEERomDevice();
    const int angle = static_cast<int8_t>(argument) * 2;
    switch (request % 9) {
        case 0: {
            const std::string version = updater.askVersion();
            require(
                cameFromTheLine(Bytes(version.begin(), version.end()),
                                Bytes(kStandInVersion.begin(), kStandInVersion.end()), bytes, size),
                "version text");
            break;
        }
        case 1: {
            const Bytes block = eeprom.readPreset();
            require(block.size() == static_cast<size_t>(QorEEROMDevice::DATA_SIZE),
                    "preset block of 96 bytes");
            require(cameFromTheLine(block, Bytes(block.size(), kStandInPresetByte), bytes, size),
                    "preset block");
            break;
        }
        case 2:
            eeprom.writePreset(Bytes(QorEEROMDevice::DATA_SIZE, argument));
            break;
        case 3:
            require(updater.softReset(), "the soft reset's reply needs no data");
            break;
        case 4:
            updater.beginUpdate();
            break;
        case 5:
            updater.transmitData(Bytes(argument % QorTCMUpdaterDevice::PACK_SIZE + 1, argument),
                                 argument);
            break;
        case 6:
            updater.completeUpdate();
            break;
        case 7:
            motor.rotate(angle);
            require(line.requests() == (angle == 0 ? 0 : 1), "a turn by 0 sends nothing");
            return;
        default:
            motor.limitReset();
            break;
    }
    require(line.requests() == 1, "the request was sent");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Outcome lines and unclaimed frames are printed.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::Listeners listeners;
    fuzzsupport::ObservedDevice device(listeners);
    StandInLine line(device);
    device.sendTo(&line);
    size_t pos = 0;
    for (size_t step = 0; step < kMaxSteps && size - pos >= kStepHeader; ++step) {
        const uint8_t* header = data + pos;
        const size_t length = std::min<size_t>((size_t{header[3]} << 8 | header[4]) % kMaxSegment,
                                               size - pos - kStepHeader);
        const uint8_t* bytes = header + kStepHeader;
        device.clearBuffer();
        line.arm(bytes, length, header[2]);
        runRequest(device, line, header[0], header[1], bytes, length);
        pos += kStepHeader + length;
    }
    require(!device.isOpened(), "port stays closed");
    return 0;
}
