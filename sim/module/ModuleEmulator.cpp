/*
 * Plays the module at the far end of a serial line, using the master side of a pty. One thread
 * reads what the host writes, cuts it into frames, runs the handler for each known request, and
 * sends replies, timed events and periodic reports through a queue, the line clock and the adapter
 * buffer. All of this state is guarded by m_mtx, which the thread gives up while it sleeps in
 * ppoll; public calls change the state in those gaps and write to an eventfd when the thread must
 * react at once. start() opens a new pty and stop() joins the thread, which closes the master
 * itself.
 */
#include "ModuleEmulator.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "WorldSpeed.h"

namespace sim {

namespace {

constexpr uint8_t kMainModule = 0x02;
constexpr uint8_t kMainFlashReport = 0x81;
constexpr uint8_t kSubBeat = 0x01;
constexpr uint8_t kSubVersion = 0x04;
constexpr uint8_t kSubBeginUpdate = 0x05;
constexpr uint8_t kSubCompleteUpdate = 0x06;
constexpr uint8_t kSubTransmit = 0x07;
// These three go out under kMainFlashReport after a successful step: erase done after begin,
// packet done after transmit, write done after complete.
constexpr uint8_t kSubFlashPacketDone = 0x0A;
constexpr uint8_t kSubFlashWriteDone = 0x0B;
constexpr uint8_t kSubFlashEraseDone = 0x0C;
constexpr uint8_t kSubReadPreset = 0x10;
constexpr uint8_t kSubWritePreset = 0x11;
constexpr uint8_t kSubSoftReset = 0x12;
constexpr uint8_t kSubMotorDone = 0x74;
constexpr uint8_t kSubLimitEvent = 0x75;
constexpr uint8_t kSubLimitReset = 0x76;
constexpr uint8_t kSubRotate = 0x77;
constexpr uint8_t kSubProximity = 0x78;

// Placed is 0 on the line, the reverse of a bool, so a flag has to be translated before it is
// sent.
constexpr uint8_t kLimitPlaced = 0;
constexpr uint8_t kLimitNotPlaced = 1;
constexpr int kMaxRotation = 250;
constexpr unsigned kMaxFrameNo = 0x7FFF;

// Bytes handed to the line clock at a time when pacing: about 2.8 ms of line.
constexpr size_t kPaceChunk = 32;
constexpr size_t kReadChunk = 4096;
// How often the master is probed for a peer while nobody holds the slave.
constexpr std::chrono::milliseconds kPeerProbe{5};
// Pause between the two writes of a split frame.
constexpr int kSplitPauseMs = 3;
// Periodic reports are skipped while this many chunks wait to be written
// (nobody reads the line fast enough).
constexpr size_t kMaxBacklogChunks = 1024;
constexpr int kMaxGarbage = 8;

// Advances a periodic timer; true when it fired. A timer that fell more than
// a period behind restarts from now rather than firing in a burst.
bool tick(TimePoint& tNext, std::chrono::microseconds period, TimePoint now) {
    // A period of 0 or less switches the timer off.
    if (period.count() <= 0 || now < tNext) return false;
    // With a period of 100 and a due time of 1000, firing at 1050 sets 1100 and keeps the rhythm;
    // firing at 1250 finds 1100 already past and sets 1350.
    tNext += period;
    if (tNext < now) tNext = now + period;
    return true;
}

}  // namespace

ModuleEmulator::ModuleEmulator() : ModuleEmulator(Options{}) {}

ModuleEmulator::ModuleEmulator(Options options)
    : m_options(std::move(options)),
      m_eeprom(m_options.eepromFile),
      m_adapter(std::chrono::milliseconds(m_options.latencyTimerMs)) {}

// The thread works on the members, so it is joined before they are destroyed.
ModuleEmulator::~ModuleEmulator() { unplug(); }

// The link goes with the device, as udev removes a device's names when it is
// unplugged: a host that opens the path meanwhile finds nothing (and never a
// pty that another program got under the freed name). Removed before the pty
// closes, so that no reopening can slip in between.
void ModuleEmulator::removeOwnLink() const {
    if (m_options.linkPath.empty()) return;
    char szTarget[PATH_MAX] = {};
    // readlink() writes no terminator, so the target is built from the returned length. A link
    // that meanwhile points at another device is left alone.
    const ssize_t n = readlink(m_options.linkPath.c_str(), szTarget, sizeof szTarget - 1);
    if (n > 0 && std::string(szTarget, static_cast<size_t>(n)) == m_strPath)
        ::unlink(m_options.linkPath.c_str());
}

// --- Life cycle -----------------------------------------------------------

bool ModuleEmulator::start() {
    // Starting a running emulator restarts it: the old thread is joined and its pty closed before
    // the new one is opened.
    stop();
    // Raw mode from the outset: with the usual terminal settings the pty would echo the module's
    // own frames back to it and translate some of their bytes.
    termios tio{};
    cfmakeraw(&tio);
    cfsetspeed(&tio, B115200);
    int fdMaster = -1;
    int fdSlave = -1;
    char szName[PATH_MAX] = {};
    if (openpty(&fdMaster, &fdSlave, szName, &tio, nullptr) != 0) return false;
    // The host opens the slave by its path; holding it here would hide the
    // host's close and reopen from the master side.
    ::close(fdSlave);
    if (!pointLinkAt(szName)) {
        ::close(fdMaster);
        return false;
    }
    termios tioMaster{};
    if (tcgetattr(fdMaster, &tioMaster) == 0) {
        cfmakeraw(&tioMaster);
        tcsetattr(fdMaster, TCSANOW, &tioMaster);
    }
    // The thread reads and writes with m_mtx held, so a blocking call here would lock out every
    // public method.
    fcntl(fdMaster, F_SETFL, fcntl(fdMaster, F_GETFL) | O_NONBLOCK);
    fcntl(fdMaster, F_SETFD, FD_CLOEXEC);
    const int fdWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fdWake < 0) {
        ::close(fdMaster);
        return false;
    }
    // The new thread first waits for this lock, so it sees the descriptors and the reset line
    // complete.
    MutexLock lock(m_mtx);
    m_fdMaster = fdMaster;
    m_fdWake = fdWake;
    m_strPath = szName;
    m_bStopRequested = false;
    resetLine();
    m_thread = std::thread(&ModuleEmulator::run, this);
    return true;
}

