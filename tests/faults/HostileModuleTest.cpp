// A hostile module on a pseudo-terminal, sending at line rate what the
// script generator makes of a seed, against the accessory's module device:
// every callback and every request's reply must be what the reference model
// says, exactly, in order.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "HostileScript.h"
#include "Mutex.h"
#include "PtyPair.h"
#include "QorEEROMDevice.h"
#include "QorMotorDevice.h"
#include "QorProximityDevice.h"
#include "QorTCMUpdaterDevice.h"
#include "ThermalTCMDevice.h"

namespace {

using hostile::Bytes;
using hostile::Event;
using hostile::Outcome;
using hostile::Request;
using Clock = std::chrono::steady_clock;

// Line time of one byte at 115200 bit/s, 10 bits a byte.
constexpr std::chrono::nanoseconds kByteTime{86806};
constexpr size_t kPiece = 32;
// How long the host may take for what the line has delivered, on a loaded
// machine under a sanitizer.
constexpr std::chrono::seconds kSlack{10};

// Everything the module device's listeners hear, in order.
class Listeners : public IProximityDelegate, public IMotorDone, public ILimitEvent {
public:
    void onDistance(int distance) override { add({Event::Distance, distance}); }
    void onFail() override { add({Event::Failure, 0}); }
    void onMotorDone() override { add({Event::MotorDone, 0}); }
    void onPlace(bool placed) override { add({Event::Place, placed}); }

    // Waits until count events have been heard, or the slack ran out.
    std::vector<Event> waitFor(size_t count) {
        MutexLock lock(m_mutex);
        m_cv.wait_for(lock, kSlack, [&]() REQUIRES(m_mutex) { return m_events.size() >= count; });
        return m_events;
    }

private:
    void add(Event event) {
        {
            MutexLock lock(m_mutex);
            m_events.push_back(event);
        }
        m_cv.notify_all();
    }

    Mutex m_mutex;
    std::condition_variable_any m_cv;
    std::vector<Event> m_events GUARDED_BY(m_mutex);
};

// Writes bytes to the line no faster than the line carries them, booking
// each byte after the one before it.
class LinePacer {
public:
    explicit LinePacer(PtyPair& pty) : m_pty(pty) {}

