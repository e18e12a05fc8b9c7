/*
 * Works out who stands in front of the kiosk and what to show of them. LegacyPerson::view takes
 * the first state that fits: nobody there, present but not yet in a visit, measured with a
 * verdict, or still being measured. Only that last state uses the forehead locator and the two
 * members that hold its latest answer.
 */
#include "LegacyPerson.h"

#include "Units.h"

namespace screen {

namespace {

GridBox boxOf(const GridRect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

double toCelsius(double value, int unitMode) {
    // 97.7 °F gives 65.7 / 1.8 = 36.5 °C.
    return unitMode == kCelsius ? value : (value - 32.0) / 1.8;
}

ScreeningOutcome outcomeOf(const Reading& reading) {
    ScreeningOutcome outcome;
    outcome.atS = reading.timeS;
    outcome.person = reading.visitor;
    const Verdict verdict = verdictOf(reading.level);
    outcome.verdict = verdict == Verdict::Pass    ? ScreeningVerdict::Normal
                      : verdict == Verdict::Fever ? ScreeningVerdict::Elevated
                                                  : ScreeningVerdict::Retry;
    // A retry carries no site and no temperatures, so readers must test the optionals first.
    if (outcome.verdict != ScreeningVerdict::Retry) {
        outcome.site = "forehead";
        outcome.siteC = toCelsius(reading.temperature, reading.unitMode);
        outcome.estimateC = toCelsius(reading.bodyTemperature, reading.unitMode);
    }
    outcome.distanceMm = reportToMillimetres(reading.distance, reading.unitMode);
    outcome.snapshot = reading.snapshot;
    return outcome;
}

}  // namespace

PersonView LegacyPerson::view(const Kiosk& kiosk, Clock::time_point now) {
    const VisitTracker& tracker = kiosk.tracker();
    PersonView person;
    if (!tracker.present()) return person;
    person.distanceMm = reportToMillimetres(kiosk.lastDistance(), kiosk.unitMode());
    if (!tracker.inVisit()) {
        person.phase = PersonPhase::ComeCloser;
        return person;
    }
    const std::vector<Reading>& readings = kiosk.record().readings;
    if (tracker.measured() && !readings.empty()) {
        const Reading& reading = readings.back();
        person.phase = PersonPhase::Verdict;
        person.outcome = outcomeOf(reading);
        person.face = boxOf(reading.rect);
        person.sites.push_back({reading.markX, reading.markY});
        return person;
    }
    person.phase = PersonPhase::HoldStill;
    // Looking is limited to once per kLocateEvery; calls in between reuse the last answer, also
    // when that was no forehead.
    if (now >= m_nextLocate) {
        m_forehead = m_locator.locate();
        m_nextLocate = now + kLocateEvery;
    }
    if (m_forehead) person.face = boxOf(*m_forehead);
    return person;
}

}  // namespace screen