void ModuleEmulator::stop() {
    {
        MutexLock lock(m_mtx);
        m_bStopRequested = true;
    }
    // The lock is released before the join because the thread needs it to leave its loop. The
    // eventfd is closed only after the join, since the thread polls it until then.
    wake();
    if (m_thread.joinable()) m_thread.join();
    MutexLock lock(m_mtx);
    if (m_fdWake >= 0) ::close(m_fdWake);
    m_fdWake = -1;
}

void ModuleEmulator::unplug() { stop(); }

// The new pty may have another name. The EEPROM, armed faults, received frames and counters carry
// over, as resetLine() leaves them alone.
bool ModuleEmulator::plugBack() { return start(); }

// A fresh link beside the old one, then renamed over it: rename() replaces
// the old link in one step, so the path never goes missing.
bool ModuleEmulator::pointLinkAt(const std::string& strTarget) const {
    // Having no link configured counts as success.
    if (m_options.linkPath.empty()) return true;
    // The process number keeps two emulator processes from using the same temporary name. A
    // leftover of that name is removed first, because symlink() does not replace an existing file.
    const std::string strTemporary = m_options.linkPath + ".new-" + std::to_string(getpid());
    ::unlink(strTemporary.c_str());
    if (::symlink(strTarget.c_str(), strTemporary.c_str()) != 0) return false;
    if (::rename(strTemporary.c_str(), m_options.linkPath.c_str()) == 0) return true;
    ::unlink(strTemporary.c_str());
    return false;
}

bool ModuleEmulator::isRunning() const {
    MutexLock lock(m_mtx);
    // Turns false when the thread has closed the master, which also happens without a call to
    // stop() when an armed hang-up is reached.
    return m_fdMaster >= 0;
}

std::string ModuleEmulator::devicePath() const {
    MutexLock lock(m_mtx);
    // Still gives the last name after a stop.
    return m_strPath;
}

void ModuleEmulator::resetLine() {
    const TimePoint now = SteadyClock::now();
    m_bPeer = false;
    m_extractor.clear();
    m_vecInHeld.clear();
    m_dqOut.clear();
    m_nHeadWritten = 0;
    m_nPieceLeft = 0;
    m_bWantWrite = false;
    m_adapter.clear();
    m_mapTimers.clear();
    // The timer that would have ended a motion was dropped just above, so the motor is settled
    // here and no event is sent.
    m_motor.settle();
    m_tNextReport = now + reportPeriod();
    m_tNextBeat = now + std::chrono::milliseconds(m_options.beatPeriodMs);
}

