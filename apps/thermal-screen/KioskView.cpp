#include "KioskView.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "Units.h"

namespace screen {

namespace {

using nlohmann::json;

const char* phaseName(KioskView::Phase phase) {
    switch (phase) {
        case KioskView::Phase::Nobody:
            return "nobody";
        case KioskView::Phase::ComeCloser:
            return "come-closer";
        case KioskView::Phase::HoldStill:
            return "hold-still";
        case KioskView::Phase::Verdict:
            return "verdict";
    }
    return "nobody";
}

const char* verdictKey(Verdict verdict) {
    switch (verdict) {
        case Verdict::Pass:
            return "pass";
        case Verdict::Fever:
            return "fever";
        case Verdict::OutOfRange:
            return "out-of-range";
        case Verdict::Illegal:
            return "none";
    }
    return "none";
}

const char* stateName(int state) { return state == 1 ? "up" : state == 0 ? "down" : "unknown"; }

double tenths(double value) { return std::round(value * 10.0) / 10.0; }

// The file name of a snapshot path, as served under /snapshots/.
std::string snapshotUrl(const std::string& path) {
    if (path.empty()) return {};
    return "/snapshots/" + path.substr(path.find_last_of('/') + 1);
}

json readingJson(const Reading& reading) {
    const Verdict verdict = verdictOf(reading.level);
    json out = {{"number", reading.number},
                {"visitor", reading.visitor},
                {"verdict", verdictKey(verdict)},
                {"verdictText", verdictText(verdict)},
                {"unit", temperatureUnit(reading.unitMode)},
                {"distance", tenths(reading.distance)},
                {"distanceUnit", distanceUnit(reading.unitMode)},
                {"time", tenths(reading.timeS)}};
    if (verdict != Verdict::Illegal) {
        out["forehead"] = tenths(reading.temperature);
        out["body"] = tenths(reading.bodyTemperature);
    }
    const std::string url = snapshotUrl(reading.snapshot);
    out["snapshot"] = url.empty() ? json(nullptr) : json(url);
    return out;
}

}  // namespace

void KioskView::update(const Kiosk& kiosk, Clock::time_point now) {
    const size_t readings = kiosk.record().readings.size();
    if (readings > m_readingsSeen) {
        m_readingsSeen = readings;
        m_verdictUntil = now + kVerdictHold;
    }
    m_phase = phaseOf(kiosk, now);
    followForehead(kiosk, now);
}

KioskView::Phase KioskView::phaseOf(const Kiosk& kiosk, Clock::time_point now) const {
    const VisitTracker& tracker = kiosk.tracker();
    const bool verdictShown = m_readingsSeen > 0 && now < m_verdictUntil;
    if (verdictShown || (tracker.inVisit() && tracker.measured())) return Phase::Verdict;
    if (!tracker.present()) return Phase::Nobody;
    if (!tracker.inVisit()) return Phase::ComeCloser;
    return Phase::HoldStill;
}

// Holding still: where the kiosk is about to measure; the verdict: where it
// measured; otherwise nothing.
void KioskView::followForehead(const Kiosk& kiosk, Clock::time_point now) {
    if (m_phase == Phase::Verdict) {
        m_overlay = kiosk.record().readings.back().rect;
    } else if (m_phase != Phase::HoldStill) {
        m_overlay.reset();
    } else if (now >= m_nextLocate) {
        m_overlay = m_locator.locate();
        m_nextLocate = now + kLocateEvery;
    }
}

std::string KioskView::statusJson(const Kiosk& kiosk, const DeviceFacts& facts,
                                  double timeS) const {
    const ScreeningRecord& record = kiosk.record();
    const int unit = kiosk.unitMode();
    json status = {
        {"time", tenths(timeS)},
        {"unit", temperatureUnit(unit)},
        {"distanceUnit", distanceUnit(unit)},
        {"devices", {{"camera", stateName(facts.camera)}, {"module", stateName(facts.module)}}},
        {"firmware", facts.firmware.empty() ? json(nullptr) : json(facts.firmware)},
        {"pictures", facts.pictures},
    };
    const double distance = kiosk.lastDistance();
    status["distance"] = distance < 0.0 ? json(nullptr) : json(tenths(distance));
    status["visitor"] = {{"state", phaseName(m_phase)}, {"number", kiosk.tracker().visitor()}};
    const bool corrected = !record.corrections.empty();
    status["correction"] = {
        {"active", kiosk.correcting()},
        {"count", record.corrections.size()},
        {"last", corrected ? json(tenths(record.corrections.back().timeS)) : json(nullptr)}};
    status["lastReading"] =
        record.readings.empty() ? json(nullptr) : readingJson(record.readings.back());
    json recent = json::array();
    constexpr size_t kRecent = 6;
    for (size_t i = record.readings.size(); i > 0 && recent.size() < kRecent; --i)
        recent.push_back(readingJson(record.readings[i - 1]));
    status["readings"] = recent;
    return status.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace screen
