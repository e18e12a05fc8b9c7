#include "Screening.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "Wording.h"

namespace screen {

Screening::Screening(const ScreeningSettings& settings)
    : m_settings(settings), m_reference(settings), m_decision(settings) {
    updateHealth(0.0);
}

std::vector<ScreeningOutcome> Screening::takeOutcomes() {
    std::vector<ScreeningOutcome> outcomes;
    outcomes.swap(m_outcomes);
    return outcomes;
}

void Screening::onDistance(double tS, std::optional<double> distanceMm) {
    // A proximity sensor loses a report now and then: "nobody" while the
    // face in front is still tracked ends the person only once it lasts.
    if (!distanceMm && m_person && m_track.active()) {
        if (!m_nobodySinceS) m_nobodySinceS = tS;
        if (tS - *m_nobodySinceS < kDropoutGraceS) return;
    }
    m_nobodySinceS.reset();
    m_distanceMm = distanceMm;
    if (m_person && (!distanceMm || std::abs(*distanceMm - m_person->lastMm) > m_settings.jumpMm)) {
        personLeft(tS);
        m_track.reset();
    }
    if (!distanceMm) {
        m_view = PersonView{};
        return;
    }
    if (!m_person) startPerson(true);
    m_person->lastMm = *distanceMm;
    m_view.distanceMm = distanceMm;
}

void Screening::startPerson(bool counted) {
    m_person = Person();
    if (counted) m_person->number = ++m_personNumber;
    if (m_distanceMm) m_person->lastMm = *m_distanceMm;
    m_view = PersonView{};
    m_view.distanceMm = m_distanceMm;
}

void Screening::personLeft(double tS) {
    if (!m_person->outcome && m_person->inWindowS) retry(tS, "left before a valid reading");
    m_person.reset();
    m_view = PersonView{};
}

bool Screening::fitsDistance(const FoundFace& face) const {
    if (face.cut) return true;  // its width is not all in view: "step to the middle" instead
    const double expected = m_settings.faceWidthPx * 500.0 / *m_distanceMm;
    return std::abs(face.box.width - expected) <= m_settings.faceFitShare * expected;
}

void Screening::setDevices(double tS, bool cameraUp, bool moduleUp) {
    // The reference's readings from before a loss of the camera are stale.
    if (!cameraUp) m_reference.forget();
    m_cameraUp = cameraUp;
    m_moduleUp = moduleUp;
    updateHealth(tS);
}

void Screening::updateHealth(double tS) {
    m_health.reference = m_reference.stateName();
    m_health.referenceDeviationC = m_reference.deviationC();
    const bool referenceOk = m_reference.usable();
    m_health.notReadyReason = !m_cameraUp               ? "camera down"
                              : !m_moduleUp             ? "module down"
                              : tS < m_settings.warmUpS ? "warming up"
                              : !referenceOk            ? "reference " + m_health.reference
                                                        : "";
    m_health.ready = m_health.notReadyReason.empty();
}

// What keeps the reading from being taken now, if anything.
std::optional<PersonPhase> Screening::blockingPhase(double tS, const Finding& finding, bool fits) {
    if (!m_health.ready) {
        m_view.notReadyReason = m_health.notReadyReason;
        return PersonPhase::NotReady;
    }
    if (*m_distanceMm > m_settings.farMm) return PersonPhase::ComeCloser;
    if (*m_distanceMm < m_settings.nearMm) return PersonPhase::StepBack;
    // In place once in view: somebody never seen (below the frame, or the
    // moment between a face leaving and the sensor seeing nobody) is asked
    // to step into view and owes no retry.
    if (finding.face && !m_person->inWindowS) m_person->inWindowS = tS;
    if (finding.people > 1) return PersonPhase::OneAtATime;
    if (!finding.face) return PersonPhase::NotInView;
    if (finding.face->cut) return PersonPhase::StepToMiddle;
    if (!fits) return PersonPhase::NotInView;
    if (finding.face->glasses) return PersonPhase::RemoveGlasses;
    if (!finding.face->hasSite()) return PersonPhase::LookAtCamera;
    return std::nullopt;
}

// The face in front followed: when its track ends or another face takes
// its place, the person ends with it and the next one starts from nothing.
// The one who stays at the sensor once a face left is nobody yet: counted
// when a face appears.
void Screening::followFace(double tS, const Finding& finding, bool fits) {
    const FaceTrack::Step step = m_track.follow(tS, finding.face, fits);
    if (step == FaceTrack::Step::Started && m_person->number == 0)
        m_person->number = ++m_personNumber;
    if (step == FaceTrack::Step::Started) m_faceLeftS.reset();
    if (step == FaceTrack::Step::Ended) m_faceLeftS = tS;
    if (step != FaceTrack::Step::Ended && step != FaceTrack::Step::Replaced) return;
    if (step == FaceTrack::Step::Ended && m_nobodySinceS) {
        onDistance(tS, std::nullopt);  // the face went with the sensor's "nobody": both true
        return;
    }
    personLeft(tS);
    startPerson(step == FaceTrack::Step::Replaced);
}

void Screening::onFrame(double tS, const TemperatureMap& map) {
    m_reference.add(tS, map);
    updateHealth(tS);
    if (m_nobodySinceS && tS - *m_nobodySinceS >= kDropoutGraceS) onDistance(tS, std::nullopt);
    if (!m_person || !m_distanceMm) return;
    // The finder runs on every frame, a verdict shown or not, to see the
    // face in front leave or be replaced.
    const Finding finding = m_finder.find(map, m_reference.where());
    const bool fits = finding.face && fitsDistance(*finding.face);
    followFace(tS, finding, fits);
    if (!m_person) return;
    if (m_person->outcome) return;  // the verdict stays as it is while its face stays
    showFace(finding.face);
    m_view.notReadyReason.clear();
    const std::optional<PersonPhase> blocked = blockingPhase(tS, finding, fits);
    // The moment between a face leaving and the sensor seeing nobody: the
    // kiosk shows nobody, not "step into the camera's view" to whoever
    // comes next.
    if (blocked == PersonPhase::NotInView && !finding.face && m_faceLeftS &&
        tS - *m_faceLeftS < kDropoutGraceS) {
        m_view.phase = PersonPhase::Nobody;
        return;
    }
    if (blocked) {
        m_view.phase = *blocked;
        m_person->blockedBy = *blocked;
        m_person->samples.clear();
        m_person->fallbackSamples.clear();
    } else {
        m_view.phase = PersonPhase::HoldStill;
        hold(tS, *finding.face);
    }
    if (!m_person->outcome && m_person->inWindowS && tS - *m_person->inWindowS >= m_settings.retryS)
        retry(tS, "no valid reading within the retry time" + lastRequest());
}

// What the person was last asked, as the end of a retry's reason:
// ": please look at the camera".
std::string Screening::lastRequest() const {
    if (!m_person->blockedBy) return "";
    std::string words = phaseMessage(*m_person->blockedBy);
    words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
    return ": " + words;
}

void Screening::showFace(const std::optional<FoundFace>& face) {
    m_view.face.reset();
    m_view.sites.clear();
    if (!face) return;
    m_view.face = face->box;
    m_view.sites = face->points;
}

// The hold goes on when a frame shows one canthus where the last showed
// both (a blink, a soft focus): each frame's reading is kept by its site.
void Screening::hold(double tS, const FoundFace& face) {
    if (m_person->samples.empty() && m_person->fallbackSamples.empty()) m_person->holdFromS = tS;
    (face.site == Site::InnerCanthi ? m_person->samples : m_person->fallbackSamples)
        .push_back(face.siteC + m_reference.correctionC());
    if (tS - m_person->holdFromS >= m_settings.holdS) decide(tS);
}

ScreeningOutcome Screening::outcomeBase(double tS) const {
    ScreeningOutcome o;
    o.atS = tS;
    o.person = m_person->number;
    o.rule = ruleName(m_settings.rule);
    o.reference = m_reference.stateName();
    o.referenceDeviationC = m_reference.deviationC();
    o.lowC = m_settings.lowC;
    o.distanceMm = m_person->lastMm;
    o.face = m_view.face;
    o.sites = m_view.sites;
    return o;
}

// The median of the site most frames of the hold showed.
void Screening::decide(double tS) {
    const bool canthi = m_person->samples.size() >= m_person->fallbackSamples.size();
    const Site site = canthi ? Site::InnerCanthi : Site::FaceMax;
    std::vector<double>& samples = canthi ? m_person->samples : m_person->fallbackSamples;
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    const double siteC = samples[samples.size() / 2];
    const Judgement j = m_decision.judge(tS, site, siteC);
    ScreeningOutcome o = outcomeBase(tS);
    o.verdict = j.verdict;
    o.site = siteName(site);
    o.siteC = siteC;
    o.estimateC = j.estimateC;
    o.thresholdC = j.thresholdC;
    o.reason = j.reason;
    m_person->outcome = o;
    m_view.phase = PersonPhase::Verdict;
    m_view.outcome = o;
    m_outcomes.push_back(o);
}

void Screening::retry(double tS, const std::string& reason) {
    ScreeningOutcome o = outcomeBase(tS);
    o.verdict = ScreeningVerdict::Retry;
    o.thresholdC = m_decision.thresholdAt(tS);
    o.reason = reason;
    m_person->outcome = o;
    m_view.phase = PersonPhase::Verdict;
    m_view.outcome = o;
    m_outcomes.push_back(o);
}

}  // namespace screen
