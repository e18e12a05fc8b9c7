// Screening: the screening of the people in front of the kiosk, as a pure
// function of the proximity sensor's distances, the camera's temperature
// maps, the devices' state and time (seconds since the start of screening).
//
// A person is the face in front, followed from frame to frame (FaceTrack),
// at the distance the proximity sensor reports. A person begins when
// somebody is reported after nobody, when the distance jumps (somebody
// else stepped up), or when the tracked face leaves or another takes its
// place; the person ends with nobody, the next jump or the end of their
// face's track, and their state and verdict go with them at once. While a
// person stands in the distance window, alone, in the camera's view with a
// face whose size fits the distance, away from the image's border, without
// glasses, showing the canthi, with the kiosk ready, the reading is taken
// over a short hold of that one track's frames: the median of the
// measuring site, corrected by the reference source, judged by the chosen
// rule. A person who gets no valid reading within the retry time of first
// standing in the window (or leaves having stood there without one) gets
// "retry", with what they were last asked.
#ifndef THERMAL_SCREENING_SCREENING_H
#define THERMAL_SCREENING_SCREENING_H

#include <optional>
#include <string>
#include <vector>

#include "Decision.h"
#include "FaceFinder.h"
#include "FaceTrack.h"
#include "Outcome.h"
#include "ReferenceMonitor.h"
#include "ScreeningSettings.h"
#include "TemperatureMap.h"

namespace screen {

// Every call comes from one thread (the kiosk's main thread, or a test's)
// and none blocks: a frame's work is well under a millisecond.
class Screening {
public:
    // "Nobody" from the sensor while the face in front is still tracked
    // ends the person only when it lasts this long (a sensor's dropout).
    static constexpr double kDropoutGraceS = 0.3;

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
        int number = 0;  // 0: not counted yet (no face seen since the last one left)
        double lastMm = 0.0;
        std::optional<double> inWindowS;      // when first seen in place, the kiosk ready
        std::vector<double> samples;          // corrected inner-canthi readings of the hold...
        std::vector<double> fallbackSamples;  // ...and those of its frames with one canthus
        double holdFromS = 0.0;
        std::optional<PersonPhase> blockedBy;  // what kept the reading last
        std::optional<ScreeningOutcome> outcome;
    };

    void startPerson(bool counted);
    void personLeft(double tS);
    void followFace(double tS, const Finding& finding, bool fits);
    bool fitsDistance(const FoundFace& face) const;
    std::string lastRequest() const;
    void updateHealth(double tS);
    std::optional<PersonPhase> blockingPhase(double tS, const Finding& finding, bool fits);
    void hold(double tS, const FoundFace& face);
    void decide(double tS);
    void retry(double tS, const std::string& reason);
    ScreeningOutcome outcomeBase(double tS) const;
    void showFace(const std::optional<FoundFace>& face);

    const ScreeningSettings m_settings;
    FaceFinder m_finder;
    FaceTrack m_track;
    ReferenceMonitor m_reference;
    Decision m_decision;
    PersonView m_view;
    ScreeningHealth m_health;
    bool m_cameraUp = true;
    bool m_moduleUp = true;
    std::optional<Person> m_person;
    std::optional<double> m_distanceMm;
    std::optional<double> m_nobodySinceS;  // "nobody" reported while a face was tracked
    std::optional<double> m_faceLeftS;     // the last tracked face left, none seen since
    int m_personNumber = 0;
    std::vector<ScreeningOutcome> m_outcomes;
};

}  // namespace screen

#endif