void ModuleEmulator::wake() const {
    // Takes m_mtx itself, so callers close their own lock scope first. Holding it keeps stop()
    // from closing the descriptor between the check and the write.
    MutexLock lock(m_mtx);
    if (m_fdWake < 0) return;
    const uint64_t nOne = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_fdWake, &nOne, sizeof nOne);
}

// --- Emulator thread ------------------------------------------------------

void ModuleEmulator::run() {
    MutexLock lock(m_mtx);
    while (!m_bStopRequested) {
        const TimePoint now = SteadyClock::now();
        bool bPollIn = false;
        const TimePoint tNext = serviceLine(now, bPollIn);
        // A received frame may have triggered the hang-up, in which case the thread goes straight
        // to closing the master.
        if (m_bStopRequested) break;
        pollfd fds[2] = {{m_fdWake, POLLIN, 0}, {-1, 0, 0}};
        // poll ignores a descriptor of -1. Without a peer the master would report a hang-up at
        // once and the loop would spin, so it is left out and the timed probe looks for a host
        // instead.
        if (m_bPeer && (bPollIn || m_bWantWrite))
            fds[1] = {m_fdMaster,
                      static_cast<short>((bPollIn ? POLLIN : 0) | (m_bWantWrite ? POLLOUT : 0)), 0};
        const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::max(tNext - SteadyClock::now(), SteadyClock::duration::zero()));
        // Whole seconds and the rest in nanoseconds: a wait of 1.5 s becomes 1 and 500000000. A
        // due time already past was raised to zero above.
        const timespec ts{static_cast<time_t>(wait.count() / 1000000000),
                          static_cast<long>(wait.count() % 1000000000)};
        // Public calls get their turn while the thread sleeps. A wake() that comes before ppoll is
        // not lost, because the eventfd stays readable until it is drained.
        lock.unlock();
        // Both descriptors stay open while this thread runs.
        ppoll(fds, 2, tNext == TimePoint::max() ? nullptr : &ts, nullptr);
        if (fds[0].revents & POLLIN) {
            uint64_t nDrain = 0;
            [[maybe_unused]] const ssize_t n = ::read(fds[0].fd, &nDrain, sizeof nDrain);
        }
        lock.lock();
        if (fds[1].revents & (POLLHUP | POLLERR)) peerLost();
    }
    // Closing is left to this thread, so the descriptor cannot vanish while it is being polled.
    closeMaster();
}

// One pass over input, timers and output; returns when the thread is due
// next and whether it should wait for input.
TimePoint ModuleEmulator::serviceLine(TimePoint now, bool& bPollIn) {
    serviceInput(now);
    if (m_bStopRequested) return now;  // hung up on a received frame: nothing more goes out
    // Timers and reports queue their frames before the output is drained, so what is due now can
    // go out in the same pass.
    runTimers(now);
    runPeriodic(now);
    TimePoint tNext = m_bPeer ? drainOutput(now) : TimePoint::max();
    // The map is ordered by due time, so its first entry is the earliest.
    if (!m_mapTimers.empty()) tNext = std::min(tNext, m_mapTimers.begin()->first);
    if (reportPeriod().count() > 0) tNext = std::min(tNext, m_tNextReport);
    if (m_options.beatPeriodMs > 0) tNext = std::min(tNext, m_tNextBeat);
    if (!m_vecInHeld.empty()) tNext = std::min(tNext, m_tInDue);
    if (!m_bPeer) tNext = std::min(tNext, now + kPeerProbe);
    // While a paced chunk is held no further input is waited for; the host's next bytes stay in
    // the pty, as they would behind a busy line.
    bPollIn = m_vecInHeld.empty();
    return tNext;
}

void ModuleEmulator::serviceInput(TimePoint now) {
    if (!m_vecInHeld.empty()) {
        // The held chunk is still on its way over the line, and nothing is read past it.
        if (now < m_tInDue) return;
        const Bytes vecArrived = std::move(m_vecInHeld);
        m_vecInHeld.clear();
        deliverInput(vecArrived.data(), vecArrived.size());
    }
    uint8_t buffer[kReadChunk];
    // A paced read takes at most 32 bytes, which are 320 bits or about 2.8 ms on the line. The
    // extractor sees them only when that time has passed.
    const ssize_t n = ::read(m_fdMaster, buffer, m_options.pace ? kPaceChunk : sizeof buffer);
    if (n > 0) {
        m_bPeer = true;
        if (m_options.pace) {
            m_vecInHeld.assign(buffer, buffer + n);
            m_tInDue = m_inClock.reserve(static_cast<size_t>(n), now);
        } else {
            deliverInput(buffer, static_cast<size_t>(n));
        }
    } else if (n < 0 && errno == EIO) {
        // Nobody holds the slave open right now.
        if (m_bPeer) peerLost();
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Nothing to read, but no EIO either: a host has the slave open and is silent.
        m_bPeer = true;
    }
}

