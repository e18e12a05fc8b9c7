// Screening: the screening of the people in front of the kiosk, as a pure
// function of the proximity sensor's distances, the camera's temperature
// maps, the devices' state and time (seconds since the start of screening).
//
// A person begins when somebody is reported after nobody, or when the
// distance jumps (somebody else stepped up); the person ends with nobody
// or the next jump, and their state and verdict go with them. While a
// person stands in the distance window, alone, without glasses, with the
// kiosk ready, the reading is taken over a short hold: the median of the
// measuring site, corrected by the reference source, judged by the chosen
// rule. A person who gets no valid reading within the retry time of first
// standing in the window (or leaves having stood there without one) gets
// "retry".
#ifndef THERMAL_SCREENING_SCREENING_H
#define THERMAL_SCREENING_SCREENING_H

#include <optional>
#include <string>
#include <vector>

#include "Decision.h"
#include "FaceFinder.h"
#include "Outcome.h"
#include "ReferenceMonitor.h"
#include "ScreeningSettings.h"
#include "TemperatureMap.h"

namespace screen {

class Screening {
public:
    explicit Screening(const ScreeningSettings& settings);

    // A distance report at tS: millimetres, or nothing for nobody.
    void onDistance(double tS, std::optional<double> distanceMm);
    // A camera frame's temperatures at tS. While nobody is in range (no
    // distance, or nobody), only the pixels of referencePatch() are read.
    void onFrame(double tS, const TemperatureMap& map);
    // The reference source's pixels, read in every frame; none without one.
    std::optional<GridBox> referencePatch() const { return m_reference.patch(); }
    // The camera and the module up or lost; nobody is measured while one is lost.
    void setDevices(double tS, bool cameraUp, bool moduleUp);

    // The person in front now.
    const PersonView& view() const { return m_view; }
    // Whether a person can be measured now, and why not ("warming up",
    // "reference unstable", ...).
    const ScreeningHealth& health() const { return m_health; }
    // The outcomes decided since the last call, in order.
    std::vector<ScreeningOutcome> takeOutcomes();
    // The people who stepped up so far.
    int people() const { return m_personNumber; }

private:
    struct Person {
        int number = 0;
        double lastMm = 0.0;
        std::optional<double> inWindowS;  // when first seen in place, the kiosk ready
        std::vector<double> samples;      // corrected site readings of the hold
        double holdFromS = 0.0;
        Site site = Site::InnerCanthi;
        std::optional<ScreeningOutcome> outcome;
    };

    void personLeft(double tS);
    void updateHealth(double tS);
    std::optional<PersonPhase> blockingPhase(double tS, const Finding& finding);
    void hold(double tS, const FoundFace& face);
    void decide(double tS);
    void retry(double tS, const std::string& reason);
    ScreeningOutcome outcomeBase(double tS) const;
    void showFace(const std::optional<FoundFace>& face);

    const ScreeningSettings m_settings;
    FaceFinder m_finder;
    ReferenceMonitor m_reference;
    Decision m_decision;
    PersonView m_view;
    ScreeningHealth m_health;
    bool m_cameraUp = true;
    bool m_moduleUp = true;
    std::optional<Person> m_person;
    std::optional<double> m_distanceMm;
    int m_personNumber = 0;
    std::vector<ScreeningOutcome> m_outcomes;
};

}  // namespace screen

#endif
