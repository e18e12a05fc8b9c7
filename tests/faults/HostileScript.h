// A hostile module's line, generated from a seed, with the reference model of
// what the host's module device must make of it.
//
// A script is a list of steps. Each step is a run of bytes that the module
// sends at line rate: valid-checksum frames of every command the module knows
// (and some it does not) with odd and extreme lengths, short and extra data,
// odd frame numbers, and between them garbage and false frame starts. A step
// may carry a request: the host sends it first, and the step's bytes are the
// module's answer window, which holds exactly one frame that the request
// takes as its reply (the window's last frame but for the marker), or none
// (the request then runs into its timeout). Every step ends with a marker: a
// distance report with a value of its own, so that the test knows when the
// host has taken in the whole step.
//
// The model states what a correct link delivers: every valid frame, in order,
// once, whatever stands between them. The generator makes sure that this is
// unambiguous: no bytes other than the intended frames form a complete frame
// with a good body sum anywhere in the line. False headers (a good header sum
// over a frame that never comes, like 7E FF FF 7C) are made only when asked
// for; without them every false start has a failing header sum or a length
// too short for a frame, or is a whole frame with a failing body sum, so the
// frames behind it are never held back.
#ifndef TESTS_FAULTS_HOSTILESCRIPT_H
#define TESTS_FAULTS_HOSTILESCRIPT_H

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace hostile {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kSync = 0x7E;
constexpr uint8_t kMainModule = 0x02;
constexpr uint8_t kMainFlash = 0x81;
constexpr size_t kPresetSize = 96;
constexpr int kMaxFrameNumber = 0x7FFF;
constexpr int kPacketFrameBase = 0x8001;

inline uint8_t sum(const Bytes& bytes, size_t from, size_t to) {
    unsigned total = 0;
    for (size_t i = from; i < to; ++i) total += bytes[i];
    return static_cast<uint8_t>(total);
}

// One frame of the line: 7E, length (extra + 5, big-endian), header sum,
// main, sub, frame number (big-endian), extra, body sum.
inline Bytes encodeFrame(uint8_t main, uint8_t sub, unsigned number, const Bytes& extra) {
    const size_t length = extra.size() + 5;
    Bytes frame = {kSync, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    frame.push_back(sum(frame, 0, 3));
    frame.insert(frame.end(),
                 {main, sub, static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)});
    frame.insert(frame.end(), extra.begin(), extra.end());
    frame.push_back(sum(frame, 4, frame.size()));
    return frame;
}

// What the host's listeners hear.
struct Event {
    enum Kind { Distance, Failure, MotorDone, Place } kind;
    int value;  // the distance, or 1 for placed
    bool operator==(const Event& other) const { return kind == other.kind && value == other.value; }
};

inline std::string describe(const Event& event);

// Test output shows events by what they are.
inline void PrintTo(const Event& event, std::ostream* out) { *out << describe(event); }

inline std::string describe(const Event& event) {
    switch (event.kind) {
        case Event::Distance:
            return "distance " + std::to_string(event.value);
        case Event::Failure:
            return "failure";
        case Event::MotorDone:
            return "motor done";
        default:
            return event.value ? "placed" : "not placed";
    }
}

enum class Request {
    Version,
    ReadPreset,
    WritePreset,
    SoftReset,
    Rotate,
    LimitReset,
    BeginUpdate,
    Transmit,
    CompleteUpdate
};
constexpr int kRequestKinds = 9;

// A request's outcome as the host's call returns it.
struct Outcome {
    bool success = false;
    std::string text;  // the version text
    Bytes block;       // the preset block
    bool operator==(const Outcome& other) const {
        return success == other.success && text == other.text && block == other.block;
    }
};

inline uint8_t requestSub(Request request) {
    static const uint8_t subs[kRequestKinds] = {0x04, 0x10, 0x11, 0x12, 0x77,
                                                0x76, 0x05, 0x07, 0x06};
    return subs[static_cast<int>(request)];
}

// The outcome of a request that got no reply.
inline Outcome timedOut(Request request) {
    Outcome outcome;
    if (request == Request::ReadPreset) outcome.block = Bytes(kPresetSize, 0xFF);
    return outcome;
}

// The reference model: what one valid frame from the module makes the host
// do, given the request waiting for its reply (if any).
struct FrameEffect {
    std::optional<Event> event;
    std::optional<Outcome> reply;  // set when the waiting request takes it
};

inline FrameEffect effectOf(uint8_t main, uint8_t sub, const Bytes& extra,
                            std::optional<Request> waiting) {
    FrameEffect effect;
    const auto waits = [&](std::initializer_list<Request> requests) {
        return waiting && std::find(requests.begin(), requests.end(), *waiting) != requests.end();
    };
    const auto success = [&](bool ok) {
        Outcome outcome;
        outcome.success = ok;
        effect.reply = outcome;
    };
    if (main == kMainFlash) {
        if (sub >= 0x0A && sub <= 0x0C && !extra.empty() &&
            waits({Request::BeginUpdate, Request::Transmit, Request::CompleteUpdate}))
            success(extra[0] == 1);
        return effect;
    }
    if (main != kMainModule) return effect;
    const bool motion = waits({Request::Rotate, Request::LimitReset});
    switch (sub) {
        case 0x78:
            if (extra.empty()) break;
            if (extra[0] == 0) effect.event = Event{Event::Distance, -1};
            if (extra[0] == 1 && extra.size() >= 3)
                effect.event = Event{Event::Distance, extra[1] * 256 + extra[2]};
            if (extra[0] == 2) effect.event = Event{Event::Failure, 0};
            break;
        case 0x74:
            effect.event = Event{Event::MotorDone, 0};
            if (motion) success(true);
            break;
        case 0x75:
            if (extra.empty()) break;
            effect.event = Event{Event::Place, extra[0] == 0};
            if (motion) success(true);
            break;
        case 0x76:
        case 0x77:
            if (!extra.empty() && waits({sub == 0x76 ? Request::LimitReset : Request::Rotate}))
                success(extra[0] == 1);
            break;
        case 0x04:
            if (waits({Request::Version})) {
                Outcome outcome;
                outcome.text.assign(extra.begin(), extra.end());
                effect.reply = outcome;
            }
            break;
        case 0x12:
            if (waits({Request::SoftReset})) success(true);
            break;
        case 0x10:
            if (extra.size() >= kPresetSize && waits({Request::ReadPreset})) {
                Outcome outcome;
                outcome.success = true;
                outcome.block.assign(extra.begin(), extra.begin() + kPresetSize);
                effect.reply = outcome;
            }
            break;
        case 0x11:
            if (!extra.empty() && waits({Request::WritePreset})) success(extra[0] == 1);
            break;
        case 0x05:
        case 0x06:
        case 0x07: {
            const Request request = sub == 0x05   ? Request::BeginUpdate
                                    : sub == 0x06 ? Request::CompleteUpdate
                                                  : Request::Transmit;
            if (!extra.empty() && waits({request})) success(extra[0] == 1);
            break;
        }
        default:
            break;
    }
    return effect;
}

// One step of the script.
struct Step {
    Bytes bytes;                      // what the module sends, at line rate
    std::optional<Request> request;   // sent by the host before the bytes
    int argument = 0;                 // rotation angle or packet index
    Bytes data;                       // preset block or packet the host sends
    Outcome outcome;                  // what the request must return
    std::vector<Event> events;        // what the listeners must hear
    unsigned requestFrameNumber = 0;  // the frame number the request must carry
    int marker = 0;                   // distance of the step's last report
};

// Generates a script. Options: whether deliberate false headers (good
// header sum, a frame that never comes) are among the false starts, and the
// longest extra data of an unsolicited frame.
class ScriptGenerator {
public:
    struct Options {
        bool falseHeaders = false;
        size_t longestExtra = 1500;
        int steps = 60;
        // One frame of the longest length a header can give (65535) halfway.
        bool longestFrame = false;
    };

    ScriptGenerator(unsigned seed, Options options) : m_rng(seed), m_options(options) {}

    // A script that the checker finds unambiguous; a few draws may be needed.
    std::vector<Step> generate() {
        for (;;) {
            std::vector<Step> script = draw();
            if (unambiguous()) return script;
        }
    }

private:
    // Frame kinds the module may send, with the extra data sizes they need.
    struct Kind {
        uint8_t main;
        uint8_t sub;
        size_t size;  // extra bytes of a well-formed frame
    };
    static const std::vector<Kind>& kinds() {
        static const std::vector<Kind> all = {
            {kMainModule, 0x78, 3},  {kMainModule, 0x74, 0}, {kMainModule, 0x75, 1},
            {kMainModule, 0x76, 1},  {kMainModule, 0x77, 1}, {kMainModule, 0x04, 5},
            {kMainModule, 0x05, 1},  {kMainModule, 0x06, 1}, {kMainModule, 0x07, 1},
            {kMainModule, 0x10, 96}, {kMainModule, 0x11, 1}, {kMainModule, 0x12, 0},
            {kMainModule, 0x01, 0},  {kMainFlash, 0x0A, 1},  {kMainFlash, 0x0B, 1},
            {kMainFlash, 0x0C, 1},   {kMainModule, 0x33, 2}, {0x05, 0x04, 5},
            {kMainFlash, 0x0D, 1},   {0xFF, 0xFF, 0}};
        return all;
    }

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }
    bool chance(int percent) { return pick(1, 100) <= percent; }
    uint8_t anyByte() { return static_cast<uint8_t>(pick(0, 255)); }
    uint8_t anyButSync() {
        const int value = pick(0, 254);
        return static_cast<uint8_t>(value < kSync ? value : value + 1);
    }

    std::vector<Step> draw() {
        m_line.clear();
        m_goodFrames.clear();
        m_stepEnds.clear();
        m_frameValue = 1;
        std::vector<Step> script;
        for (int i = 0; i < m_options.steps; ++i) script.push_back(drawStep(i));
        return script;
    }

    Step drawStep(int index) {
        Step step;
        step.marker = 50000 + index;
        m_stepStart = m_line.size();
        if (chance(45)) drawRequest(step);
        // The motor's reply has the shortest timeout: at most one item before it.
        const int items = !step.request                      ? pick(1, 12)
                          : *step.request == Request::Rotate ? pick(0, 1)
                                                             : pick(0, 3);
        for (int i = 0; i < items; ++i) drawItem(step);
        if (step.request) drawReply(step);
        if (m_options.longestFrame && index == m_options.steps / 2 && !step.request) {
            const Kind& kind = kinds()[static_cast<size_t>(pick(0, kinds().size() - 1))];
            Bytes extra(0xFFFF - 5);
            for (uint8_t& byte : extra) byte = anyByte();
            addFrame(step, kind.main, kind.sub, extra);
        }
        addFrame(step, kMainModule, 0x78,
                 {1, static_cast<uint8_t>(step.marker >> 8), static_cast<uint8_t>(step.marker)});
        padClaims();
        m_stepEnds.push_back(m_line.size());
        step.bytes.assign(m_line.begin() + static_cast<long>(m_stepStart), m_line.end());
        return step;
    }

    void drawRequest(Step& step) {
        const Request request = static_cast<Request>(pick(0, kRequestKinds - 1));
        step.request = request;
        step.outcome = timedOut(request);
        step.requestFrameNumber = static_cast<unsigned>(m_frameValue);
        if (request == Request::Rotate) step.argument = pick(1, 300) * (chance(50) ? 1 : -1);
        if (request == Request::Transmit) {
            step.argument = pick(0, 200);
            step.requestFrameNumber = static_cast<unsigned>(kPacketFrameBase + step.argument);
            step.data.resize(static_cast<size_t>(pick(1, 128)));
        }
        if (request == Request::WritePreset) step.data.resize(kPresetSize);
        for (uint8_t& byte : step.data) byte = anyByte();
    }

    // Garbage, a false start, or an unsolicited frame that the waiting
    // request (if any) does not take.
    // In an answer window the items are short, so that the reply comes well
    // within the request's timeout.
    void drawItem(Step& step) {
        const bool window = step.request.has_value();
        const size_t longestExtra = window ? 30 : m_options.longestExtra;
        const int what = pick(0, 9);
        if (what == 0) return addGarbage();
        if (what == 1) return addFalseStart(window);
        if (what == 2) return addCorruptFrame(longestExtra);
        for (;;) {
            const Kind& kind = kinds()[static_cast<size_t>(pick(0, kinds().size() - 1))];
            const Bytes extra = drawExtra(kind, longestExtra);
            if (effectOf(kind.main, kind.sub, extra, step.request).reply) continue;
            return addFrame(step, kind.main, kind.sub, extra);
        }
    }

    // The waiting request's reply, now and then missing where its timeout
    // is short.
    void drawReply(Step& step) {
        const Request request = *step.request;
        const bool quick = request == Request::Version || request == Request::ReadPreset ||
                           request == Request::Rotate;
        if (quick && chance(15)) return;
        for (;;) {
            const Kind& kind = kinds()[static_cast<size_t>(pick(0, kinds().size() - 1))];
            const Bytes extra = drawExtra(kind, 200);
            if (!effectOf(kind.main, kind.sub, extra, request).reply) continue;
            return addFrame(step, kind.main, kind.sub, extra);
        }
    }

    // Extra data of the kind's own size, one short or over, none, or odd.
    Bytes drawExtra(const Kind& kind, size_t longest) {
        size_t size = kind.size;
        switch (pick(0, 7)) {
            case 0:
                size = 0;
                break;
            case 1:
                size = kind.size > 0 ? kind.size - 1 : 1;
                break;
            case 2:
                size = kind.size + static_cast<size_t>(pick(1, 8));
                break;
            case 3:
                size = static_cast<size_t>(pick(0, static_cast<int>(longest)));
                break;
            default:
                break;
        }
        Bytes extra(std::min(size, longest));
        for (uint8_t& byte : extra) byte = anyByte();
        // Status and success bytes mostly in range, so that events happen.
        if (!extra.empty() && chance(80)) extra[0] = static_cast<uint8_t>(pick(0, 2));
        return extra;
    }

    unsigned drawFrameNumber() {
        switch (pick(0, 5)) {
            case 0:
                return 0x7FFF;
            case 1:
                return 0xFFFF;
            case 2:
                return 0x7FFE;
            default:
                return static_cast<unsigned>(pick(0, 0xFFFF));
        }
    }

    void addFrame(Step& step, uint8_t main, uint8_t sub, const Bytes& extra) {
        const unsigned number = drawFrameNumber();
        m_goodFrames.insert(m_line.size());
        const Bytes frame = encodeFrame(main, sub, number, extra);
        m_line.insert(m_line.end(), frame.begin(), frame.end());
        const int next = static_cast<int>(number) + 1;
        m_frameValue = next > kMaxFrameNumber ? 1 : next;
        const FrameEffect effect = effectOf(main, sub, extra, step.request);
        if (effect.event) step.events.push_back(*effect.event);
        if (effect.reply) step.outcome = *effect.reply;
    }

    void addGarbage() {
        const int count = pick(1, 16);
        for (int i = 0; i < count; ++i) m_line.push_back(anyButSync());
    }

    // 7E with a failing header sum, or with a length too short for a frame;
    // when asked for, a good header whose frame never comes. In an answer
    // window such a header announces more than 4096 bytes, more than any
    // frame the module sends: a link may wait for a shorter one before it
    // gives up on it, as long as that stays well within the request's
    // timeout.
    void addFalseStart(bool window) {
        Bytes start = {kSync, anyButSync(), anyButSync(), 0};
        switch (pick(0, m_options.falseHeaders ? 3 : 1)) {
            case 0:
                start[3] = static_cast<uint8_t>(sum(start, 0, 3) + pick(1, 200));
                if (start[3] == kSync) ++start[3];
                break;
            case 1:
                start[1] = 0;
                start[2] = static_cast<uint8_t>(pick(0, 4));
                start[3] = sum(start, 0, 3);
                break;
            case 2:
                start = {kSync, 0xFF, 0xFF, 0x7C};
                break;
            default:
                if (window) start[1] = static_cast<uint8_t>(std::max<int>(start[1], 0x11));
                start[3] = sum(start, 0, 3);
                break;
        }
        if (start[3] == kSync && !m_options.falseHeaders) start[3] = 0;
        m_line.insert(m_line.end(), start.begin(), start.end());
    }

    // A whole frame with a failing body sum.
    void addCorruptFrame(size_t longestExtra) {
        const Kind& kind = kinds()[static_cast<size_t>(pick(0, kinds().size() - 1))];
        Bytes frame =
            encodeFrame(kind.main, kind.sub, drawFrameNumber(), drawExtra(kind, longestExtra));
        frame.back() = static_cast<uint8_t>(frame.back() + pick(1, 255));
        m_line.insert(m_line.end(), frame.begin(), frame.end());
    }

    // A false header whose frame would end shortly after the step gets
    // garbage up to that end, so that a link that waits for such a frame
    // before it gives up on it is not left waiting on an idle line.
    void padClaims() {
        constexpr size_t kPadLimit = 4096;
        size_t claimEnd = m_line.size();
        for (size_t at = m_stepStart; at + 3 < m_line.size(); ++at) {
            if (m_goodFrames.count(at) || !goodHeader(at)) continue;
            const size_t end = at + frameLength(at);
            if (end > claimEnd && end - m_line.size() <= kPadLimit) claimEnd = end;
        }
        while (m_line.size() < claimEnd) m_line.push_back(anyButSync());
    }

    bool goodHeader(size_t at) const {
        return m_line[at] == kSync && at + 3 < m_line.size() &&
               sum(m_line, at, at + 3) == m_line[at + 3] && frameLength(at) >= 9;
    }
    size_t frameLength(size_t at) const {
        return (size_t{m_line[at + 1]} << 8 | m_line[at + 2]) + 4;
    }

    // True when no bytes but the intended frames make a complete frame with
    // a good body sum. Without false headers also: every good header outside
    // the intended frames (a frame with a failing body sum, or one inside
    // its data) ends within its own step, so that a link that waits for the
    // whole frame before checking it holds nothing back past the step.
    bool unambiguous() const {
        size_t insideUntil = 0;  // end of the intended frame around the position
        size_t step = 0;
        for (size_t at = 0; at < m_line.size(); ++at) {
            while (at >= m_stepEnds[step]) ++step;
            if (m_goodFrames.count(at)) {
                insideUntil = at + frameLength(at);
                continue;
            }
            if (!goodHeader(at)) continue;
            const size_t end = at + frameLength(at);
            if (end <= m_line.size() && sum(m_line, at + 4, end - 1) == m_line[end - 1])
                return false;
            if (!m_options.falseHeaders && at >= insideUntil && end > m_stepEnds[step])
                return false;
        }
        return true;
    }

    std::mt19937 m_rng;
    Options m_options;
    Bytes m_line;                    // every byte of the script so far
    std::set<size_t> m_goodFrames;   // where the intended frames start
    std::vector<size_t> m_stepEnds;  // where each step's bytes end
    size_t m_stepStart = 0;
    int m_frameValue = 1;  // the number the host's next frame carries
};

}  // namespace hostile

#endif