void ModuleEmulator::deliverInput(const uint8_t* pData, size_t nLen) {
    for (const Bytes& vecFrame : m_extractor.push(pData, nLen)) {
        // Frames behind the one that caused the hang-up are dropped, although they came in the
        // same read.
        if (m_bStopRequested) return;
        handleFrame(vecFrame);
    }
}

void ModuleEmulator::handleFrame(const Bytes& vecFrame) {
    // Recorded before any check, so frames that are ignored, made to fail or answered with a
    // hang-up still count for waitForFrames().
    m_vecReceived.push_back(vecFrame);
    m_cvReceived.notify_all();
    const uint8_t bySub = frameSub(vecFrame);
    if (hangUpDue(bySub)) {
        m_bStopRequested = true;
        return;
    }
    if (frameMain(vecFrame) != kMainModule) return;
    const auto it = handlers().find(bySub);
    if (it == handlers().end()) return;  // the firmware ignores frames it does not know
    // A failed request gets a single 0 byte and its handler is not run, so it changes nothing in
    // the models. Unknown sub commands return above and use up no fault.
    if (m_fail.take(bySub)) {
        reply(bySub, {0});
        return;
    }
    (this->*it->second)(vecFrame);
}

bool ModuleEmulator::hangUpDue(uint8_t bySub) {
    if (m_nHangUpLeft <= 0 || (m_nHangUpSub != kAnySub && m_nHangUpSub != bySub)) return false;
    // Armed with 3, the first two matching frames leave 2 and 1, and the third reaches 0 and hangs
    // up. The count then stays at 0, which means disarmed.
    return --m_nHangUpLeft == 0;
}

void ModuleEmulator::runTimers(TimePoint now) {
    while (!m_mapTimers.empty() && m_mapTimers.begin()->first <= now) {
        // Taken out of the map before it runs, so the callback is free to add timers of its own.
        const std::function<void()> fn = std::move(m_mapTimers.begin()->second);
        m_mapTimers.erase(m_mapTimers.begin());
        fn();
    }
}

void ModuleEmulator::runPeriodic(TimePoint now) {
    const bool bRoom = m_dqOut.size() < kMaxBacklogChunks;
    // tick() stands first so that the timer moves on even when there is no room; skipped reports
    // are not made up for later.
    if (tick(m_tNextReport, reportPeriod(), now) && bRoom) {
        const int nStatus = static_cast<int>(m_presence);
        enqueueFrame(kMainModule, kSubProximity, distanceExtra(nStatus, m_nDistanceMm),
                     Origin::Module);
    }
    if (tick(m_tNextBeat, std::chrono::milliseconds(m_options.beatPeriodMs), now) && bRoom)
        enqueueFrame(kMainModule, kSubBeat, {}, Origin::Module);
}

// Moves each piece that is due through the adapter and writes what the
// adapter passes on; returns when the next piece or the adapter's timer is
// due, or max when nothing waits or the thread waits for the master to take
// more.
TimePoint ModuleEmulator::drainOutput(TimePoint now) {
    m_bWantWrite = false;
    // Each round first empties what the adapter has released and then feeds it one more piece.
    // When the master is full the loop ends, and POLLOUT brings the thread back.
    while (writePassedBytes(now)) {
        if (m_dqOut.empty()) return m_adapter.due();
        if (m_nPieceLeft == 0 && !armHeadPiece(now)) continue;
        if (now < m_tPieceDue) return std::min(m_tPieceDue, m_adapter.due());
        const OutChunk& head = m_dqOut.front();
        // Stamped with the time the piece came off the line, not with now, so a late wake-up does
        // not lengthen the adapter's latency.
        m_adapter.push(head.vecBytes.data() + m_nHeadWritten, m_nPieceLeft, m_tPieceDue);
        m_nHeadWritten += m_nPieceLeft;
        m_nPieceLeft = 0;
        // The chunk leaves the queue only when its last piece has gone; head is not valid after
        // the pop.
        if (m_nHeadWritten == head.vecBytes.size()) {
            m_dqOut.pop_front();
            m_nHeadWritten = 0;
        }
    }
    return TimePoint::max();
}

