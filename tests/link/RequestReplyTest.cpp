// The peripheral base: sending and the request/reply hand-over.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "LinkTestSupport.h"
#include "OutcomeRecorder.h"
#include "ThermalSDK.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A peripheral with two request kinds (0x02/0x10 and 0x02/0x11) whose result
// is whether the reply's success byte is 1.
class AskingPeripheral : public TCMVirtualDevice {
public:
    bool canHandleFTDICommand(unsigned char main, unsigned char sub) override {
        return main == 0x02 && (sub == 0x10 || sub == 0x11);
    }
    // completeReply gets the command pair and a closure that stores the result, and its return
    // value says whether the reply was taken. The tests count both outcomes, which shows whether a
    // reply met a waiting request of its kind or came too late.
    void onHandleFTDICommand(const std::vector<unsigned char>& frame) override {
        const bool stored = completeReply(frame[FTDI_MAINCMD_INDEX], frame[FTDI_SUBCMD_INDEX], [&] {
            // The size test wants at least one byte behind the success byte. In a frame without
            // payload the checksum comes last, so it cannot be mistaken for a success value.
            m_bResult = frame.size() > static_cast<size_t>(FTDI_SUCCESS_INDEX) + 1 &&
                        frame[FTDI_SUCCESS_INDEX] == 1;
        });
        if (stored)
            ++accepted;
        else
            ++refused;
    }
    // Blocks until the reply, the end of the line or the timeout. A false result alone is
    // ambiguous, so replied tells a failure answer (true) from no answer (false).
    bool ask(unsigned char sub, int timeoutMs, bool* replied = nullptr) {
        // The flag is cleared as part of starting the request, not by the caller beforehand.
        // Clearing it earlier could wipe the result of another thread's request that still has its
        // turn.
        auto start = [&]() -> FTDICommand* {
            m_bResult = false;
            return new FTDICommand(0x02, sub, getFrame());
        };
        const RequestTurn turn(m_requests,
                               {start, timeoutMs, {replyKey(0x02, sub)}, "test request"});
        if (replied) *replied = turn.replied();
        // The turn object lives until the return value has been copied, so the flag is read before
        // its destructor runs.
        return m_bResult;
    }
    // Atomic because replies may be handled on a responder thread while the test thread reads the
    // counts.
    std::atomic<int> accepted{0};
    std::atomic<int> refused{0};
};

// Stands in for the port: records the frames and runs a responder on the
// writing thread.
class FakeComm : public IDataComm {
public:
    // Runs inside writeData, on the thread that sends the request. A responder can therefore
    // answer before the sender has begun to wait, or start a thread that answers later.
    std::function<void(const Bytes&)> onWrite;
    void readData() override {}
    int writeData(const unsigned char* data, int len) override {
        Bytes frame(data, data + len);
        {
            std::lock_guard<std::mutex> lock(mutex);
            written.push_back(frame);
        }
        // Called after the lock is released, so a responder may call frames() without locking the
        // same mutex twice.
        if (onWrite) onWrite(frame);
        return len;
    }
    // Returns a copy taken under the lock, so a caller can go through it while other threads
    // write.
    std::vector<Bytes> frames() {
        std::lock_guard<std::mutex> lock(mutex);
        return written;
    }
    std::mutex mutex;
    std::vector<Bytes> written;
};

class FixedFrame : public TCMFrameDelegate {
public:
    explicit FixedFrame(int v) : value(v) {}
    int getFrameValue() override { return value; }
    int value;
};

// The frame number 0x1234 differs from those the requests carry (0 or 7 here), so an accepted
// reply also shows that matching goes by command, not by number.
Bytes reply(unsigned char sub, unsigned char success) {
    return makeFrame(0x02, sub, 0x1234, {success});
}

// Counts its own destruction in the caller's variable, which makes it visible that sendData takes
// ownership of a command. The counter has to outlive the command.
class CountingCommand : public FTDICommand {
public:
    CountingCommand(int* deleted) : FTDICommand(0x02, 0x10, 1), m_deleted(deleted) {}
    ~CountingCommand() override { ++*m_deleted; }

private:
    int* m_deleted;
};

// The using declaration makes sendData public so that a test can call it without a request turn
// around it.
class SendingPeripheral : public TCMVirtualDevice {
public:
    using TCMVirtualDevice::sendData;
};

TEST(PeripheralBase, SendDataWritesOnceAndDeletes) {
    SendingPeripheral device;
    FakeComm comm;
    int deleted = 0;
    device.sendData(nullptr);                        // nothing happens
    device.sendData(new CountingCommand(&deleted));  // no transport: deleted, nothing written
    EXPECT_EQ(deleted, 1);
    device.setDataComm(&comm);
    device.sendData(new CountingCommand(&deleted));
    // The count goes from 1 to 2 because the command is also deleted after a successful write.
    EXPECT_EQ(deleted, 2);
    ASSERT_EQ(comm.frames().size(), 1u);
    // The last byte is the sum of the four before it: 0x02 + 0x10 + 0x00 + 0x01 = 0x13.
    EXPECT_EQ(comm.frames()[0], (Bytes{0x7E, 0x00, 0x05, 0x83, 0x02, 0x10, 0x00, 0x01, 0x13}));
}

