// The C interface of libThermalScreening.so (ThermalScreening.h): checks
// what the host passes, runs the engine, and keeps every exception inside
// the library (the calling thread's last error tells what failed).
#include "ThermalScreening.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "CRecords.h"
#include "ScreeningHandle.h"
#include "ThermalSDKVersion.h"

namespace {

// The one map length a frame may have; the copy in ThermalScreeningFrame relies on it.
constexpr int kMapCells = screen::kGridWidth * screen::kGridHeight;

// Each thread has its own text, so failures on different threads don't overwrite each other and no
// lock is needed.
std::string& lastError() {
    thread_local std::string text;
    return text;
}

// Storing the text may itself allocate and throw. That must not escape, since this runs inside the
// handlers of guarded and also outside of it, directly under the C functions.
int fail(int code, const char* text) {
    try {
        lastError() = text;
    } catch (...) {  // not even the text could be had: the code alone
    }
    return code;
}

int badArgument(const char* text) { return fail(THERMAL_SCREENING_ERROR_BAD_ARGUMENT, text); }

// Runs body(), turning what it throws into a failure code.
template <typename Body>
int guarded(Body body) {
    // The result of body() passes through unchanged, including codes that are no errors. bad_alloc
    // derives from std::exception and so has to be caught first to get its own text.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fail(THERMAL_SCREENING_ERROR_INTERNAL, "out of memory");
    } catch (const std::exception& failed) {
        return fail(THERMAL_SCREENING_ERROR_INTERNAL, failed.what());
    } catch (...) {
        return fail(THERMAL_SCREENING_ERROR_INTERNAL, "unknown failure");
    }
}

// Only the exact size is accepted, so a host built with another layout is refused before anything
// is read from or written to its record.
template <typename Record>
int checkRecord(const Record* out, size_t size) {
    if (!out) return badArgument("the record is NULL");
    if (size != sizeof(Record))
        return badArgument("the record's size is not one this library knows");
    return THERMAL_SCREENING_OK;
}

// The record arrives complete and is assigned only after the check, so a refused call leaves the
// host's memory untouched.
template <typename Record>
int writeRecord(Record* out, size_t size, const Record& record) {
    if (const int refused = checkRecord(out, size)) return refused;
    *out = record;
    return THERMAL_SCREENING_OK;
}

int checkHandle(const ThermalScreening* screening, double tS) {
    if (!screening) return badArgument("the handle is NULL");
    if (!std::isfinite(tS)) return badArgument("the time is not finite");
    return THERMAL_SCREENING_OK;
}

}  // namespace

