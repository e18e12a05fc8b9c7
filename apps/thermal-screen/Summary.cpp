#include "Summary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "Snapshot.h"
#include "Units.h"

namespace screen {

namespace {

nlohmann::json toJson(const Reading& r) {
    return {
        {"number", r.number},
        {"visitor", r.visitor},
        {"distance", r.distance},
        {"temperature", r.temperature},
        {"bodyTemperature", r.bodyTemperature},
        {"level", r.level},
        {"verdict", verdictText(verdictOf(r.level))},
        {"rect",
         {{"x", r.rect.x}, {"y", r.rect.y}, {"width", r.rect.width}, {"height", r.rect.height}}},
        {"measuredPixel", {{"x", r.markX}, {"y", r.markY}}},
        {"snapshot", r.snapshot},
        {"time", r.timeS},
    };
}

nlohmann::json toJson(const Correction& c) {
    return {{"time", c.timeS}, {"personPresent", c.personPresent}, {"inRange", c.inRange}};
}

// "1 visitor", "3 visitors".
std::string counted(size_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

int feverCount(const ScreeningRecord& record) {
    return static_cast<int>(std::count_if(record.readings.begin(), record.readings.end(),
                                          [](const Reading& r) { return r.level == 1; }));
}

void printClosingLine(const ScreeningRecord& record, const RunFacts& facts, Console& console) {
    std::string text = counted(record.readings.size(), "visitor") + " measured, " +
                       std::to_string(feverCount(record)) + " with fever, ";
    text += facts.correctionsObserved ? counted(record.corrections.size(), "correction") + ", "
                                      : "corrections not observable, ";
    text += counted(record.snapshotsWritten, "snapshot") + " written";
    if (record.distanceErrors > 0)
        text += ", " + counted(record.distanceErrors, "distance sensor failure");
    console.line("summary", "done", text);
}

SummaryFile::SummaryFile(const std::string& path) : m_path(path), m_file(openFile(path)) {}

// Non-blocking, so that a FIFO without a reader does not hold up the start;
// a FIFO or a socket is refused (the summary would wait for a reader at the
// end of the run). Files and devices are written with blocking writes.
std::FILE* SummaryFile::openFile(const std::string& path) const {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0 && errno != ENXIO) throw failure();
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
        if (fd >= 0) close(fd);
        throw runtimeError("cannot write the summary '" + m_path +
                           "': not a regular file or device");
    }
    std::FILE* file = nullptr;
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) file = fdopen(fd, "w");
    if (!file) {
        const int openErrno = errno;
        close(fd);
        errno = openErrno;
        throw failure();
    }
    return file;
}

SummaryFile::~SummaryFile() {
    if (m_file) std::fclose(m_file);
}

AppError SummaryFile::failure() const {
    return runtimeError("cannot write the summary '" + m_path + "': " + std::strerror(errno));
}

void SummaryFile::write(const ScreeningRecord& record, const RunFacts& facts) {
    nlohmann::json readings = nlohmann::json::array(), corrections = nlohmann::json::array();
    for (const Reading& r : record.readings) readings.push_back(toJson(r));
    for (const Correction& c : record.corrections) corrections.push_back(toJson(c));
    const auto& rgb = SnapshotWriter::kRectRgb;
    const nlohmann::json summary = {
        {"unitMode", facts.unitMode},
        {"temperatureUnit", temperatureUnit(facts.unitMode)},
        {"distanceUnit", distanceUnit(facts.unitMode)},
        {"rangeMm", facts.rangeMm},
        {"scripted", facts.scripted},
        {"scriptedVisitors", facts.scriptedVisitors},
        {"feverVisitor", facts.feverVisitor},
        {"readings", readings},
        {"fevers", feverCount(record)},
        {"correctionsObserved", facts.correctionsObserved},
        {"corrections", corrections},
        {"distanceErrors", record.distanceErrors},
        {"snapshotsWritten", record.snapshotsWritten},
        {"snapshot",
         {{"width", record.snapshotWidth},
          {"height", record.snapshotHeight},
          {"gridScale", record.gridScale},
          {"rectColour", {rgb[0], rgb[1], rgb[2]}}}},
    };
    const std::string text = summary.dump(2) + '\n';
    const bool written =
        std::fwrite(text.data(), 1, text.size(), m_file) == text.size() && std::fflush(m_file) == 0;
    const int writeErrno = errno;
    std::FILE* file = m_file;
    m_file = nullptr;
    const bool closed = std::fclose(file) == 0;
    if (!written) errno = writeErrno;
    if (!written || !closed) throw failure();
}

}  // namespace screen