TEST(PeripheralBase, FrameNumberComesFromTheDelegate) {
    SendingPeripheral device;
    // Without a delegate the number falls back to 0. With one, the delegate's value is passed on
    // unchanged.
    EXPECT_EQ(device.getFrame(), 0);
    FixedFrame frames(0x0102);
    device.setFrameDelegate(&frames);
    EXPECT_EQ(device.getFrame(), 0x0102);
    EXPECT_FALSE(device.canHandleFTDICommand(0x02, 0x10));
    device.onHandleFTDICommand(reply(0x10, 1));  // the base ignores frames
}

TEST(PeripheralBase, LoggingSwitchIsOffAtStart) {
    EXPECT_FALSE(TCMVirtualDevice::LOG_FTDI_SEND_RECV);
}

TEST(RequestReply, ReplyBeforeTheWaitEndsItAtOnce) {
    AskingPeripheral device;
    FakeComm comm;
    FixedFrame frames(7);
    device.setDataComm(&comm);
    device.setFrameDelegate(&frames);
    // Byte 5 of a request is its sub command, so the reply is of the kind that was asked. It is
    // delivered inside writeData, before ask can wait, and must be remembered until then.
    comm.onWrite = [&](const Bytes& request) { device.onHandleFTDICommand(reply(request[5], 1)); };
    const auto start = Clock::now();
    bool replied = false;
    EXPECT_TRUE(device.ask(0x10, 5000, &replied));
    EXPECT_TRUE(replied);
    // A lost early reply would show as a wait of the full 5000 ms.
    EXPECT_LT(msSince(start), 1000);
    ASSERT_EQ(comm.frames().size(), 1u);
    EXPECT_EQ(comm.frames()[0], makeFrame(0x02, 0x10, 7));
    EXPECT_EQ(device.accepted.load(), 1);
}

TEST(RequestReply, FailureByteInTimeGivesFalse) {
    AskingPeripheral device;
    FakeComm comm;
    device.setDataComm(&comm);
    comm.onWrite = [&](const Bytes& request) { device.onHandleFTDICommand(reply(request[5], 2)); };
    // Starts as the opposite of the expected value, so the check below also proves that ask wrote
    // it.
    bool replied = false;
    EXPECT_FALSE(device.ask(0x11, 2000, &replied));
    EXPECT_TRUE(replied);
}

TEST(RequestReply, ReplyFromAnotherThreadDuringTheWait) {
    AskingPeripheral device;
    FakeComm comm;
    device.setDataComm(&comm);
    std::thread responder;
    comm.onWrite = [&](const Bytes& request) {
        // Copied because request refers to a local of writeData, which is gone when the thread
        // wakes 30 ms later.
        unsigned char sub = request[5];
        responder = std::thread([&device, sub] {
            std::this_thread::sleep_for(milliseconds(30));
            device.onHandleFTDICommand(reply(sub, 1));
        });
    };
    const auto start = Clock::now();
    EXPECT_TRUE(device.ask(0x10, 5000));
    EXPECT_LT(msSince(start), 2000);
    responder.join();
}

TEST(RequestReply, NoReplyTimesOut) {
    AskingPeripheral device;
    FakeComm comm;
    device.setDataComm(&comm);
    OutcomeRecorder outcomes;
    const auto start = Clock::now();
    bool replied = true;
    EXPECT_FALSE(device.ask(0x10, 100, &replied));
    const long elapsed = msSince(start);
    EXPECT_FALSE(replied);
    // The lower bound shows that the request really waited. It sits 5 ms under the timeout to
    // leave room for rounding.
    EXPECT_GE(elapsed, 95);
    EXPECT_LT(elapsed, 1000);
}

TEST(RequestReply, NoTransportTimesOut) {
    AskingPeripheral device;
    const auto start = Clock::now();
    // A request that could not be sent is not cut short: it still takes its full timeout.
    EXPECT_FALSE(device.ask(0x10, 50));
    EXPECT_GE(msSince(start), 45);
}

TEST(RequestReply, ClosedPortRequestRunsIntoItsTimeout) {
    AskingPeripheral device;
    SerialPort port;  // never opened: writes are refused
    device.setDataComm(&port);
    OutcomeRecorder outcomes;
    const auto start = Clock::now();
    EXPECT_FALSE(device.ask(0x10, 80));
    EXPECT_GE(msSince(start), 75);
    // The wait is the same as for a missing answer, but the recorded outcome keeps the two apart.
    EXPECT_EQ(OutcomeRecorder::last().kind, RequestOutcome::Kind::NOT_SENT);
}

