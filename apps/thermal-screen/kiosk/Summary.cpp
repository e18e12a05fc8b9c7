/*
 * Reports a finished run twice: as one console line and as a JSON document. Both take their totals
 * from the counters of the run's history, while the JSON also lists the outcomes and corrections
 * that the history still holds. The file is opened, checked and emptied when its object is
 * constructed, then filled and closed by a single write at the end. Error messages are built from
 * errno, so the code between a failed call and its report must preserve it.
 */
#include "kiosk/Summary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "app/Units.h"
#include "kiosk/Snapshot.h"

namespace screen {

namespace {

// Two decimals, as measured; null when there is none.
nlohmann::json hundredths(const std::optional<double>& c) {
    // Null keeps a missing figure apart from a real 0. Otherwise 36.397 becomes 3639.7, then 3640,
    // then 36.4.
    if (!c) return nullptr;
    return std::round(*c * 100.0) / 100.0;
}

// Temperatures stay in Celsius and distances in millimetres whatever the unit mode is. The site
// list starts as an array so that no sites give [] and not null, whereas a missing face does give
// null.
nlohmann::json toJson(const ScreeningOutcome& o) {
    nlohmann::json sites = nlohmann::json::array();
    for (const GridPoint& p : o.sites) sites.push_back({{"x", p.x}, {"y", p.y}});
    nlohmann::json face = nullptr;
    if (o.face)
        face = {{"x", o.face->x},
                {"y", o.face->y},
                {"width", o.face->width},
                {"height", o.face->height}};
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
    // Only for nouns whose plural adds an s; 0 takes the plural, as in "0 snapshots".
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string countOf(const RunHistory& history, ScreeningVerdict verdict) {
    return std::to_string(history.count(verdict));
}

}  // namespace

void printClosingLine(const RunHistory& history, const RunFacts& facts, Console& console) {
    std::string text = counted(history.screenings, "screening") + " (" +
                       countOf(history, ScreeningVerdict::Normal) + " normal, " +
                       countOf(history, ScreeningVerdict::Elevated) + " elevated, " +
                       countOf(history, ScreeningVerdict::Low) + " low, " +
                       countOf(history, ScreeningVerdict::Retry) + " retry), ";
    // When corrections could not be watched, a count of 0 would read as if none had happened, so
    // the line says so instead.
    text += facts.correctionsObserved ? counted(history.correctionCount, "correction") + ", "
                                      : "corrections not observable, ";
    text += counted(history.snapshotsWritten, "snapshot") + " written";
    if (history.distanceErrors > 0)
        text += ", " + counted(history.distanceErrors, "distance sensor failure");
    console.line("summary", "done", text);
}

// m_path is declared before m_file and so is set first; openFile needs it for its messages.
SummaryFile::SummaryFile(const std::string& path) : m_path(path), m_file(openFile(path)) {}

// Non-blocking, so that a FIFO without a reader does not hold up the start;
// a FIFO or a socket is refused (the summary would wait for a reader at the
// end of the run). Files and devices are written with blocking writes.
std::FILE* SummaryFile::openFile(const std::string& path) const {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
    // ENXIO is what a FIFO without a reader gives; it passes on to the refusal below, whose
    // wording fits better than the system's.
    if (fd < 0 && errno != ENXIO) throw failure();
    struct stat info {};
    // The order matters: info is filled only once the open and fstat have succeeded. A FIFO that
    // has a reader opens normally and is caught by its type.
    if (fd < 0 || fstat(fd, &info) != 0 || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
        if (fd >= 0) close(fd);
        throw runtimeError("cannot write the summary '" + m_path +
                           "': not a regular file or device");
    }
    std::FILE* file = nullptr;
    // Clears only O_NONBLOCK and keeps the other flags. If either step fails, file stays null and
    // the descriptor is still ours to close; after fdopen it belongs to the stream.
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) file = fdopen(fd, "w");
    if (!file) {
        // close may overwrite errno, which failure() is about to read.
        const int openErrno = errno;
        close(fd);
        errno = openErrno;
        throw failure();
    }
    return file;
}

SummaryFile::~SummaryFile() {
    // Still open only if the run ended before the summary was written; the file then stays empty.
    if (m_file) std::fclose(m_file);
}

AppError SummaryFile::failure() const {
    return runtimeError("cannot write the summary '" + m_path + "': " + std::strerror(errno));
}

// Can be called once, as it gives up m_file. After 300 screenings the list holds the last 256 and
// screeningCount says 300.
void SummaryFile::write(const RunHistory& history, const RunFacts& facts) {
    nlohmann::json screenings = nlohmann::json::array(), corrections = nlohmann::json::array();
    for (const ScreeningOutcome& o : history.outcomes) screenings.push_back(toJson(o));
    for (const Correction& c : history.corrections) corrections.push_back(toJson(c));
    nlohmann::json markColours = nlohmann::json::object();
    // A verdict missing from this list would have no entry in markColours.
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
        {"screeningCount", history.screenings},
        {"elevated", history.count(ScreeningVerdict::Elevated)},
        {"correctionsObserved", facts.correctionsObserved},
        {"corrections", corrections},
        {"correctionCount", history.correctionCount},
        {"distanceErrors", history.distanceErrors},
        {"snapshotsWritten", history.snapshotsWritten},
        {"snapshot",
         {{"width", history.snapshotWidth},
          {"height", history.snapshotHeight},
          {"gridScale", history.gridScale},
          {"markColours", markColours}}},
    };
    const std::string text = summary.dump(2) + '\n';
    const bool written =
        std::fwrite(text.data(), 1, text.size(), m_file) == text.size() && std::fflush(m_file) == 0;
    // Saved because fclose may change errno; it is put back below, so that a failed write is
    // reported by its own cause and not by that of the close.
    const int writeErrno = errno;
    std::FILE* file = m_file;
    // fclose releases the stream even when it fails, so the member is cleared first and the
    // destructor cannot close it a second time.
    m_file = nullptr;
    const bool closed = std::fclose(file) == 0;
    if (!written) errno = writeErrno;
    if (!written || !closed) throw failure();
}

}  // namespace screen
