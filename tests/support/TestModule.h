// A module device for tests and benchmarks of the module link.
#ifndef TESTS_TESTMODULE_H
#define TESTS_TESTMODULE_H

#include <cstddef>
#include <utility>
#include <vector>

#include "SerialPort.h"
#include "TCMDevice.h"
#include "TCMVirtualDevice.h"

// A module device whose peripheral list is whatever the test hands it
// (owned, deleted by the module device), wired as the accessory's module
// wires its own.
class TestModule : public TCMDevice {
public:
    explicit TestModule(std::vector<TCMVirtualDevice*> devices = {})
        : m_pending(std::move(devices)) {}
    ~TestModule() override { beginDestruction(); }

    void init() override {
        for (TCMVirtualDevice* device : m_pending) {
            m_vecDevices.push_back(device);
            device->setDataComm(&m_serialPort);
            device->setFrameDelegate(this);
        }
        m_pending.clear();
    }

    void feed(const unsigned char* data, size_t len) {
        onHandleDataRecv(data, static_cast<int>(len));
    }
    void feed(const std::vector<unsigned char>& bytes) { feed(bytes.data(), bytes.size()); }
    size_t buffered() const { return m_dqRecvBuffer.size(); }
    std::vector<unsigned char> bufferedBytes() const {
        return std::vector<unsigned char>(m_dqRecvBuffer.begin(), m_dqRecvBuffer.end());
    }
    SerialPort& port() { return m_serialPort; }

private:
    std::vector<TCMVirtualDevice*> m_pending;
};

#endif
