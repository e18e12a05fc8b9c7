// Summary: the closing line of a run and the JSON summary (--summary).
#ifndef THERMAL_SCREEN_SUMMARY_H
#define THERMAL_SCREEN_SUMMARY_H

#include <string>

#include "Console.h"
#include "ScreeningRecord.h"

namespace screen {

struct RunFacts {
    int unitMode = 0;
    double rangeMm = 0.0;
    bool scripted = false;  // a scenario was played
    int scriptedVisitors = 0;
    int feverVisitor = 0;
    bool correctionsObserved = false;  // the camera's corrections could be watched
};

int feverCount(const ScreeningRecord& record);

void printClosingLine(const ScreeningRecord& record, const RunFacts& facts, Console& console);

// Throws AppError when the file cannot be written.
void writeSummary(const std::string& path, const ScreeningRecord& record, const RunFacts& facts);

}  // namespace screen

#endif
