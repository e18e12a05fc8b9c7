// The controller's face to the module's events (distance reports, sensor
// failures, limit switch changes, motion done) with a fuzzed clock and host
// actions between them, checked event by event against a reference model of
// what the host's callbacks must receive and when the camera's flat-field
// correction must start:
//  - a distance d >= 0 reaches the distance callback as d, times 0.03937008
//    in inches when the unit mode is not 0, and stamps the time of presence;
//  - a report of nobody (any d < 0) reaches it as d and starts a correction
//    when more than 60000 ms (unsigned 32-bit difference) passed since the
//    last correction started and more than 5000 ms (signed 64-bit, the clock
//    widened without sign) since the last presence;
//  - without a distance callback a report does nothing at all;
//  - a failure reaches the error callback, a limit change the limit
//    callback, a motion done switches the automatic correction on.
// The correction starts and mode changes are read from the stand-in
// camera's call log.
//
// Input: 4 bytes of start time, then events of 1 to 5 bytes each (see
// runEvent) until the input is used up (at most kMaxEvents).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ThermalController.h"
#include "magsim.h"

namespace {

constexpr size_t kMaxEvents = 512;

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

uint32_t g_now = 0;
uint32_t fuzzClock() { return g_now; }

std::vector<float> g_distances;
int g_failures = 0;
std::vector<bool> g_places;

void onDistance(float value) { g_distances.push_back(value); }
void onFailure() { ++g_failures; }
void onLimit(bool placed) { g_places.push_back(placed); }

// What the controller must have done so far.
struct Model {
    uint32_t lastCorrection = 0;
    int64_t lastPresence = 0;
    int unitMode = 0;
    bool distanceCallback = true;
    bool errorCallback = true;
    bool limitCallback = true;
    size_t distances = 0;
    int failures = 0;
    size_t places = 0;
    int corrections = 0;
    int ffcMode = -1;  // last mode set, -1 before any
};

// Reads the stand-in's call log from index from on: correction starts and
// the last correction mode set.
class CameraLog {
public:
    void reset() {
        magsim_log_clear();
        m_nNext = 0;
        m_nCorrections = 0;
        m_nMode = -1;
    }
    void read() {
        const int count = magsim_log_count();
        for (; m_nNext < count; ++m_nNext) {
            MagsimCall call;
            if (!magsim_log_get(m_nNext, &call)) continue;
            if (std::strcmp(call.function, "MAG_TriggerFFC") == 0) ++m_nCorrections;
            if (std::strcmp(call.function, "MAG_SetFFCMode") == 0)
                m_nMode = static_cast<int>(call.arg[1]);
        }
    }
    int corrections() const { return m_nCorrections; }
    int mode() const { return m_nMode; }

private:
    int m_nNext = 0;
    int m_nCorrections = 0;
    int m_nMode = -1;
};

ThermalController* g_controller = nullptr;
CameraLog g_log;

uint32_t word(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void expectDistance(Model& model, int distance) {
    if (!model.distanceCallback) return;
    float value = static_cast<float>(distance);
    if (distance >= 0 && model.unitMode != 0) value *= ThermalController::MM_TO_INCH;
    require(g_distances.size() == model.distances + 1, "one distance callback per report");
    require(g_distances.back() == value, "distance as reported, in the unit asked for");
    ++model.distances;
    if (distance >= 0) {
        model.lastPresence = static_cast<int64_t>(g_now);
        return;
    }
    const uint32_t sinceCorrection = g_now - model.lastCorrection;
    const int64_t sincePresence = static_cast<int64_t>(g_now) - model.lastPresence;
    if (sinceCorrection > ThermalController::FFC_INTERVAL_MS &&
        sincePresence > ThermalController::FFC_ABSENCE_MS) {
        model.lastCorrection = g_now;
        ++model.corrections;
    }
}

void report(Model& model, int distance) {
    g_controller->onDistance(distance);
    expectDistance(model, distance);
}

// A host action, picked by selector.
void hostAction(Model& model, uint8_t selector, uint8_t value) {
    switch (selector % 6) {
        case 0:
            g_controller->trigger();
            model.lastCorrection = g_now;
            ++model.corrections;
            break;
        case 1:
            g_controller->enableFFC(value & 1);
            model.ffcMode = value & 1 ? 0 : 1;
            break;
        case 2:
            model.unitMode = static_cast<int8_t>(value);
            g_controller->setUnitMode(model.unitMode);
            break;
        case 3:
            model.distanceCallback = value & 1;
            g_controller->setNewDistance(model.distanceCallback ? &onDistance : nullptr);
            break;
        case 4:
            model.errorCallback = value & 1;
            g_controller->setDistanceError(model.errorCallback ? &onFailure : nullptr);
            break;
        default:
            model.limitCallback = value & 1;
            g_controller->setLimitEventListener(model.limitCallback ? &onLimit : nullptr);
            break;
    }
}

// Runs the event at p (left bytes available); returns the bytes it used.
size_t runEvent(Model& model, const uint8_t* p, size_t left) {
    const uint8_t op = p[0] % 8;
    const size_t need = op == 0 || op == 7 ? 5 : op == 5 ? 3 : op == 3 ? 2 : 1;
    if (left < need) return left;
    switch (op) {
        case 0:  // any distance, negative ones included
            report(model, static_cast<int>(word(p + 1)));
            break;
        case 1:  // nobody, as the module reports it
            report(model, -1);
            break;
        case 2:
            g_controller->onFail();
            if (model.errorCallback) ++model.failures;
            require(g_failures == model.failures, "one error callback per failure");
            break;
        case 3:
            g_controller->onPlace(p[1] & 1);
            if (model.limitCallback) {
                ++model.places;
                require(g_places.size() == model.places && g_places.back() == (p[1] & 1),
                        "limit change as reported");
            }
            break;
        case 4:
            g_controller->onMotorDone();
            model.ffcMode = 0;
            break;
        case 5:  // time goes by, up to about 17 minutes
            g_now += (uint32_t{p[1]} << 8 | p[2]) * 16u;
            break;
        case 6:  // a second of time
            g_now += 1000;
            break;
        default:  // a jump of the clock anywhere (wrapping included), or a host action
            if (p[1] & 0x80)
                g_now = word(p + 1);
            else
                hostAction(model, p[1], p[2]);
            break;
    }
    require(g_distances.size() == model.distances, "no distance callback unasked");
    require(g_places.size() == model.places, "no limit callback unasked");
    g_log.read();
    require(g_log.corrections() == model.corrections, "corrections start when they must");
    require(g_log.mode() == model.ffcMode, "correction mode as last set");
    return need;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    magsim_log_enable(1);  // the invariants read the stand-in's call log
    magsim_set_auto_frames(0);
    ThermalController::setClock(&fuzzClock);
    g_controller = ThermalController::getInstance();
    g_log.reset();
    g_controller->trigger();
    g_log.read();
    require(g_log.corrections() == 1, "the camera channel is initialised");
    return 0;
}

// Each input starts from the same state: the callbacks set, the unit mode
// 0, a correction and a presence at the start time.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    g_now = word(data);
    g_controller->setNewDistance(&onDistance);
    g_controller->setDistanceError(&onFailure);
    g_controller->setLimitEventListener(&onLimit);
    g_controller->setUnitMode(0);
    g_controller->trigger();
    g_controller->onDistance(0);
    g_distances.clear();
    g_failures = 0;
    g_places.clear();
    g_log.reset();

    Model model;
    model.lastCorrection = g_now;
    model.lastPresence = static_cast<int64_t>(g_now);
    size_t pos = 4;
    for (size_t n = 0; n < kMaxEvents && pos < size; ++n)
        pos += runEvent(model, data + pos, size - pos);
    return 0;
}
