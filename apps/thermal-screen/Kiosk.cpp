/*
 * Runs the screening of visitors from two entry points. processInbox() feeds the queued module
 * events to the visit tracker and the device flags; tick() then uses that state to report health,
 * measure a visitor who is ready and request a camera correction when one is due. Each reading is
 * judged, optionally saved as a snapshot, passed to the listeners, printed and recorded, in that
 * order. Distances and temperatures stay in the current unit mode and are converted to millimetres
 * and Celsius for the tracker and the outcomes.
 */
#include "Kiosk.h"

#include <cstdio>

#include "AppError.h"

namespace screen {

namespace {

// The SDK corrects the camera on its own once nobody was seen for 5 s. A
// kiosk with a steady queue never gets those 5 s, so it asks for a
// correction itself when none is known for this long and nobody is there.
constexpr auto kCorrectionMaxAge = std::chrono::minutes(10);

// Only the range is set here; the other settings keep the defaults of Tuning.
VisitTracker::Tuning tuning(double rangeMm) {
    VisitTracker::Tuning t;
    t.rangeMm = rangeMm;
    return t;
}

}  // namespace

// The locator, console and snapshot writer are borrowed and must outlive the kiosk; snapshots may
// be null, and then no pictures are saved. The correction clock starts now, so the first
// correction requested here comes at least ten minutes after construction.
Kiosk::Kiosk(const SdkApi& sdk, ForeheadLocator& locator, const SnapshotWriter* snapshots,
             Console& console, double rangeMm, int unitMode)
    : m_sdk(sdk),
      m_locator(locator),
      m_snapshots(snapshots),
      m_console(console),
      m_unitMode(unitMode),
      m_tracker(tuning(rangeMm)),
      m_lastCorrection(Clock::now()) {}

void Kiosk::processInbox() {
    // The batch is taken once, so events posted while it is handled wait for the next call.
    for (const ModuleEvent& event : Inbox::instance().takeModuleEvents()) handle(event);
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

std::string Kiosk::visitorName() const { return "visitor " + std::to_string(m_tracker.visitor()); }

void Kiosk::onDistance(const ModuleEvent& event) {
    // Printed before the streak is reset, as it needs the count. Three failures followed by a
    // distance give one error line, then "after 3 failure reports".
    if (m_errorStreak > 0)
        m_console.line("proximity", "recovered",
                       "after " + std::to_string(m_errorStreak) + " failure reports", event.at);
    m_errorStreak = 0;
    m_lastDistance = event.distance;
    const std::string where = formatDistance(event.distance, m_unitMode);
    // Read before the tracker handles the report, because that may end the visit whose state the
    // "left" line describes.
    const bool measured = m_tracker.measured();
    // The tracker works in millimetres whatever unit the module reports in, because its range is
    // set in millimetres.
    switch (m_tracker.onDistance(reportToMillimetres(event.distance, m_unitMode))) {
        case VisitTracker::Change::None:
            break;
        case VisitTracker::Change::Appeared:
            m_console.line("proximity", "somebody", "at " + where, event.at);
            break;
        case VisitTracker::Change::EnteredRange:
            m_console.line(visitorName(), "in range", "at " + where, event.at);
            break;
        case VisitTracker::Change::LeftRange:
            m_console.line(visitorName(), "left",
                           "at " + where + (measured ? "" : ", not measured"), event.at);
            break;
        case VisitTracker::Change::Vanished:
            m_console.line("proximity", "nobody", "", event.at);
            break;
    }
}

void Kiosk::onDistanceError(const ModuleEvent& event) {
    ++m_record.distanceErrors;
    // Only the first failure of a streak is printed, while the record above counts every one.
    if (m_errorStreak++ == 0)
        m_console.line("proximity", "error",
                       m_console.alert("the distance sensor reports a failure"), event.at);
}

void Kiosk::onLimit(const ModuleEvent& event) {
    m_console.line("limit", event.placed ? "placed" : "left",
                   event.placed ? "camera at its limit place" : "camera left its limit place",
                   event.at);
}

void Kiosk::onDeviceState(const ModuleEvent& event) {
    const bool camera = event.device == THERMAL_DEVICE_CAMERA;
    // A reference, so the assignment below changes the member itself. Any device other than the
    // camera is handled as the module.
    bool& up = camera ? m_cameraUp : m_moduleUp;
    // The first "up" of each device comes from Start itself: no news.
    if (up == event.up) return;
    up = event.up;
    deviceEvent(camera ? "camera" : "module", event.up ? "back" : "lost", "",
                m_console.secondsAt(event.at));
    if (event.up) {
        m_console.line(camera ? "camera" : "module", "back",
                       camera ? "frames flow again" : "the link is open again", event.at);
        return;
    }
    m_console.line(camera ? "camera" : "module", "lost",
                   m_console.alert(camera ? "no frame for 2 s" : "the module's line failed"),
                   event.at);
}

void Kiosk::tick() {
    // Health goes out first, so listeners learn of a lost or returned device before they get an
    // outcome from the same tick.
    reportHealth();
    // A reading needs both devices: the module for the distance and the camera for the
    // temperature.
    if (m_cameraUp && m_moduleUp && m_tracker.readyToMeasure()) measure();
    keepCorrectionFresh();
}

// One reading of the visitor in front: find the forehead in the latest
// frame, read the warmest pixel of that rectangle, judge, save and print.
void Kiosk::measure() {
    // This copy is taken before the temperature is read, and the same copy becomes the snapshot's
    // picture.
    Frame frame;
    if (!FrameStore::instance().latest(frame)) return;  // no frame yet: next tick
    const std::optional<GridRect> forehead = m_locator.locate();
    if (!forehead) return;  // no face yet: next tick

    TemperatureResult result{};
    m_sdk.ReadTemperatureInRect(forehead->x, forehead->y, forehead->width, forehead->height,
                                &result);
    // Marked whatever level came back, so an illegal reading counts as a measurement too. The
    // early returns above leave the visitor unmarked, which is what lets the next tick try again.
    m_tracker.markMeasured();

    Reading reading;
    // The reading is appended only at the end of this method, so the size plus one is its number,
    // starting at 1.
    reading.number = static_cast<int>(m_record.readings.size()) + 1;
    reading.visitor = m_tracker.visitor();
    reading.distance = m_lastDistance;
    reading.temperature = result.temperature;
    reading.bodyTemperature = result.bodyTemperature;
    reading.level = result.level;
    reading.unitMode = m_unitMode;
    reading.rect = *forehead;
    // posX and posY are fractions of the grid, and adding 0.5 rounds to the nearest pixel: 0.255 *
    // 160 = 40.8 becomes 41.
    reading.markX = static_cast<int>(result.posX * kGridWidth + 0.5);
    reading.markY = static_cast<int>(result.posY * kGridHeight + 0.5);
    reading.timeS = m_console.secondsNow();
    ScreeningOutcome outcome = outcomeOf(reading);
    // With elevatedSnapshotsOnly set, only elevated outcomes are pictured. A Retry gets no picture
    // in either mode, having no legal temperature to show.
    const bool kept =
        !m_sinks.elevatedSnapshotsOnly || outcome.verdict == ScreeningVerdict::Elevated;
    if (m_snapshots && kept && outcome.verdict != ScreeningVerdict::Retry)
        saveSnapshot(reading, frame);
    // The outcome was built before the picture existed, so the name is copied over now. It must
    // happen before the listeners are called, and it stays empty when nothing was saved.
    outcome.snapshot = reading.snapshot;
    for (ScreeningListener* listener : m_sinks.listeners) listener->onOutcome(outcome);
    printReading(reading);
    m_record.readings.push_back(reading);
}

// Today's reading as the outcome the records and the fleet keep: the
// forehead's warmest pixel is the site, the SDK's body temperature the
// estimate, judged against the absolute alert threshold.
ScreeningOutcome Kiosk::outcomeOf(const Reading& reading) const {
    ScreeningOutcome o;
    o.atS = reading.timeS;
    o.person = reading.visitor;
    o.thresholdC = m_sinks.thresholdC;
    o.lowC = m_sinks.lowC;
    o.rule = "absolute";
    o.reference = "none";
    o.distanceMm = reportToMillimetres(reading.distance, m_unitMode);
    const Verdict verdict = verdictOf(reading.level);
    // Without a legal level the site and both temperatures stay unset, so a listener must check
    // the verdict or the optional before using the estimate.
    if (verdict == Verdict::Illegal) {
        o.verdict = ScreeningVerdict::Retry;
        o.reason = "no legal reading";
        return o;
    }
    o.site = "forehead";
    o.siteC = unitToCelsius(reading.temperature, m_unitMode);
    o.estimateC = unitToCelsius(reading.bodyTemperature, m_unitMode);
    // The threshold itself counts as elevated and the low limit itself as normal: with 37.5 and
    // 35.0, an estimate of 37.5 is Elevated, 35.0 is Normal and 34.9 is Low. The comparison is in
    // Celsius in either unit mode.
    o.verdict = *o.estimateC >= o.thresholdC ? ScreeningVerdict::Elevated
                : *o.estimateC < o.lowC      ? ScreeningVerdict::Low
                                             : ScreeningVerdict::Normal;
    // The text follows the SDK's level, not the comparison above.
    o.reason = verdictText(verdict);
    return o;
}

void Kiosk::deviceEvent(const std::string& device, const std::string& event,
                        const std::string& details, double atS) {
    const DeviceEvent e{atS, device, event, details};
    // Listeners are called one after another on this thread, so a slow one delays the screening.
    for (ScreeningListener* listener : m_sinks.listeners) listener->onDeviceEvent(e);
}

void Kiosk::reportHealth() {
    KioskHealth health;
    health.cameraUp = m_cameraUp;
    health.moduleUp = m_moduleUp;
    health.ready = m_cameraUp && m_moduleUp;
    health.reference = "none";
    // Listeners hear of health only when it changes. m_health is empty until the first report, so
    // the first call always sends one.
    if (m_health && *m_health == health) return;
    m_health = health;
    for (ScreeningListener* listener : m_sinks.listeners) listener->onHealth(health);
}

void Kiosk::saveSnapshot(Reading& reading, const Frame& frame) {
    SnapshotContent content;
    // Only a pointer to the caller's frame is kept, which is enough because write() is called
    // before this method returns.
    content.frame = &frame;
    content.rect = reading.rect;
    content.markX = reading.markX;
    content.markY = reading.markY;
    content.temperature = reading.temperature;
    content.bodyTemperature = reading.bodyTemperature;
    content.unitMode = m_unitMode;
    content.verdict = verdictOf(reading.level);
    // A fresh survey for the colour bar, at the default step of 8 about 20 x 15 = 300 point
    // readings. It is taken after the measurement, so its range need not match the reading
    // exactly.
    content.span = surveyGrid(m_sdk);
    content.visitor = reading.visitor;
    content.readingNumber = reading.number;
    content.distance = reading.distance;
    content.timeS = reading.timeS;
    try {
        // The file is named after the id the next record will get, or "record-0" when no source of
        // ids is set.
        const std::string name =
            "record-" + std::to_string(m_sinks.nextRecordId ? m_sinks.nextRecordId() : 0);
        reading.snapshot = m_snapshots->write(content, name);
    } catch (const AppError& error) {
        // A full disk must not stop the screening: report it and go on.
        m_console.line("snapshot", "failed", m_console.alert(error.what()));
        return;
    }
    // Reached only after a successful write, so failed pictures are not counted. The sizes below
    // are overwritten each time and describe the latest picture.
    ++m_record.snapshotsWritten;
    m_record.snapshotWidth = SnapshotWriter::widthFor(frame.width);
    m_record.snapshotHeight = SnapshotWriter::heightFor(frame.height);
    m_record.gridScale = SnapshotWriter::gridScale(frame.width);
}

void Kiosk::printReading(const Reading& reading) {
    const Verdict verdict = verdictOf(reading.level);
    std::string details = formatDistance(reading.distance, m_unitMode);
    // An illegal reading has no temperatures worth printing, so the line ends before the figures.
    if (verdict == Verdict::Illegal) {
        m_console.line(visitorName(), "reading",
                       details + "  " + m_console.alert("no legal reading"));
        return;
    }
    char figures[96];
    // snprintf cuts the text at 95 characters instead of overrunning the buffer.
    std::snprintf(figures, sizeof figures, "  forehead %s  body %s  -> ",
                  formatTemperature(reading.temperature, m_unitMode).c_str(),
                  formatTemperature(reading.bodyTemperature, m_unitMode).c_str());
    const std::string text = verdictText(verdict);
    details += figures + (verdict == Verdict::Pass ? m_console.good(text) : m_console.alert(text));
    if (!reading.snapshot.empty()) details += "   " + reading.snapshot;
    m_console.line(visitorName(), "reading", details);
}

void Kiosk::correctionStarted(Clock::time_point at) {
    // Every correction reported here restarts the ten-minute clock, so keepCorrectionFresh()
    // requests one only when none has been seen for that long.
    m_lastCorrection = at;
    m_correcting = true;
    Correction correction;
    correction.timeS = m_console.secondsAt(at);
    // Presence and range are kept with the correction because the tracker's state will have moved
    // on by the time the record is read.
    correction.personPresent = m_tracker.present();
    correction.inRange = m_tracker.inVisit();
    m_record.corrections.push_back(correction);
    deviceEvent("camera", "correction", correction.inRange ? "visitor in range" : "",
                correction.timeS);
    m_console.line("camera", "correction",
                   std::string("flat-field correction started (") +
                       (correction.inRange         ? "visitor in range"
                        : correction.personPresent ? "somebody passing"
                                                   : "nobody there") +
                       ")",
                   at);
}

void Kiosk::correctionFinished(double durationS) {
    m_correcting = false;
    char text[64];
    // The duration comes in seconds: 0.45 prints as 450 ms.
    std::snprintf(text, sizeof text, "flat-field correction done after %.0f ms",
                  durationS * 1000.0);
    m_console.line("camera", "correction", text);
}

void Kiosk::switchUnit(int unitMode) {
    // This also protects the conversion below, as a repeated call with the same mode would convert
    // the distance twice.
    if (unitMode == m_unitMode) return;
    // The stored distance must change together with the mode, since later code reads it in
    // m_unitMode: 508 mm becomes 20 inches. A negative value is no distance and stays as it is.
    // Readings already recorded carry their own unit mode and need no conversion.
    if (m_lastDistance >= 0.0)
        m_lastDistance = unitMode == kCelsius ? m_lastDistance * kMillimetresPerInch
                                              : m_lastDistance / kMillimetresPerInch;
    m_unitMode = unitMode;
}

void Kiosk::keepCorrectionFresh() {
    const Clock::time_point now = Clock::now();
    // Somebody present only postpones the request; it goes out on the first tick after they have
    // gone, if the last correction is still too old.
    if (m_tracker.present() || now - m_lastCorrection < kCorrectionMaxAge) return;
    m_sdk.Trigger();
    // Set at the request, without waiting for the correction to start. Otherwise each following
    // tick would trigger again; this way a request that brings no correction is repeated after
    // another ten minutes.
    m_lastCorrection = now;
    m_console.line("camera", "correction", "requested: none known for 10 minutes");
}

}  // namespace screen
