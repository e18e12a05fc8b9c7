// ReferenceMonitor: the reference source as the camera reads it, frame by
// frame: seen or not, steady or not, and the correction it gives every
// reading (its set temperature minus what the camera reads on it).
//
// A camera's reading of a steady source moves only as fast as the camera
// drifts. A reading that steps away from the last good one faster than
// that (or is lost) is something in front of the source: it is "covered",
// and the last good correction is held for referenceHoldS; after that the
// kiosk is not ready until the source reads steadily again at a level the
// drift could have reached since.
#ifndef THERMAL_SCREENING_REFERENCEMONITOR_H
#define THERMAL_SCREENING_REFERENCEMONITOR_H

#include <deque>
#include <optional>

#include "Outcome.h"
#include "ScreeningSettings.h"
#include "TemperatureMap.h"

namespace screen {

class ReferenceMonitor {
public:
    enum class State { None, NotSeen, Unstable, Covered, Ok };

    explicit ReferenceMonitor(const ScreeningSettings& settings);

    // One frame at tS seconds.
    void add(double tS, const TemperatureMap& map);
    // Not seen until watched again (the camera was lost).
    void forget();

    State state() const { return m_state; }
    // "none", "not seen", "unstable", "covered", "ok".
    const char* stateName() const;
    // Readings may be corrected now: the source reads well, is not used, or
    // is covered for less than the hold time.
    bool usable() const;
    // Added to every reading: 0 without a reference source.
    double correctionC() const { return m_reading ? m_setC - *m_reading : 0.0; }
    // The camera's reading minus the set temperature, while seen.
    std::optional<double> deviationC() const;
    std::optional<GridPoint> where() const;
    // The pixels read on the source each frame (they may reach past the
    // grid's edge); none without a source.
    std::optional<GridBox> patch() const;

private:
    struct Sample {
        double tS;
        double c;
    };
    std::optional<double> patchMean(const TemperatureMap& map) const;
    bool consistent(double tS, double c) const;
    void cover(double tS, bool seen);
    static void trim(std::deque<Sample>& samples, double fromS);

    const std::optional<ReferenceSource> m_source;
    const ScreeningSettings m_settings;
    const double m_setC;
    State m_state;
    std::deque<Sample> m_raw;         // patch means of the last moments
    std::deque<Sample> m_smoothed;    // their running means over the window
    std::optional<double> m_reading;  // the smoothed reading, last good while covered
    double m_readS = 0.0;             // when the reading was last good
    std::optional<double> m_coveredFromS;
    double m_lastS = 0.0;
};

}  // namespace screen

#endif
