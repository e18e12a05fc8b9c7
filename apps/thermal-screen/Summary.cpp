#include "Summary.h"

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

SummaryFile::SummaryFile(const std::string& path)
    : m_path(path), m_file(std::fopen(path.c_str(), "w")) {
    if (!m_file) throw failure();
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
