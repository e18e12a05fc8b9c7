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
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FaultBudget.h"
#include "FrameCodec.h"
#include "LineClock.h"
#include "ModuleModels.h"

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
    };

    // Load the EEPROM file, if any. No pty is opened yet.
    ModuleEmulator();
    explicit ModuleEmulator(Options options);
    // Stops the emulator thread (see stop()) and removes the link at
    // Options::linkPath if it still points at this emulator's pty.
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
    // dropped. Does nothing when not running. Blocks until the thread ended
    // (at most a few milliseconds).
    void stop();
    // True while the master side is open (false after stop, a hang-up, or a
    // failed start).
    bool isRunning() const;
    // Path of the slave side of the current (or last) pty, e.g. /dev/pts/3.
    std::string devicePath() const;

    // The module unplugged: the master side closes, so the host reads a
    // hang-up (EOF/EIO, POLLHUP) at once. The link at Options::linkPath stays
    // and points at the dead slave. Same as stop(); blocks as it does.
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
    // Closes the master side as soon as the n-th frame with this sub command
    // (counted from this call) has been received; that frame is logged but
    // not answered. sub may be kAnySub; n 0 disarms.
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
    void run();
    TimePoint serviceLine(TimePoint now, bool& bPollIn);
    void serviceInput(TimePoint now);
    void deliverInput(const uint8_t* pData, size_t nLen);
    void handleFrame(const Bytes& vecFrame);
    bool hangUpDue(uint8_t bySub);
    void runTimers(TimePoint now);
    void runPeriodic(TimePoint now);
    TimePoint drainOutput(TimePoint now);
    bool armHeadPiece(TimePoint now);
    void peerLost();
    void closeMaster();
    // Points Options::linkPath at strTarget (nothing to do without a link).
    bool pointLinkAt(const std::string& strTarget) const;

    // Request handlers (emulator thread).
    void onReadPreset(const Bytes& vecFrame);
    void onWritePreset(const Bytes& vecFrame);
    void onRotate(const Bytes& vecFrame);
    void onLimitReset(const Bytes& vecFrame);
    void onVersion(const Bytes& vecFrame);
    void onBeginUpdate(const Bytes& vecFrame);
    void onTransmit(const Bytes& vecFrame);
    void onCompleteUpdate(const Bytes& vecFrame);
    void onSoftReset(const Bytes& vecFrame);
    void finishMotion();
    void flashStep(uint8_t bySub, bool bOk, uint8_t byReportSub);

    // Output (caller holds m_mtx).
    void reply(uint8_t bySub, const Bytes& vecExtra, int nDelayMs = 0);
    void emitAfter(int nDelayMs, uint8_t byMain, uint8_t bySub, const Bytes& vecExtra);
    // The module's own frames are dropped while no peer listens; frames from
    // the test thread wait for one.
    enum class Origin { Module, Test };
    void enqueueFrame(uint8_t byMain, uint8_t bySub, const Bytes& vecExtra, Origin origin);
    void sendFromTest(uint8_t byMain, uint8_t bySub, const Bytes& vecExtra);
    void enqueueBytes(Bytes vecBytes, int nPauseBeforeMs = 0);
    Bytes distanceExtra(int nStatus, int nDistanceMm) const;
    std::chrono::microseconds reportPeriod() const;
    void wake() const;
    void resetLine();

    const Options m_options;

    mutable std::mutex m_mtx;
    mutable std::condition_variable m_cvReceived;
    std::thread m_thread;
    int m_fdMaster = -1;
    int m_fdWake = -1;
    std::string m_strPath;
    bool m_bStopRequested = false;
    bool m_bPeer = false;

    // Models.
    EepromStore m_eeprom;
    MotorModel m_motor;
    FirmwareUpdate m_update;
    int m_nResets = 0;
    Presence m_presence = Presence::Nobody;
    int m_nDistanceMm = 0;
    unsigned m_nNextFrameNo = 1;

    // Input.
    FrameExtractor m_extractor;
    std::vector<Bytes> m_vecReceived;
    Bytes m_vecInHeld;  // paced input still "on the line" until m_tInDue
    TimePoint m_tInDue{};
    LineClock m_inClock;

    // Output.
    std::deque<OutChunk> m_dqOut;
    size_t m_nHeadWritten = 0;  // bytes of the head chunk already written
    size_t m_nPieceLeft = 0;    // bytes of the armed piece not yet written
    TimePoint m_tPieceDue{};
    bool m_bWantWrite = false;
    LineClock m_outClock;

    // Timers.
    std::multimap<TimePoint, std::function<void()>> m_mapTimers;
    TimePoint m_tNextReport{};
    TimePoint m_tNextBeat{};

    // Faults.
    FaultBudget m_withhold;
    FaultBudget m_delay;
    FaultBudget m_fail;
    int m_nCorruptLeft = 0;
    bool m_bGarbage = false;
    int m_nSplitAt = 0;
    int m_nHangUpSub = kAnySub;
    int m_nHangUpLeft = 0;
    int m_nStormFps = 0;
    std::mt19937 m_rng{0x7C3u};
};

}  // namespace sim

#endif