// Writes what the adapter has passed on; false when the master takes no
// more for now (or the peer went away).
bool ModuleEmulator::writePassedBytes(TimePoint now) {
    while (const size_t nPassed = m_adapter.passed(now)) {
        const ssize_t n = ::write(m_fdMaster, m_adapter.passedData(), nPassed);
        if (n < 0) {
            // A full pty keeps the bytes in the adapter for the next attempt. Any other error is
            // taken as the host having gone, and peerLost() discards them.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                m_bWantWrite = true;
            else
                peerLost();
            return false;
        }
        // A short write takes off only what was accepted, and the loop offers the rest again.
        m_adapter.take(static_cast<size_t>(n));
    }
    return true;
}

// Books the next piece of the head chunk: its pause, then its line time when
// pacing. False (chunk dropped) for an empty chunk.
bool ModuleEmulator::armHeadPiece(TimePoint now) {
    const OutChunk& head = m_dqOut.front();
    const size_t nRemaining = head.vecBytes.size() - m_nHeadWritten;
    if (nRemaining == 0) {
        m_dqOut.pop_front();
        m_nHeadWritten = 0;
        return false;
    }
    // A chunk goes on the line once it is ready and the line is free; the
    // pieces of one chunk follow each other without a gap however late the
    // thread wakes.
    TimePoint tStart = m_options.pace ? head.tQueued : now;
    // The pause belongs to the chunk and is added before its first piece only.
    if (m_nHeadWritten == 0) tStart += std::chrono::milliseconds(head.nPauseBeforeMs);
    // A paced chunk of 40 bytes goes as pieces of 32 and 8, about 2.8 ms and 0.7 ms of line time;
    // without pacing it goes whole.
    m_nPieceLeft = m_options.pace ? std::min(nRemaining, kPaceChunk) : nRemaining;
    m_tPieceDue = m_options.pace ? m_outClock.reserve(m_nPieceLeft, tStart) : tStart;
    return true;
}

void ModuleEmulator::peerLost() {
    // Can be reached from a read, a write and the poll result for the same departure; only the
    // first one does the work. Timers are kept, so a motion runs to its end without a host, and
    // enqueueFrame() drops what they send meanwhile.
    if (!m_bPeer) return;
    m_bPeer = false;
    // What the departed host left unread must not greet the next one.
    tcflush(m_fdMaster, TCOFLUSH);
    m_dqOut.clear();
    m_nHeadWritten = 0;
    m_nPieceLeft = 0;
    m_bWantWrite = false;
    m_adapter.clear();
    m_vecInHeld.clear();
    m_extractor.clear();
}

void ModuleEmulator::closeMaster() {
    if (m_fdMaster >= 0) {
        // The link is compared with m_strPath, so it is removed while that still names this pty.
        removeOwnLink();
        ::close(m_fdMaster);
    }
    m_fdMaster = -1;
    m_bPeer = false;
}

// --- Requests -------------------------------------------------------------

const std::map<uint8_t, ModuleEmulator::Handler>& ModuleEmulator::handlers() {
    // A request the module should answer needs an entry here; handleFrame() ignores a sub command
    // that is not listed.
    static const std::map<uint8_t, Handler> mapHandlers = {
        {kSubReadPreset, &ModuleEmulator::onReadPreset},
        {kSubWritePreset, &ModuleEmulator::onWritePreset},
        {kSubRotate, &ModuleEmulator::onRotate},
        {kSubLimitReset, &ModuleEmulator::onLimitReset},
        {kSubVersion, &ModuleEmulator::onVersion},
        {kSubBeginUpdate, &ModuleEmulator::onBeginUpdate},
        {kSubTransmit, &ModuleEmulator::onTransmit},
        {kSubCompleteUpdate, &ModuleEmulator::onCompleteUpdate},
        {kSubSoftReset, &ModuleEmulator::onSoftReset},
    };
    return mapHandlers;
}

void ModuleEmulator::onReadPreset(const Bytes&) { reply(kSubReadPreset, m_eeprom.contents()); }

void ModuleEmulator::onWritePreset(const Bytes& vecFrame) {
    reply(kSubWritePreset, {m_eeprom.write(frameExtra(vecFrame))});
}

