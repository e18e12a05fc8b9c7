#ifndef TESTS_PERIPHERALS_FAKEMODULELINK_H
#define TESTS_PERIPHERALS_FAKEMODULELINK_H

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FTDICommand.h"
#include "IDataComm.h"
#include "TCMVirtualDevice.h"

using Bytes = std::vector<unsigned char>;

// A whole frame as the module would send it (its frame number is never read).
inline Bytes moduleFrame(unsigned char main, unsigned char sub, const Bytes& extra = {}) {
    return FTDICommand(main, sub, extra, 0).getCommand();
}

inline Bytes extraOf(const Bytes& frame) { return FTDICommand(frame).getExtra(); }

// Hands out one fixed frame number.
class FixedFrameSource : public TCMFrameDelegate {
public:
    explicit FixedFrameSource(int value) : m_value(value) {}
    int getFrameValue() override { return m_value; }

private:
    int m_value;
};

// Stands in for the serial port and the module behind it: records every frame
// a peripheral writes and lets the test answer it. An answer delivered from
// inside writeData reaches the peripheral before its request starts waiting;
// deliverLater answers from another thread, as the reader thread would.
class FakeModuleLink : public IDataComm {
public:
    using Responder = std::function<void(FakeModuleLink& link, const Bytes& request)>;

    explicit FakeModuleLink(FTDICommandDelegate* device) : m_device(device) {}
    ~FakeModuleLink() { finishDeliveries(); }

    // Called for every written frame, on the writing thread.
    void setResponder(Responder responder) { m_responder = std::move(responder); }

    void readData() override {}

    int writeData(const unsigned char* data, int len) override {
        Bytes frame(data, data + len);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_written.push_back(frame);
        }
        if (m_responder) m_responder(*this, frame);
        return len;
    }

    // Feeds a frame to the peripheral now, on the calling thread.
    void deliver(const Bytes& frame) { m_device->onHandleFTDICommand(frame); }

    void deliverLater(Bytes frame, int delayMs) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_later.emplace_back([this, frame = std::move(frame), delayMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            deliver(frame);
        });
    }

    // Waits until every frame handed to deliverLater has been delivered.
    void finishDeliveries() {
        std::vector<std::thread> later;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            later.swap(m_later);
        }
        for (std::thread& t : later) t.join();
    }

    std::vector<Bytes> written() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_written;
    }

private:
    FTDICommandDelegate* m_device;
    Responder m_responder;
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_written;
    std::vector<std::thread> m_later;
};

// Answers every request with a frame of its own main and sub command.
inline FakeModuleLink::Responder replyWith(Bytes extra) {
    return [extra](FakeModuleLink& link, const Bytes& request) {
        link.deliver(moduleFrame(request[FTDI_MAINCMD_INDEX], request[FTDI_SUBCMD_INDEX], extra));
    };
}

// Milliseconds that call takes.
template <class Call>
long long millisecondsOf(Call&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// The frame log's line for a frame the peripheral sent.
inline std::string sentDump(const Bytes& frame) { return "\nSend:" + FTDICommand::dump(frame); }

// Turns the request outcome texts on for one test.
class LogSwitch {
public:
    LogSwitch() { TCMVirtualDevice::LOG_FTDI_SEND_RECV = true; }
    ~LogSwitch() { TCMVirtualDevice::LOG_FTDI_SEND_RECV = false; }
};

#endif
