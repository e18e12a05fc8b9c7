/*
 * Drives the screening from two sides and passes on what comes out of it. Module events from the
 * inbox change the distance and the device flags, and each tick feeds in the newest frame's
 * temperature map. Both paths end in one reporting step, which first keeps new outcomes, then
 * refreshes the shown view, then prints what differs from the remembered person, phase and health.
 * Until start has set the clock's epoch, no distance or frame reaches the screening and that
 * reporting step does nothing.
 */
#include "kiosk/Kiosk.h"

#include <algorithm>
#include <cstdio>

#include "Wording.h"
#include "app/AppError.h"

namespace screen {

namespace {

// The SDK corrects the camera on its own once nobody was seen for 5 s. A
// kiosk with a steady queue never gets those 5 s, so it asks for a
// correction itself when none is known for this long and nobody is there.
constexpr auto kCorrectionMaxAge = std::chrono::minutes(10);
constexpr int kMapCells = kGridWidth * kGridHeight;

std::string personName(int person) { return "person " + std::to_string(person); }

}  // namespace

// m_screening has to be declared before m_reader in the class, since the reader is built from its
// reference patch. The age of the correction counts from construction, so the kiosk asks for its
// first one after ten minutes at the earliest.
Kiosk::Kiosk(const SdkApi& sdk, const CameraFrames& frames, const ScreeningSettings& settings,
             const SnapshotWriter* snapshots, Console& console, int unitMode)
    : m_sdk(sdk),
      m_frames(frames),
      m_snapshots(snapshots),
      m_console(console),
      m_unitMode(unitMode),
      m_screening(settings),
      m_reader(sdk, m_screening.referencePatch()),
      m_map{kGridWidth, kGridHeight, std::vector<float>(kMapCells)},
      m_lastCorrection(Clock::now()) {}

// The epoch is set first because now() reads the console's clock. The health told here is
// remembered, so reportChanges later speaks up only when it differs.
void Kiosk::start(Clock::time_point epoch) {
    m_console.setEpoch(epoch);
    m_started = true;
    m_screening.setDevices(now(), m_cameraUp, m_moduleUp);
    m_lastHealth = health();
    for (ScreeningListener* listener : m_listeners) listener->onHealth(m_lastHealth);
}

KioskHealth Kiosk::health() const {
    const ScreeningHealth& screening = m_screening.health();
    return {m_cameraUp, m_moduleUp, screening.ready, screening.reference,
            screening.referenceDeviationC};
}

// The whole batch is handled before one report, so changes that cancel out within a batch, such as
// a distance that comes and goes, print no phase line.
void Kiosk::processInbox() {
    for (const ModuleEvent& event : Inbox::instance().takeModuleEvents()) handle(event);
    reportChanges();
}

void Kiosk::handle(const ModuleEvent& event) {
    switch (event.kind) {
        case ModuleEvent::Kind::Distance:
            onDistance(event);
            break;
        case ModuleEvent::Kind::DistanceError:
            onDistanceError(event);
            break;
        case ModuleEvent::Kind::Limit:
            onLimit(event);
            break;
        case ModuleEvent::Kind::DeviceState:
            onDeviceState(event);
            break;
    }
}

// Any distance report ends a run of errors, also before the start. The line is printed before the
// streak is cleared because it quotes the count.
void Kiosk::onDistance(const ModuleEvent& event) {
    if (m_errorStreak > 0)
        m_console.line("proximity", "recovered",
                       "after " + std::to_string(m_errorStreak) + " failure reports", event.at);
    m_errorStreak = 0;
    if (!m_started) return;
    // The SDK reports millimetres (applySettings keeps it in °C and mm).
    const std::optional<double> mm =
        event.distance < 0.0f ? std::nullopt : std::optional<double>(event.distance);
    // A negative reading goes on as no distance. The event's own time is used instead of now(),
    // since the event may have waited in the inbox.
    m_screening.onDistance(m_console.secondsAt(event.at), mm);
}

// Each failure is counted, but only the first of a run is printed. Three errors and then a
// distance give one warning and "after 3 failure reports".
void Kiosk::onDistanceError(const ModuleEvent& event) {
    ++m_history.distanceErrors;
    if (m_errorStreak++ == 0)
        m_console.line(Priority::Warning, "proximity", "error",
                       m_console.alert("the distance sensor reports a failure"), event.at);
}

void Kiosk::onLimit(const ModuleEvent& event) {
    m_console.line("limit", event.placed ? "placed" : "left",
                   event.placed ? "camera at its limit place" : "camera left its limit place",
                   event.at);
}

void Kiosk::onDeviceState(const ModuleEvent& event) {
    // Any device other than the camera is taken as the module.
    const bool camera = event.device == THERMAL_DEVICE_CAMERA;
    bool& up = camera ? m_cameraUp : m_moduleUp;
    // The first "up" of each device comes from Start itself: no news.
    if (up == event.up) return;
    // up refers to the member flag itself, so this has to come before setDevices, which is handed
    // both flags.
    up = event.up;
    m_screening.setDevices(m_console.secondsAt(event.at), m_cameraUp, m_moduleUp);
    DeviceEvent told{m_console.secondsAt(event.at),
                     camera ? "camera" : "module",
                     event.up ? "back" : "lost",
                     {}};
    if (event.up) {
        told.details = camera ? "frames flow again" : "the link is open again";
        m_console.line(told.device, told.event, told.details, event.at);
    } else {
        // The listeners get the plain text; only the terminal's line goes through alert().
        told.details = camera ? "no frame for 2 s" : "the module's line failed";
        m_console.line(Priority::Error, told.device, told.event, m_console.alert(told.details),
                       event.at);
    }
    tellDeviceEvent(told);
}

void Kiosk::tellDeviceEvent(const DeviceEvent& event) {
    for (ScreeningListener* listener : m_listeners) listener->onDeviceEvent(event);
}

// The order matters: outcomes of this frame are reported in the same tick, and keepCorrectionFresh
// then sees the view that reportChanges has just refreshed.
void Kiosk::tick() {
    if (m_started) screenNewFrame();
    reportChanges();
    keepCorrectionFresh();
}

// The newest frame's temperatures, once per frame: the whole map from the
// first report of somebody in range on.
void Kiosk::screenNewFrame() {
    const uint64_t newest = m_frames.newestSequence();
    if (newest == m_lastFrame || !m_cameraUp) return;
    // Marked as seen before it is read, so a frame whose read fails is not tried again. While the
    // camera is down the mark stays where it was.
    m_lastFrame = newest;
    if (!m_reader.read(m_screening.view().distanceMm.has_value(), m_map)) return;
    m_screening.onFrame(now(), m_map);
}

// Outcomes are kept before refreshView, which looks for them in the history, and reportPhase then
// works on the refreshed view.
void Kiosk::reportChanges() {
    if (!m_started) return;
    for (ScreeningOutcome& outcome : m_screening.takeOutcomes()) keep(std::move(outcome));
    refreshView();
    reportPhase();
    const KioskHealth health = this->health();
    if (health == m_lastHealth) return;
    // Only a change of readiness or of the reference prints a line. Other health changes go to the
    // listeners silently.
    if (health.ready != m_lastHealth.ready || health.reference != m_lastHealth.reference) {
        // The state of the reference is added unless the reason already starts with "reference".
        // With reference "ok", an empty reason gives "reference ok" and the reason "starting"
        // gives "starting, reference ok".
        std::string details = m_screening.health().notReadyReason;
        if (details.rfind("reference", 0) != 0)
            details += (details.empty() ? "reference " : ", reference ") + health.reference;
        if (health.referenceDeviationC)
            details += ", the camera reads it " +
                       formatDifference(*health.referenceDeviationC, m_unitMode);
        m_console.line("kiosk", health.ready ? "ready" : "not ready", details);
    }
    m_lastHealth = health;
    for (ScreeningListener* listener : m_listeners) listener->onHealth(health);
}

// The person's verdict as kept: with the path of its snapshot.
void Kiosk::refreshView() {
    // The screening's own copy of the outcome knows no snapshot path, as saveSnapshot sets it on
    // the copy that is kept. Only the newest kept outcome is compared; when it belongs to another
    // person, the screening's copy stays.
    m_view = m_screening.view();
    if (m_view.outcome && !m_history.outcomes.empty() &&
        m_history.outcomes.back().person == m_view.outcome->person)
        m_view.outcome = m_history.outcomes.back();
}

std::string Kiosk::where() const {
    const std::optional<double> mm = personView().distanceMm;
    if (!mm) return {};
    return formatMillimetres(*mm, m_unitMode);
}

// A line whenever the person in front changes or is asked something new;
// the verdict's line comes with the outcome.
void Kiosk::reportPhase() {
    const PersonView& view = personView();
    // 0 stands for nobody. When person 3 walks off, person becomes 0, "person 3 left" is printed
    // and the function returns below. When 4 takes the place of 3 directly, the line for 4 can
    // follow in the same call.
    const int person = view.distanceMm ? m_screening.people() : 0;
    if (person != m_lastPerson && m_lastPerson != 0)
        m_console.line(personName(m_lastPerson), "left");
    // Compared before the three remembered values are overwritten. They are stored ahead of the
    // early return, so that phases without a line are remembered too.
    const bool changed =
        person != m_lastPerson || view.phase != m_lastPhase || view.notReadyReason != m_lastReason;
    m_lastPerson = person;
    m_lastPhase = view.phase;
    m_lastReason = view.notReadyReason;
    if (!changed || person == 0 || view.phase == PersonPhase::Nobody ||
        view.phase == PersonPhase::Verdict)
        return;
    std::string details = where();
    if (!view.notReadyReason.empty()) details += "  " + view.notReadyReason;
    m_console.line(personName(person), phaseEvent(view.phase), details);
}

// The listeners (the records first) get it at once; its line comes once
// the records wrote it (printOutcome).
void Kiosk::keep(ScreeningOutcome outcome) {
    const bool wanted =
        !m_snapshotRule.elevatedOnly || outcome.verdict == ScreeningVerdict::Elevated;
    // The snapshot comes first because it writes its path into the outcome, which the listeners
    // and the history then receive. The history gets the outcome last, so during onOutcome it does
    // not hold it yet.
    if (m_snapshots && wanted) saveSnapshot(outcome);
    for (ScreeningListener* listener : m_listeners) listener->onOutcome(outcome);
    m_history.add(outcome);
}

// Every snapshot is written here, from the frame and the map of the moment
// the outcome was decided.
void Kiosk::saveSnapshot(ScreeningOutcome& outcome) {
    // Without a frame, or when the write throws an AppError, outcome.snapshot is left as it came
    // and the outcome is still kept.
    Frame frame;
    if (!m_frames.newest(frame)) return;
    const auto [low, high] = std::minmax_element(m_map.celsius.begin(), m_map.celsius.end());
    // The deviation is how far the camera reads the reference off, so its negative corrects the
    // map. With a deviation of 0.4 a map of 22.0 to 36.0 spans 21.6 to 35.6. siteC is used as it
    // is: at 36.3 it widens the span to 21.6 to 36.3, so the measured site stays inside the scale.
    const double correction = outcome.referenceDeviationC ? -*outcome.referenceDeviationC : 0.0;
    SnapshotContent content;
    content.frame = &frame;
    content.outcome = &outcome;
    content.unitMode = m_unitMode;
    content.spanLowC = std::min(*low + correction, outcome.siteC.value_or(*low + correction));
    content.spanHighC = std::max(*high + correction, outcome.siteC.value_or(*high + correction));
    content.number = m_history.snapshotsWritten + 1;
    try {
        // The id is asked for before the outcome reaches the listeners, while its record is still
        // to come. Id 17 gives "record-17"; with no function set the name is "record-0".
        const int64_t id = m_snapshotRule.nextRecordId ? m_snapshotRule.nextRecordId() : 0;
        outcome.snapshot = m_snapshots->write(content, "record-" + std::to_string(id));
    } catch (const AppError& error) {
        // A full disk must not stop the screening: report it and go on.
        m_console.line(Priority::Error, "snapshot", "failed", m_console.alert(error.what()));
        return;
    }
    // Counted only after a successful write, so a failed snapshot leaves its number to the next
    // one.
    ++m_history.snapshotsWritten;
    m_history.snapshotWidth = SnapshotWriter::widthFor(frame.width);
    m_history.snapshotHeight = SnapshotWriter::heightFor(frame.height);
    m_history.gridScale = SnapshotWriter::gridScale(frame.width);
}

void Kiosk::printOutcome(const ScreeningOutcome& o) {
    std::string details = formatMillimetres(o.distanceMm, m_unitMode);
    // The temperatures are printed only when both site and estimate are known; otherwise the line
    // goes from the distance straight to the rule and the reference.
    if (o.siteC && o.estimateC)
        details += "  " + o.site + " " + formatReading(*o.siteC, m_unitMode) + "  estimate " +
                   formatReading(*o.estimateC, m_unitMode) + "  threshold " +
                   formatReading(o.thresholdC, m_unitMode);
    details += "  (" + o.rule + ", reference " + o.reference + ")  -> ";
    const std::string message = verdictMessage(o.verdict);
    // Every verdict but Normal is shown as an alert.
    details +=
        o.verdict == ScreeningVerdict::Normal ? m_console.good(message) : m_console.alert(message);
    if (!o.snapshot.empty()) details += "   " + o.snapshot;
    m_console.line(personName(o.person), verdictKey(o.verdict), details);
}

void Kiosk::correctionStarted(Clock::time_point at) {
    // Restarts the ten minutes that keepCorrectionFresh waits, whoever asked for the correction.
    m_lastCorrection = at;
    m_correcting = true;
    const PersonView& view = personView();
    Correction correction;
    correction.timeS = m_console.secondsAt(at);
    // Presence comes from the distance, being in range from the phase. Somebody with a distance
    // but in none of these four phases is "somebody passing".
    correction.personPresent = view.distanceMm.has_value();
    correction.inRange =
        view.phase == PersonPhase::HoldStill || view.phase == PersonPhase::Verdict ||
        view.phase == PersonPhase::OneAtATime || view.phase == PersonPhase::RemoveGlasses;
    m_history.add(correction);
    const std::string details = std::string("flat-field correction started (") +
                                (correction.inRange         ? "somebody in place"
                                 : correction.personPresent ? "somebody passing"
                                                            : "nobody there") +
                                ")";
    m_console.line("camera", "correction", details, at);
    tellDeviceEvent({correction.timeS, "camera", "correction", details});
}

void Kiosk::correctionFinished(double durationS) {
    m_correcting = false;
    char text[64];
    // The duration comes in seconds: 0.35 prints as 350 ms.
    std::snprintf(text, sizeof text, "flat-field correction done after %.0f ms",
                  durationS * 1000.0);
    m_console.line("camera", "correction", text);
}

// Changes only how later text is formatted. The kept temperatures and distances stay in °C and mm,
// so nothing is converted.
void Kiosk::switchUnit(int unitMode) { m_unitMode = unitMode; }

void Kiosk::keepCorrectionFresh() {
    const Clock::time_point now = Clock::now();
    if (personView().distanceMm || now - m_lastCorrection < kCorrectionMaxAge) return;
    m_sdk.Trigger();
    // Set at the request, without waiting for correctionStarted; otherwise each tick until that
    // call would trigger another correction.
    m_lastCorrection = now;
    m_console.line("camera", "correction", "requested: none known for 10 minutes");
}

}  // namespace screen