void ModuleEmulator::onRotate(const Bytes& vecFrame) {
    const Bytes vecExtra = frameExtra(vecFrame);
    // The first byte is the direction, 0 or 1, and the second the amount, 1 to 250. The size is
    // tested first, so a short frame is refused without reading past its end.
    const bool bValid =
        vecExtra.size() >= 2 && vecExtra[0] <= 1 && vecExtra[1] >= 1 && vecExtra[1] <= kMaxRotation;
    reply(kSubRotate, {bValid});
    if (!bValid) return;
    if (m_motor.rotate(vecExtra[0] == 1, vecExtra[1]))
        enqueueFrame(kMainModule, kSubLimitEvent, {kLimitNotPlaced}, Origin::Module);
    // The motion ends after the amount times the time per unit: 250 units at 4 ms each take 1000
    // ms.
    m_mapTimers.emplace(
        SteadyClock::now() + std::chrono::milliseconds(vecExtra[1] * m_options.motorMsPerUnit),
        [this]() REQUIRES(m_mtx) { finishMotion(); });
}

void ModuleEmulator::onLimitReset(const Bytes&) {
    // The reply only accepts the request; the limit event and motor done follow from
    // finishMotion() after limitResetMs.
    reply(kSubLimitReset, {1});
    m_motor.driveToLimit();
    m_mapTimers.emplace(SteadyClock::now() + std::chrono::milliseconds(m_options.limitResetMs),
                        [this]() REQUIRES(m_mtx) { finishMotion(); });
}

void ModuleEmulator::finishMotion() {
    // The limit event goes out ahead of motor done, so a host that waits for motor done already
    // knows whether the limit was reached.
    if (m_motor.settle()) enqueueFrame(kMainModule, kSubLimitEvent, {kLimitPlaced}, Origin::Module);
    enqueueFrame(kMainModule, kSubMotorDone, {}, Origin::Module);
}

void ModuleEmulator::onVersion(const Bytes&) {
    reply(kSubVersion, Bytes(m_options.version.begin(), m_options.version.end()));
}

void ModuleEmulator::onBeginUpdate(const Bytes&) {
    m_update.begin();
    flashStep(kSubBeginUpdate, true, kSubFlashEraseDone);
}

void ModuleEmulator::onTransmit(const Bytes& vecFrame) {
    // The frame number doubles as the packet number, so the update model can judge the order of
    // packets by it.
    const bool bOk = m_update.packet(frameNumber(vecFrame), frameExtra(vecFrame));
    flashStep(kSubTransmit, bOk, kSubFlashPacketDone);
}

void ModuleEmulator::onCompleteUpdate(const Bytes&) {
    flashStep(kSubCompleteUpdate, m_update.complete(), kSubFlashWriteDone);
}

void ModuleEmulator::flashStep(uint8_t bySub, bool bOk, uint8_t byReportSub) {
    // A failed step sends a 0 and no report. An armed reply delay applies to the reply alone, so
    // the report can then arrive before it; a withheld reply does not hold back the report either.
    reply(bySub, {bOk}, m_options.flashDelayMs);
    if (m_options.flashReports && bOk)
        emitAfter(m_options.flashDelayMs, kMainFlashReport, byReportSub, {1});
}

void ModuleEmulator::onSoftReset(const Bytes&) {
    reply(kSubSoftReset, {});
    ++m_nResets;
    m_update.forget();
}

// --- Output ---------------------------------------------------------------

void ModuleEmulator::reply(uint8_t bySub, const Bytes& vecExtra, int nDelayMs) {
    // Checked first, so a withheld reply uses up no armed delay.
    if (m_withhold.take(bySub)) return;
    // The armed delay is added to the step's own: 20 ms of flash time and 500 ms armed make 520
    // ms.
    emitAfter(nDelayMs + m_delay.take(bySub).value_or(0), kMainModule, bySub, vecExtra);
}

void ModuleEmulator::emitAfter(int nDelayMs, uint8_t byMain, uint8_t bySub, const Bytes& vecExtra) {
    if (nDelayMs <= 0) {
        enqueueFrame(byMain, bySub, vecExtra, Origin::Module);
        return;
    }
    // The contents are copied now but the frame is built when the timer fires, so frame numbers
    // follow the order of sending, and a host that has left by then gets nothing.
    m_mapTimers.emplace(SteadyClock::now() + std::chrono::milliseconds(nDelayMs),
                        [this, byMain, bySub, vecExtra]() REQUIRES(m_mtx) {
                            enqueueFrame(byMain, bySub, vecExtra, Origin::Module);
                        });
}