    void send(const Bytes& bytes) {
        const Clock::time_point now = Clock::now();
        if (m_tFree < now) m_tFree = now;
        for (size_t at = 0; at < bytes.size(); at += kPiece) {
            const size_t n = std::min(kPiece, bytes.size() - at);
            m_tFree += kByteTime * n;
            std::this_thread::sleep_until(m_tFree);
            ASSERT_TRUE(m_pty.write(bytes.data() + at, n));
        }
    }

private:
    PtyPair& m_pty;
    Clock::time_point m_tFree{};
};

// The host's call for a step's request, as the model sees its result.
Outcome callRequest(ThermalTCMDevice& device, const hostile::Step& step) {
    Outcome outcome;
    switch (*step.request) {
        case Request::Version:
            outcome.text = device.getTCMUpdaterDevice()->askVersion();
            break;
        case Request::ReadPreset:
            outcome.block = device.getEERomDevice()->readPreset();
            break;
        case Request::WritePreset:
            outcome.success = device.getEERomDevice()->writePreset(step.data);
            break;
        case Request::SoftReset:
            outcome.success = device.getTCMUpdaterDevice()->softReset();
            break;
        case Request::Rotate:
            outcome.success = device.getMotorDevice()->rotate(step.argument);
            break;
        case Request::LimitReset:
            outcome.success = device.getMotorDevice()->limitReset();
            break;
        case Request::BeginUpdate:
            outcome.success = device.getTCMUpdaterDevice()->beginUpdate();
            break;
        case Request::Transmit:
            outcome.success = device.getTCMUpdaterDevice()->transmitData(step.data, step.argument);
            break;
        case Request::CompleteUpdate:
            outcome.success = device.getTCMUpdaterDevice()->completeUpdate();
            break;
    }
    return outcome;
}

// The frame the host must send for a step's request.
Bytes requestFrame(const hostile::Step& step) {
    Bytes extra = step.data;
    if (*step.request == Request::Rotate) {
        const int angle = std::clamp(step.argument, -250, 250);
        extra = {static_cast<uint8_t>(angle < 0 ? 1 : 0), static_cast<uint8_t>(std::abs(angle))};
    }
    return hostile::encodeFrame(hostile::kMainModule, hostile::requestSub(*step.request),
                                step.requestFrameNumber, extra);
}

// A read that timed out returns the erased block; the model cannot tell a
// reply of 96 x 0xFF from no reply either.
Outcome comparable(Outcome outcome, Request request) {
    if (request == Request::ReadPreset)
        outcome.success = outcome.block != Bytes(hostile::kPresetSize, 0xFF);
    return outcome;
}

std::string describe(const std::vector<Event>& events, size_t from) {
    std::string text;
    for (size_t i = from; i < events.size(); ++i) text += hostile::describe(events[i]) + "; ";
    return text;
}

struct HostileCase {
    const char* name;
    unsigned seed;
    hostile::ScriptGenerator::Options options;
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class HostileModule : public testing::TestWithParam<HostileCase> {
protected:
    void SetUp() override {
        m_device.init();
        m_device.getProximityDevice()->setProximityDelegate(&m_listeners);
        m_device.getMotorDevice()->setMotorDoneListener(&m_listeners);
        m_device.getMotorDevice()->setLimitEventListener(&m_listeners);
        ASSERT_TRUE(m_device.open(m_pty.slaveName()));
    }

    // Runs one step: the request (if any) and its frame on the line, the
    // module's bytes, then the request's outcome and the listeners' events.
    void runStep(const hostile::Step& step, size_t stepIndex) {
        SCOPED_TRACE("step " + std::to_string(stepIndex));
        std::future<Outcome> outcome;
        if (step.request) {
            outcome = std::async(std::launch::async,
                                 [this, &step] { return callRequest(m_device, step); });
            const Bytes expected = requestFrame(step);
            EXPECT_EQ(m_pty.read(expected.size(), kSlack), expected) << "request frame";
        }
        m_pacer.send(step.bytes);
        if (step.request) {
            ASSERT_EQ(outcome.wait_for(kSlack), std::future_status::ready) << "request hangs";
            EXPECT_EQ(comparable(outcome.get(), *step.request),
                      comparable(step.outcome, *step.request))
                << "request " << static_cast<int>(*step.request);
        }
        m_expected.insert(m_expected.end(), step.events.begin(), step.events.end());
        const std::vector<Event> heard = m_listeners.waitFor(m_expected.size());
        ASSERT_EQ(heard, m_expected) << "heard: " << describe(heard, m_checked)
                                     << "\nexpected: " << describe(m_expected, m_checked);
        m_checked = m_expected.size();
    }

    PtyPair m_pty;
    LinePacer m_pacer{m_pty};
    Listeners m_listeners;
    ThermalTCMDevice m_device;
    std::vector<Event> m_expected;
    size_t m_checked = 0;
};

TEST_P(HostileModule, EveryFrameHasExactlyTheEffectTheModelGivesIt) {
    const std::vector<hostile::Step> script =
        hostile::ScriptGenerator(GetParam().seed, GetParam().options).generate();
    for (size_t i = 0; i < script.size() && !HasFatalFailure(); ++i) runStep(script[i], i);
}

hostile::ScriptGenerator::Options withFalseHeaders() {
    hostile::ScriptGenerator::Options options;
    options.falseHeaders = true;
    return options;
}

hostile::ScriptGenerator::Options withTheLongestFrame() {
    hostile::ScriptGenerator::Options options;
    options.longestFrame = true;
    options.steps = 20;
    return options;
}

INSTANTIATE_TEST_SUITE_P(Seeds, HostileModule,
                         testing::Values(HostileCase{"Seed1", 1, {}}, HostileCase{"Seed2", 2, {}},
                                         HostileCase{"Seed3", 3, {}},
                                         HostileCase{"LongestFrame", 4, withTheLongestFrame()},
                                         HostileCase{"FalseHeaders1", 5, withFalseHeaders()},
                                         HostileCase{"FalseHeaders2", 6, withFalseHeaders()}),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                             return info.param.name;
                         });

}  // namespace
