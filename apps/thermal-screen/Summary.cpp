/*
 * Reports a finished run twice: as one console line and as a JSON document. Both take their
 * verdict counts from the recorded outcomes through countOf, while the JSON also lists each
 * outcome and correction. The JSON file is opened by the constructor, and write fills and closes
 * it, so write may be called once per object. Open, write and close errors all go through failure,
 * which reads errno, so errno has to survive until that call.
 */
#include "Summary.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "Snapshot.h"
#include "Units.h"

namespace screen {

namespace {

// Two decimals, as measured; null when there is none.
nlohmann::json hundredths(const std::optional<double>& c) {
    // 36.4049 becomes 3640.49, rounds to 3640 and is stored as 36.4. The rounding is to the
    // nearest hundredth, not a fixed width, so a trailing zero is not written.
    if (!c) return nullptr;
    return std::round(*c * 100.0) / 100.0;
}

nlohmann::json toJson(const ScreeningOutcome& o) {
    nlohmann::json sites = nlohmann::json::array();
    for (const GridPoint& p : o.sites) sites.push_back({{"x", p.x}, {"y", p.y}});
    // Stays null when no face was found, so the "face" key is present in every screening.
    nlohmann::json face = nullptr;
    if (o.face)
        face = {{"x", o.face->x},
                {"y", o.face->y},
                {"width", o.face->width},
                {"height", o.face->height}};
    // An absent figure or an empty site becomes null rather than a missing key, so a reader finds
    // the same keys in each entry. Times keep milliseconds: 9.4126 s is stored as 9.413.
    return {
        {"at_s", std::round(o.atS * 1000.0) / 1000.0},
        {"person", o.person},
        {"verdict", verdictKey(o.verdict)},
        {"site", o.site.empty() ? nlohmann::json(nullptr) : nlohmann::json(o.site)},
        {"site_c", hundredths(o.siteC)},
        {"estimate_c", hundredths(o.estimateC)},
        {"threshold_c", hundredths(o.thresholdC)},
        {"low_c", hundredths(o.lowC)},
        {"rule", o.rule},
        {"reference", o.reference},
        {"reference_deviation_c", hundredths(o.referenceDeviationC)},
        {"reason", o.reason},
        {"distance_mm", std::round(o.distanceMm)},
        {"face", face},
        {"sites", sites},
        {"snapshot", o.snapshot},
    };
}

nlohmann::json toJson(const Correction& c) {
    return {{"time", c.timeS}, {"personPresent", c.personPresent}, {"inRange", c.inRange}};
}

// "1 visitor", "3 visitors".
std::string counted(size_t count, const std::string& noun) {
    // Only a count of 1 takes the singular, so zero reads "0 snapshots". The noun must form its
    // plural with a plain "s".
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

int countOf(const ScreeningRecord& record, ScreeningVerdict verdict) {
    return static_cast<int>(
        std::count_if(record.outcomes.begin(), record.outcomes.end(),
                      [verdict](const ScreeningOutcome& o) { return o.verdict == verdict; }));
}

}  // namespace

void printClosingLine(const ScreeningRecord& record, const RunFacts& facts, Console& console) {
    std::string text = counted(record.outcomes.size(), "screening") + " (" +
                       std::to_string(countOf(record, ScreeningVerdict::Normal)) + " normal, " +
                       std::to_string(countOf(record, ScreeningVerdict::Elevated)) + " elevated, " +
                       std::to_string(countOf(record, ScreeningVerdict::Low)) + " low, " +
                       std::to_string(countOf(record, ScreeningVerdict::Retry)) + " retry), ";
    // When corrections could not be watched, the line says so instead of printing a count that
    // would read as "none happened".
    text += facts.correctionsObserved ? counted(record.corrections.size(), "correction") + ", "
                                      : "corrections not observable, ";
    text += counted(record.snapshotsWritten, "snapshot") + " written";
    if (record.distanceErrors > 0)
        text += ", " + counted(record.distanceErrors, "distance sensor failure");
    console.line("summary", "done", text);
}

// Mode "w" empties an existing file at once, so an earlier summary at this path is gone even if
// the run ends before write.
SummaryFile::SummaryFile(const std::string& path)
    : m_path(path), m_file(std::fopen(path.c_str(), "w")) {
    if (!m_file) throw failure();
}

// Closes the file only if write never took it over; write leaves m_file null.
SummaryFile::~SummaryFile() {
    if (m_file) std::fclose(m_file);
}

AppError SummaryFile::failure() const {
    return runtimeError("cannot write the summary '" + m_path + "': " + std::strerror(errno));
}

void SummaryFile::write(const ScreeningRecord& record, const RunFacts& facts) {
    nlohmann::json screenings = nlohmann::json::array(), corrections = nlohmann::json::array();
    for (const ScreeningOutcome& o : record.outcomes) screenings.push_back(toJson(o));
    for (const Correction& c : record.corrections) corrections.push_back(toJson(c));
    // Stores each verdict's mark colour as an [r, g, b] array under its verdict key, taken from
    // SnapshotWriter so that the summary and the pictures agree.
    nlohmann::json markColours = nlohmann::json::object();
    for (ScreeningVerdict v : {ScreeningVerdict::Normal, ScreeningVerdict::Elevated,
                               ScreeningVerdict::Low, ScreeningVerdict::Retry}) {
        const unsigned char* rgb = SnapshotWriter::markRgb(v);
        markColours[verdictKey(v)] = {rgb[0], rgb[1], rgb[2]};
    }
    const nlohmann::json summary = {
        {"unitMode", facts.unitMode},
        {"temperatureUnit", temperatureUnit(facts.unitMode)},
        {"distanceUnit", distanceUnit(facts.unitMode)},
        {"nearMm", facts.nearMm},
        {"farMm", facts.farMm},
        {"scripted", facts.scripted},
        {"scenario", facts.scenario},
        {"scriptedVisitors", facts.scriptedVisitors},
        {"elevatedVisitor", facts.elevatedVisitor},
        {"screenings", screenings},
        {"elevated", countOf(record, ScreeningVerdict::Elevated)},
        {"correctionsObserved", facts.correctionsObserved},
        {"corrections", corrections},
        {"distanceErrors", record.distanceErrors},
        {"snapshotsWritten", record.snapshotsWritten},
        {"snapshot",
         {{"width", record.snapshotWidth},
          {"height", record.snapshotHeight},
          {"gridScale", record.gridScale},
          {"markColours", markColours}}},
    };
    const std::string text = summary.dump(2) + '\n';
    // fwrite may only fill the stdio buffer; the flush makes a failure to hand the data to the
    // system show up here.
    const bool written =
        std::fwrite(text.data(), 1, text.size(), m_file) == text.size() && std::fflush(m_file) == 0;
    // fclose below may overwrite errno, so the write's error is kept first.
    const int writeErrno = errno;
    std::FILE* file = m_file;
    // Cleared before the close because the stream is unusable after fclose even when that fails;
    // otherwise the destructor would close it again once failure is thrown.
    m_file = nullptr;
    const bool closed = std::fclose(file) == 0;
    // The earlier error wins; if only the close failed, errno is still the one fclose set.
    if (!written) errno = writeErrno;
    if (!written || !closed) throw failure();
}

}  // namespace screen
