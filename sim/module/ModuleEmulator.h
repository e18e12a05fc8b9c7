// ModuleEmulator: a model of the accessory's module board (proximity sensor,
// motor with limit switch, preset EEPROM, its own firmware) that speaks the
// module's frames on the master side of a pseudo-terminal. The host side opens
// the slave side (devicePath()) as if it were the FTDI serial device.
//
// Threads: one emulator thread owns the master side. It waits in ppoll() for
// input, for the next due event (report timer, beat, delayed reply, end of a
// motion, line pacing) or for a wake-up from another thread, and sleeps when
// nothing is due. Every public method may be called from any other thread
// (the "test thread"); each takes the emulator's mutex for a moment and
// returns at once unless its comment says that it blocks. Frames that the
// test thread sends go through the same output queue as the module's own, so
// pacing, splitting, corruption and garbage apply to them too.
//
// The line's peer: while nobody holds the slave open (the master reads EIO),
// the module's own frames (reports, replies, events) are dropped, as a real
// module's would be; frames sent from the test thread wait in the queue for
// the next peer. When the peer goes away, what it left unread is flushed.
#ifndef SIM_MODULE_MODULEEMULATOR_H
#define SIM_MODULE_MODULEEMULATOR_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AdapterBuffer.h"
#include "FaultBudget.h"
#include "FrameCodec.h"
#include "LineClock.h"
#include "ModuleModels.h"
#include "Mutex.h"

namespace sim {

// What the proximity sensor sees.
enum class Presence { Nobody, Distance, Failure };

class ModuleEmulator {
public:
    // Fault methods take this in place of a sub command to mean "any".
    static constexpr int kAnySub = FaultBudget::kAnySub;
    using Presence = sim::Presence;

    struct Options {
        // Line-rate pacing at 115200 bit/s, 10 bits per byte, both directions.
        bool pace = false;
        // Text of the version reply.
        std::string version = "1.0.5";
        // When set, the EEPROM is loaded from and written to this file.
        std::string eepromFile;
        // Period of the distance reports; 0 = no automatic reports.
        int proximityPeriodMs = 100;
        // Motion time per angle unit of a rotation.
        int motorMsPerUnit = 2;
        // Time of a drive back to the limit place.
        int limitResetMs = 300;
        // Delay of each flash step: the replies to begin, packet and complete.
        int flashDelayMs = 0;
        // Period of the beat frames (0x02, 0x01); 0 = no beats.
        int beatPeriodMs = 0;
        // Also send the module's flash reports (main 0x81): erase done after
        // the begin reply, packet done after each packet reply, write done
        // after the complete reply. Hazard: the host takes a flash report as
        // the reply of whichever update request is waiting when it arrives,
        // so a report that comes after the host has sent its next request
        // ends that request early with the report's success byte. Off by
        // default for that reason.
        bool flashReports = false;
        // When set, a symbolic link at this path always points at the slave
        // side of the current pty: made at start(), re-pointed by each
        // plugBack() (replaced atomically, so a host that opens the link
        // never finds it missing), removed when the emulator is destroyed.
        // A host that opens this path finds the module again after a replug,
        // as it would through a udev name.
        std::string linkPath;
        // The FTDI adapter's latency timer: the bytes the module sends reach
        // the host in packets of 62 as they gather, a part packet only when
        // the timer has run out since its first byte (see AdapterBuffer).
        // 0 = off, every byte passes on at once.
        int latencyTimerMs = 0;
    };

    // Load the EEPROM file, if any. No pty is opened yet.
    ModuleEmulator();
    explicit ModuleEmulator(Options options);
    // Unplugs the module (see unplug()).
    ~ModuleEmulator();
    ModuleEmulator(const ModuleEmulator&) = delete;
    ModuleEmulator& operator=(const ModuleEmulator&) = delete;

    // --- Life cycle -------------------------------------------------------