extern "C" {

int ThermalScreeningVersion(void) { return THERMAL_SDK_VERSION; }

int ThermalScreeningDefaultSettings(ThermalScreeningSettings* settings, size_t size) {
    return writeRecord(settings, size, screen::defaultCSettings());
}

int ThermalScreeningCreate(const ThermalScreeningSettings* settings, size_t size,
                           ThermalScreening** screening) {
    // The place is checked first and then cleared, so every later failure leaves the host with a
    // NULL handle.
    if (!screening) return badArgument("the handle's place is NULL");
    *screening = nullptr;
    if (const int refused = checkRecord(settings, size)) return refused;
    return guarded([&] {
        std::string problem;
        const screen::ScreeningSettings engineSettings = screen::fromCSettings(*settings, problem);
        // fail copies the text, so it outlives the local string.
        if (!problem.empty()) return fail(THERMAL_SCREENING_ERROR_BAD_SETTINGS, problem.c_str());
        *screening = new ThermalScreening(engineSettings);
        return THERMAL_SCREENING_OK;
    });
}

void ThermalScreeningDestroy(ThermalScreening* screening) { delete screening; }

int ThermalScreeningDistance(ThermalScreening* screening, double tS, double distanceMm) {
    if (const int refused = checkHandle(screening, tS)) return refused;
    // The report ends here without reaching the engine, which leaves the last distance standing.
    if (distanceMm == THERMAL_SCREENING_SENSOR_FAILURE) return THERMAL_SCREENING_OK;
    // Written as a negated range so that NaN, for which every comparison is false, is refused too.
    // Of the negative values only the two named ones get through: -1.0 passes, -0.5 does not.
    if (distanceMm != THERMAL_SCREENING_NOBODY && !(distanceMm >= 0.0 && std::isfinite(distanceMm)))
        return badArgument("the distance is neither millimetres nor nobody nor a sensor failure");
    return guarded([&] {
        screening->engine.onDistance(tS, distanceMm == THERMAL_SCREENING_NOBODY
                                             ? std::nullopt
                                             : std::optional<double>(distanceMm));
        return THERMAL_SCREENING_OK;
    });
}

int ThermalScreeningFrame(ThermalScreening* screening, double tS, const float* celsius, int count) {
    if (const int refused = checkHandle(screening, tS)) return refused;
    if (!celsius) return badArgument("the map is NULL");
    // Checked before the copy below, which reads count floats from the host's pointer.
    if (count != kMapCells) return badArgument("the map does not hold one value per grid pixel");
    return guarded([&] {
        // The handle's own buffer is filled anew for each frame; as the length is the same every
        // time, its storage is reused after the first.
        screen::TemperatureMap& map = screening->map;
        map.width = screen::kGridWidth;
        map.height = screen::kGridHeight;
        map.celsius.assign(celsius, celsius + count);
        screening->engine.onFrame(tS, map);
        return THERMAL_SCREENING_OK;
    });
}

int ThermalScreeningDevices(ThermalScreening* screening, double tS, bool cameraUp, bool moduleUp) {
    if (const int refused = checkHandle(screening, tS)) return refused;
    return guarded([&] {
        screening->engine.setDevices(tS, cameraUp, moduleUp);
        return THERMAL_SCREENING_OK;
    });
}

int ThermalScreeningGetPerson(const ThermalScreening* screening, ThermalScreeningPerson* person,
                              size_t size) {
    if (!screening) return badArgument("the handle is NULL");
    const screen::PersonView& view = screening->engine.view();
    // The engine's count of people serves as the number of the person in front; without a distance
    // nobody is there and it becomes 0.
    return writeRecord(person, size,
                       screen::toCPerson(view, view.distanceMm ? screening->engine.people() : 0));
}

int ThermalScreeningGetHealth(const ThermalScreening* screening, ThermalScreeningHealth* health,
                              size_t size) {
    if (!screening) return badArgument("the handle is NULL");
    return writeRecord(health, size,
                       screen::toCHealth(screening->engine.health(), screening->engine.people()));
}

int ThermalScreeningTakeOutcome(ThermalScreening* screening, ThermalScreeningOutcome* outcome,
                                size_t size) {
    if (!screening) return badArgument("the handle is NULL");
    // Taking removes the outcome from the queue, so the host's record is checked first: a call
    // with a wrong size loses nothing.
    if (const int refused = checkRecord(outcome, size)) return refused;
    return guarded([&] {
        screen::ScreeningOutcome taken;
        if (!screening->takeOutcome(taken)) return THERMAL_SCREENING_NO_OUTCOME;
        *outcome = screen::toCOutcome(taken);
        return THERMAL_SCREENING_OK;
    });
}

int ThermalScreeningLastErrorText(char* buffer, int size) {
    const std::string& text = lastError();
    if (buffer && size >= 1) {
        // One byte is kept for the zero: with size 8 and a text of 20 bytes, 7 are copied and 20
        // is returned. A result of size or more thus tells the host that the text was cut.
        const size_t length = std::min(text.size(), static_cast<size_t>(size) - 1);
        std::memcpy(buffer, text.data(), length);
        buffer[length] = '\0';
    }
    return static_cast<int>(text.size());
}

}  // extern "C"