void ModuleEmulator::enqueueFrame(uint8_t byMain, uint8_t bySub, const Bytes& vecExtra,
                                  Origin origin) {
    // The module's own frames are dropped while no host is connected and take no frame number.
    // Frames from a test are queued regardless and wait for a host to open the line.
    if (origin == Origin::Module && !m_bPeer) return;
    Bytes vecFrame = encodeFrame(byMain, bySub, m_nNextFrameNo, vecExtra);
    // Numbers run up to 0x7FFF and go on at 1, so 0 does not come back.
    m_nNextFrameNo = m_nNextFrameNo >= kMaxFrameNo ? 1 : m_nNextFrameNo + 1;
    if (m_nCorruptLeft > 0) {
        --m_nCorruptLeft;
        // The last byte is the body sum; one more makes it wrong, with 0xFF turning into 0x00. The
        // header stays valid, so only the body check can find the damage.
        ++vecFrame.back();
    }
    if (m_bGarbage) {
        Bytes vecGarbage(std::uniform_int_distribution<int>(1, kMaxGarbage)(m_rng));
        // 255 values mapped onto every byte but the sync byte.
        std::uniform_int_distribution<int> anyButSync(0, 0xFE);
        for (uint8_t& by : vecGarbage) {
            // 0x7D stays as it is, 0x7E becomes 0x7F and 0xFE becomes 0xFF.
            const int nValue = anyButSync(m_rng);
            by = static_cast<uint8_t>(nValue < kFrameSync ? nValue : nValue + 1);
        }
        enqueueBytes(std::move(vecGarbage));
    }
    // With a split at 4, a frame of 10 bytes goes as 4 and 6 with a pause between them. A split at
    // 0, or at or beyond the frame's end, leaves it whole.
    const size_t nSplit = static_cast<size_t>(m_nSplitAt);
    if (nSplit > 0 && nSplit < vecFrame.size()) {
        enqueueBytes(Bytes(vecFrame.begin(), vecFrame.begin() + static_cast<long>(nSplit)));
        enqueueBytes(Bytes(vecFrame.begin() + static_cast<long>(nSplit), vecFrame.end()),
                     kSplitPauseMs);
    } else {
        enqueueBytes(std::move(vecFrame));
    }
}

void ModuleEmulator::enqueueBytes(Bytes vecBytes, int nPauseBeforeMs) {
    // The time stamp lets a paced chunk start from when it was queued, even if the thread comes to
    // it later.
    m_dqOut.push_back(OutChunk{std::move(vecBytes), nPauseBeforeMs, SteadyClock::now()});
}

void ModuleEmulator::sendFromTest(uint8_t byMain, uint8_t bySub, const Bytes& vecExtra) {
    {
        MutexLock lock(m_mtx);
        enqueueFrame(byMain, bySub, vecExtra, Origin::Test);
    }
    wake();
}

Bytes ModuleEmulator::distanceExtra(int nStatus, int nDistanceMm) {
    // High byte first: 300 mm goes as 0x01 0x2C. Distances outside 16 bits are held at the nearest
    // end, so 70000 goes as 0xFF 0xFF instead of wrapping.
    const int nMm = std::clamp(nDistanceMm, 0, 0xFFFF);
    return {static_cast<uint8_t>(nStatus), static_cast<uint8_t>(nMm >> 8),
            static_cast<uint8_t>(nMm)};
}

std::chrono::microseconds ModuleEmulator::reportPeriod() const {
    // A storm replaces the sensor's period and does not follow the world's speed: 200 frames per
    // second give 5000 microseconds. Above 1000000 the division gives 0, which switches the
    // reports off.
    if (m_nStormFps > 0) return std::chrono::microseconds(1000000 / m_nStormFps);
    // The sensor samples the world at the world's speed.
    return world::realTimeOf(std::chrono::milliseconds(m_options.proximityPeriodMs));
}

// --- Test thread: models, unsolicited frames, faults ----------------------

void ModuleEmulator::setPerson(Presence presence, int distanceMm) {
    MutexLock lock(m_mtx);
    // No wake is needed, as the next periodic report picks the new values up.
    m_presence = presence;
    m_nDistanceMm = distanceMm;
}

void ModuleEmulator::sendLimitEvent(bool placed) {
    sendFromTest(kMainModule, kSubLimitEvent, {placed ? kLimitPlaced : kLimitNotPlaced});
}

void ModuleEmulator::sendMotorDone() { sendFromTest(kMainModule, kSubMotorDone, {}); }