    // Opens a fresh pty (master raw and non-blocking, slave raw at 115200),
    // and starts the emulator thread. A running emulator is stopped first, so
    // start() after stop() or a hang-up opens a new pty. The models (EEPROM,
    // motor, update, counters), the armed faults and the received-frame log
    // carry over; queued output and pending replies and events do not (a
    // motion cut short that way ends at once, without its events).
    // With Options::linkPath set, the link is pointed at the new slave.
    // Returns false when no pty could be opened or the link not made (then
    // nothing runs). Blocks only for stop().
    bool start();
    // Closes the master side and joins the emulator thread; pending output is
    // dropped. The link at Options::linkPath is removed first (when it still
    // points at this emulator's pty), as udev removes a gone device's names:
    // a host that opens the path afterwards finds nothing, never a pty that
    // another program got under the freed name. Does nothing when not
    // running. Blocks until the thread ended (at most a few milliseconds).
    void stop();
    // True while the master side is open (false after stop, a hang-up, or a
    // failed start).
    bool isRunning() const;
    // Path of the slave side of the current (or last) pty, e.g. /dev/pts/3.
    std::string devicePath() const;

    // The module unplugged: stop(), so the host reads a hang-up (EOF/EIO,
    // POLLHUP) at once and the link goes.
    void unplug();
    // The module plugged back: a new pty, the link at Options::linkPath
    // re-pointed at it, the models (EEPROM, motor, update, frame numbers,
    // person) carried over. Same as start(): an emulator still plugged in is
    // unplugged first. False when no pty or no link could be made.
    bool plugBack();

    // --- Models -----------------------------------------------------------

    // What the proximity sensor reports from now on: status 0 (nobody),
    // 1 (distance) or 2 (failure), with distanceMm (clamped to 0..65535) as
    // the distance bytes whatever the status.
    void setPerson(Presence presence, int distanceMm = 0);

    // --- Unsolicited frames (queued; sent by the emulator thread) ---------

    // Limit event (0x02, 0x75): extra 0 when placed, 1 when not.
    void sendLimitEvent(bool placed);
    // Motion finished (0x02, 0x74), no extra data.
    void sendMotorDone();
    // Distance report (0x02, 0x78) with any status byte.
    void sendDistance(int status, int distanceMm);
    // Beat (0x02, 0x01), no extra data.
    void sendBeat();
    // Any bytes as they are, e.g. garbage or a hand-made frame.
    void sendRaw(const Bytes& bytes);
    // A frame with the module's next frame number.
    void sendFrame(uint8_t main, uint8_t sub, const Bytes& extra = {});

    // --- Faults -----------------------------------------------------------
    // The reply faults count the replies that a request of the sub command
    // (or of any, kAnySub) would get; count 0 disarms. A specific sub command
    // is served before kAnySub.

    // The requests are carried out but their replies are lost.
    void withholdReplies(int sub, int count);
    // The replies go out ms later than they would (added to flashDelayMs).
    void delayReplies(int sub, int ms, int count);
    // The requests are refused: nothing changes in the models, and the reply
    // carries the single byte 0 as its extra data.
    void failReplies(int sub, int count);
    // The next count frames sent carry a wrong body checksum.
    void corruptNextFrames(int count);
    // When on, 1 to 8 random bytes (never 0x7E, so they cannot fake a frame
    // start) go out before every frame.
    void garbageBetweenFrames(bool on);
    // Every outgoing frame longer than atByte is written in two writes, split
    // before byte atByte, with a pause of a few milliseconds between them;
    // 0 turns this off.
    void splitFrames(int atByte);
    // Closes the master side now: the host reads EOF/EIO. Same as unplug().
    void hangUp();
    // Closes the master side (the link goes as in stop()) as soon as the n-th
    // frame with this sub command (counted from this call) has been
    // received; that frame is logged but not answered. sub may be kAnySub;
    // n 0 disarms.
    void hangUpAfterFrames(int sub, int n);
    // Distance reports at this rate instead of every proximityPeriodMs;
    // 0 goes back to the period. The first report of a storm goes out at once.
    void setReportStorm(int framesPerSecond);