// The module device reports the line gone (lost or closed): a waiting
// request ends at once with its failure, and one that starts afterwards on
// the closed port waits out its timeout as before.
TEST(RequestReply, LineGoneEndsTheWaitingRequestAtOnce) {
    AskingPeripheral device;
    FakeComm comm;
    device.setDataComm(&comm);
    std::thread lineGoes;
    comm.onWrite = [&](const Bytes&) {
        lineGoes = std::thread([&] {
            // The delay lets ask reach its wait first, so that the report ends a request already
            // waiting.
            std::this_thread::sleep_for(milliseconds(20));
            device.onLinkDown();
        });
    };
    OutcomeRecorder outcomes;
    const auto start = Clock::now();
    bool replied = true;
    EXPECT_FALSE(device.ask(0x10, 5000, &replied));
    EXPECT_LT(msSince(start), 2500);
    lineGoes.join();
    EXPECT_FALSE(replied);
    EXPECT_EQ(OutcomeRecorder::last().kind, RequestOutcome::Kind::LINE_LOST);
    EXPECT_EQ(OutcomeRecorder::last().what, "test request");

    // Reported while no request waits: the next request is not cut short.
    comm.onWrite = nullptr;
    // The report must not be kept as a state. If it were, the following request would end at once
    // instead of after its 60 ms.
    device.onLinkDown();
    const auto next = Clock::now();
    EXPECT_FALSE(device.ask(0x10, 60));
    EXPECT_GE(msSince(next), 55);
    EXPECT_EQ(OutcomeRecorder::last().kind, RequestOutcome::Kind::NO_REPLY);
    EXPECT_EQ(OutcomeRecorder::last().timeoutMs, 60);
}

TEST(RequestReply, LateReplyDoesNotLeakIntoTheNextRequest) {
    AskingPeripheral device;
    FakeComm comm;
    device.setDataComm(&comm);
    EXPECT_FALSE(device.ask(0x10, 30));
    // The reply comes after the request gave up: refused, flag untouched.
    device.onHandleFTDICommand(reply(0x10, 1));
    // No request was waiting, so completeReply returned false and the success byte was not stored.
    EXPECT_EQ(device.refused.load(), 1);
    EXPECT_EQ(device.accepted.load(), 0);
    // The next request, unanswered, still starts from a cleared flag.
    EXPECT_FALSE(device.ask(0x10, 30));

    // A reply for another request kind does not end a waiting request.
    std::thread other;
    // The reply is for 0x11 while 0x10 waits. It must neither wake the request nor set its flag,
    // so the full 150 ms pass.
    comm.onWrite = [&](const Bytes&) {
        other = std::thread([&] {
            std::this_thread::sleep_for(milliseconds(10));
            device.onHandleFTDICommand(reply(0x11, 1));
        });
    };
    bool replied = true;
    const auto start = Clock::now();
    EXPECT_FALSE(device.ask(0x10, 150, &replied));
    EXPECT_FALSE(replied);
    EXPECT_GE(msSince(start), 145);
    other.join();
    EXPECT_EQ(device.accepted.load(), 0);
    // One refusal comes from the late reply and one from the reply of the other kind.
    EXPECT_EQ(device.refused.load(), 2);
}

TEST(RequestReply, TwoThreadsAreServedOneAtATime) {
    AskingPeripheral device;
    FakeComm comm;
    device.setDataComm(&comm);
    std::atomic<int> inFlight{0};
    std::atomic<int> overlaps{0};
    std::mutex respondersMutex;
    std::vector<std::thread> responders;
    comm.onWrite = [&](const Bytes& request) {
        // fetch_add returns the count before the addition, so anything but 0 means that an earlier
        // request was still unanswered when this one was written.
        if (inFlight.fetch_add(1) != 0) ++overlaps;
        unsigned char sub = request[5];
        std::lock_guard<std::mutex> lock(respondersMutex);
        responders.emplace_back([&, sub] {
            std::this_thread::sleep_for(milliseconds(15));
            // Counted down before the reply is delivered. The reply lets the other thread write at
            // once, and with the reverse order that write could still find 1 and be counted as an
            // overlap.
            inFlight.fetch_sub(1);
            device.onHandleFTDICommand(reply(sub, 1));
        });
    };
    std::atomic<int> successes{0};
    auto worker = [&](unsigned char sub) {
        for (int i = 0; i < 10; ++i)
            if (device.ask(sub, 2000)) ++successes;
    };
    std::thread a(worker, 0x10), b(worker, 0x11);
    a.join();
    b.join();
    // The vector grows in writes made by the two workers. Both have been joined, so it can be read
    // without the lock.
    for (std::thread& t : responders) t.join();
    EXPECT_EQ(overlaps.load(), 0);
    // Two workers with 10 requests each give 20, so no reply was lost or given to the wrong
    // request.
    EXPECT_EQ(successes.load(), 20);
    EXPECT_EQ(comm.frames().size(), 20u);
}

}  // namespace