void ModuleEmulator::sendDistance(int status, int distanceMm) {
    sendFromTest(kMainModule, kSubProximity, distanceExtra(status, distanceMm));
}

void ModuleEmulator::sendBeat() { sendFromTest(kMainModule, kSubBeat, {}); }

void ModuleEmulator::sendFrame(uint8_t main, uint8_t sub, const Bytes& extra) {
    sendFromTest(main, sub, extra);
}

void ModuleEmulator::sendRaw(const Bytes& bytes) {
    {
        MutexLock lock(m_mtx);
        // Goes out just as given: no frame number is used, and corruption, garbage and splitting
        // do not apply.
        enqueueBytes(bytes);
    }
    wake();
}

void ModuleEmulator::withholdReplies(int sub, int count) {
    MutexLock lock(m_mtx);
    m_withhold.arm(sub, count);
}

void ModuleEmulator::delayReplies(int sub, int ms, int count) {
    MutexLock lock(m_mtx);
    // arm() takes the count before the value, the reverse of this method's own order.
    m_delay.arm(sub, count, ms);
}

void ModuleEmulator::failReplies(int sub, int count) {
    MutexLock lock(m_mtx);
    m_fail.arm(sub, count);
}

void ModuleEmulator::corruptNextFrames(int count) {
    MutexLock lock(m_mtx);
    m_nCorruptLeft = std::max(0, count);
}

void ModuleEmulator::garbageBetweenFrames(bool on) {
    MutexLock lock(m_mtx);
    m_bGarbage = on;
}

void ModuleEmulator::splitFrames(int atByte) {
    MutexLock lock(m_mtx);
    m_nSplitAt = std::max(0, atByte);
}

void ModuleEmulator::hangUp() { stop(); }

void ModuleEmulator::hangUpAfterFrames(int sub, int n) {
    MutexLock lock(m_mtx);
    // Counting starts anew with this call, and n of 0 or less disarms.
    m_nHangUpSub = sub;
    m_nHangUpLeft = std::max(0, n);
}

void ModuleEmulator::setReportStorm(int framesPerSecond) {
    {
        MutexLock lock(m_mtx);
        m_nStormFps = std::max(0, framesPerSecond);
        // Makes a report due at once, so the new rate does not first wait out the old period; the
        // wake below ends a sleep that was set by it.
        m_tNextReport = SteadyClock::now();
    }
    wake();
}

// --- Observation ----------------------------------------------------------

std::vector<Bytes> ModuleEmulator::receivedFrames() const {
    MutexLock lock(m_mtx);
    return m_vecReceived;
}

void ModuleEmulator::clearReceivedFrames() {
    MutexLock lock(m_mtx);
    m_vecReceived.clear();
    // clear() alone would keep the memory that a long run has built up.
    m_vecReceived.shrink_to_fit();
}

bool ModuleEmulator::waitForFrames(uint8_t sub, size_t count, int timeoutMs) const {
    MutexLock lock(m_mtx);
    return m_cvReceived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&]() REQUIRES(m_mtx) {
        // Counts everything since the last clear, not just frames that come during the call, so it
        // returns at once when enough are already there. The result is false when the time runs
        // out first.
        return static_cast<size_t>(
                   std::count_if(m_vecReceived.begin(), m_vecReceived.end(),
                                 [sub](const Bytes& f) { return frameSub(f) == sub; })) >= count;
    });
}

size_t ModuleEmulator::badFramesReceived() const {
    MutexLock lock(m_mtx);
    return m_extractor.badFrames();
}

Bytes ModuleEmulator::eeprom() const {
    MutexLock lock(m_mtx);
    // A copy made under the lock, so the caller can keep it while the host goes on writing.
    return m_eeprom.contents();
}

int ModuleEmulator::motorPosition() const {
    MutexLock lock(m_mtx);
    return m_motor.position();
}

bool ModuleEmulator::atLimit() const {
    MutexLock lock(m_mtx);
    return m_motor.atLimit();
}

int ModuleEmulator::resetCount() const {
    MutexLock lock(m_mtx);
    return m_nResets;
}

int ModuleEmulator::updatesCompleted() const {
    MutexLock lock(m_mtx);
    return m_update.completed();
}

bool ModuleEmulator::updating() const {
    MutexLock lock(m_mtx);
    return m_update.updating();
}

Bytes ModuleEmulator::firmwareImage() const {
    MutexLock lock(m_mtx);
    return m_update.image();
}

}  // namespace sim