    // --- Observation ------------------------------------------------------

    // Every whole valid frame the host has sent, in order, since construction
    // or the last clearReceivedFrames().
    std::vector<Bytes> receivedFrames() const;
    // Forgets the frames received so far (a long run keeps its memory flat).
    void clearReceivedFrames();
    // Blocks until at least count frames with this sub command have been
    // received since construction (or the last clear), or timeoutMs passed;
    // true when they were.
    bool waitForFrames(uint8_t sub, size_t count, int timeoutMs) const;
    // Frames from the host whose header was valid and body checksum wrong.
    size_t badFramesReceived() const;
    Bytes eeprom() const;
    int motorPosition() const;
    bool atLimit() const;
    int resetCount() const;
    int updatesCompleted() const;
    bool updating() const;
    // The bytes received in the current or last update.
    Bytes firmwareImage() const;

private:
    struct OutChunk {
        Bytes vecBytes;
        int nPauseBeforeMs;
        TimePoint tQueued;  // when the bytes were ready to go on the line
    };
    using Handler = void (ModuleEmulator::*)(const Bytes&);
    static const std::map<uint8_t, Handler>& handlers();

    // Emulator thread.
    void run() EXCLUDES(m_mtx);
    TimePoint serviceLine(TimePoint now, bool& bPollIn) REQUIRES(m_mtx);
    void serviceInput(TimePoint now) REQUIRES(m_mtx);
    void deliverInput(const uint8_t* pData, size_t nLen) REQUIRES(m_mtx);
    void handleFrame(const Bytes& vecFrame) REQUIRES(m_mtx);
    bool hangUpDue(uint8_t bySub) REQUIRES(m_mtx);
    void runTimers(TimePoint now) REQUIRES(m_mtx);
    void runPeriodic(TimePoint now) REQUIRES(m_mtx);
    TimePoint drainOutput(TimePoint now) REQUIRES(m_mtx);
    bool armHeadPiece(TimePoint now) REQUIRES(m_mtx);
    bool writePassedBytes(TimePoint now) REQUIRES(m_mtx);
    void peerLost() REQUIRES(m_mtx);
    void closeMaster() REQUIRES(m_mtx);
    // Points Options::linkPath at strTarget (nothing to do without a link).
    bool pointLinkAt(const std::string& strTarget) const;
    void removeOwnLink() const REQUIRES(m_mtx);

    // Request handlers (emulator thread).
    void onReadPreset(const Bytes& vecFrame) REQUIRES(m_mtx);
    void onWritePreset(const Bytes& vecFrame) REQUIRES(m_mtx);
    void onRotate(const Bytes& vecFrame) REQUIRES(m_mtx);
    void onLimitReset(const Bytes& vecFrame) REQUIRES(m_mtx);
    void onVersion(const Bytes& vecFrame) REQUIRES(m_mtx);
    void onBeginUpdate(const Bytes& vecFrame) REQUIRES(m_mtx);
    void onTransmit(const Bytes& vecFrame) REQUIRES(m_mtx);
    void onCompleteUpdate(const Bytes& vecFrame) REQUIRES(m_mtx);
    void onSoftReset(const Bytes& vecFrame) REQUIRES(m_mtx);
    void finishMotion() REQUIRES(m_mtx);
    void flashStep(uint8_t bySub, bool bOk, uint8_t byReportSub) REQUIRES(m_mtx);

