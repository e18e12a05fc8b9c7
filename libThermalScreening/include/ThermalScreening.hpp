// ThermalScreening.hpp - the C++ face of libThermalScreening.so: the C
// interface of ThermalScreening.h as one class that owns its engine, with
// failures as exceptions. Header-only: it adds no symbol to the library.
//
//     thermal::Screening screening(settings);     // thermal::Screening::defaults()
//     screening.distance(tS, mm);                 // or THERMAL_SCREENING_NOBODY
//     screening.frame(tS, celsius);               // THERMAL_GRID_WIDTH * _HEIGHT floats
//     for (const ThermalScreeningOutcome& o : screening.takeOutcomes()) ...
//
// Threads and blocking are those of the C functions: an object is used by
// one thread at a time; frame() does one frame's work, everything else
// returns at once.
#ifndef THERMAL_SCREENING_HPP
#define THERMAL_SCREENING_HPP

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ThermalScreening.h"

namespace thermal {

// A failed call: code() is its THERMAL_SCREENING_ERROR_*, what() its text.
class ScreeningError : public std::runtime_error {
public:
    ScreeningError(int code, const std::string& text) : std::runtime_error(text), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

class Screening {
public:
    // The settings the engine runs on by default.
    static ThermalScreeningSettings defaults() {
        ThermalScreeningSettings settings;
        check(ThermalScreeningDefaultSettings(&settings, sizeof settings));
        return settings;
    }

    // Throws ScreeningError (BAD_SETTINGS, INTERNAL).
    explicit Screening(const ThermalScreeningSettings& settings = defaults()) {
        check(ThermalScreeningCreate(&settings, sizeof settings, &m_handle));
    }
    ~Screening() { ThermalScreeningDestroy(m_handle); }
    Screening(const Screening&) = delete;
    Screening& operator=(const Screening&) = delete;
    Screening(Screening&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }
    Screening& operator=(Screening&& other) noexcept {
        std::swap(m_handle, other.m_handle);
        return *this;
    }

    // Millimetres, THERMAL_SCREENING_NOBODY or THERMAL_SCREENING_SENSOR_FAILURE.
    void distance(double tS, double distanceMm) {
        check(ThermalScreeningDistance(m_handle, tS, distanceMm));
    }
    void frame(double tS, const float* celsius, int count) {
        check(ThermalScreeningFrame(m_handle, tS, celsius, count));
    }
    void frame(double tS, const std::vector<float>& celsius) {
        frame(tS, celsius.data(), static_cast<int>(celsius.size()));
    }
    void devices(double tS, bool cameraUp, bool moduleUp) {
        check(ThermalScreeningDevices(m_handle, tS, cameraUp, moduleUp));
    }

    ThermalScreeningPerson person() const {
        ThermalScreeningPerson person;
        check(ThermalScreeningGetPerson(m_handle, &person, sizeof person));
        return person;
    }
    ThermalScreeningHealth health() const {
        ThermalScreeningHealth health;
        check(ThermalScreeningGetHealth(m_handle, &health, sizeof health));
        return health;
    }
    // The outcomes decided since the last call, in order.
    std::vector<ThermalScreeningOutcome> takeOutcomes() {
        std::vector<ThermalScreeningOutcome> outcomes;
        ThermalScreeningOutcome outcome;
        while (check(ThermalScreeningTakeOutcome(m_handle, &outcome, sizeof outcome)) ==
               THERMAL_SCREENING_OK)
            outcomes.push_back(outcome);
        return outcomes;
    }

private:
    // The code when it is no failure, else throws its ScreeningError.
    static int check(int code) {
        if (code == THERMAL_SCREENING_OK || code == THERMAL_SCREENING_NO_OUTCOME) return code;
        const int length = ThermalScreeningLastErrorText(nullptr, 0);
        std::string text(static_cast<size_t>(length) + 1, '\0');
        ThermalScreeningLastErrorText(&text[0], length + 1);
        text.resize(static_cast<size_t>(length));
        throw ScreeningError(code, text);
    }

    ThermalScreening* m_handle = nullptr;
};

}  // namespace thermal

#endif