    // Output.
    void reply(uint8_t bySub, const Bytes& vecExtra, int nDelayMs = 0) REQUIRES(m_mtx);
    void emitAfter(int nDelayMs, uint8_t byMain, uint8_t bySub, const Bytes& vecExtra)
        REQUIRES(m_mtx);
    // The module's own frames are dropped while no peer listens; frames from
    // the test thread wait for one.
    enum class Origin { Module, Test };
    void enqueueFrame(uint8_t byMain, uint8_t bySub, const Bytes& vecExtra, Origin origin)
        REQUIRES(m_mtx);
    void sendFromTest(uint8_t byMain, uint8_t bySub, const Bytes& vecExtra) EXCLUDES(m_mtx);
    void enqueueBytes(Bytes vecBytes, int nPauseBeforeMs = 0) REQUIRES(m_mtx);
    static Bytes distanceExtra(int nStatus, int nDistanceMm);
    std::chrono::microseconds reportPeriod() const REQUIRES(m_mtx);
    void wake() const EXCLUDES(m_mtx);
    void resetLine() REQUIRES(m_mtx);

    const Options m_options;

    mutable Mutex m_mtx;
    mutable std::condition_variable_any m_cvReceived;
    // Started and joined by the life-cycle calls (start, stop), which one
    // thread makes at a time.
    std::thread m_thread;
    int m_fdMaster GUARDED_BY(m_mtx) = -1;
    int m_fdWake GUARDED_BY(m_mtx) = -1;
    std::string m_strPath GUARDED_BY(m_mtx);
    bool m_bStopRequested GUARDED_BY(m_mtx) = false;
    bool m_bPeer GUARDED_BY(m_mtx) = false;

    // Models.
    EepromStore m_eeprom GUARDED_BY(m_mtx);
    MotorModel m_motor GUARDED_BY(m_mtx);
    FirmwareUpdate m_update GUARDED_BY(m_mtx);
    int m_nResets GUARDED_BY(m_mtx) = 0;
    Presence m_presence GUARDED_BY(m_mtx) = Presence::Nobody;
    int m_nDistanceMm GUARDED_BY(m_mtx) = 0;
    unsigned m_nNextFrameNo GUARDED_BY(m_mtx) = 1;

    // Input.
    FrameExtractor m_extractor GUARDED_BY(m_mtx);
    std::vector<Bytes> m_vecReceived GUARDED_BY(m_mtx);
    Bytes m_vecInHeld GUARDED_BY(m_mtx);  // paced input still "on the line" until m_tInDue
    TimePoint m_tInDue GUARDED_BY(m_mtx){};
    LineClock m_inClock GUARDED_BY(m_mtx);

    // Output.
    std::deque<OutChunk> m_dqOut GUARDED_BY(m_mtx);
    size_t m_nHeadWritten GUARDED_BY(m_mtx) = 0;  // bytes of the head chunk already over the line
    size_t m_nPieceLeft GUARDED_BY(m_mtx) = 0;    // bytes of the armed piece not yet over it
    TimePoint m_tPieceDue GUARDED_BY(m_mtx){};
    bool m_bWantWrite GUARDED_BY(m_mtx) = false;
    LineClock m_outClock GUARDED_BY(m_mtx);
    AdapterBuffer m_adapter GUARDED_BY(m_mtx);

    // Timers.
    std::multimap<TimePoint, std::function<void()>> m_mapTimers GUARDED_BY(m_mtx);
    TimePoint m_tNextReport GUARDED_BY(m_mtx){};
    TimePoint m_tNextBeat GUARDED_BY(m_mtx){};

    // Faults.
    FaultBudget m_withhold GUARDED_BY(m_mtx);
    FaultBudget m_delay GUARDED_BY(m_mtx);
    FaultBudget m_fail GUARDED_BY(m_mtx);
    int m_nCorruptLeft GUARDED_BY(m_mtx) = 0;
    bool m_bGarbage GUARDED_BY(m_mtx) = false;
    int m_nSplitAt GUARDED_BY(m_mtx) = 0;
    int m_nHangUpSub GUARDED_BY(m_mtx) = kAnySub;
    int m_nHangUpLeft GUARDED_BY(m_mtx) = 0;
    int m_nStormFps GUARDED_BY(m_mtx) = 0;
    std::mt19937 m_rng GUARDED_BY(m_mtx){0x7C3u};
};

}  // namespace sim

#endif
