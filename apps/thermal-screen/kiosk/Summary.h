// Summary: the closing line of a run and the JSON summary (--summary).
#ifndef THERMAL_SCREEN_SUMMARY_H
#define THERMAL_SCREEN_SUMMARY_H

#include <cstdio>
#include <string>

#include "app/AppError.h"
#include "app/Console.h"
#include "kiosk/RunHistory.h"

namespace screen {

struct RunFacts {
    int unitMode = 0;
    double nearMm = 0.0;  // the distance window
    double farMm = 0.0;
    bool scripted = false;  // a scenario was played
    std::string scenario;   // its file; empty: the scripted visitors
    int scriptedVisitors = 0;
    int elevatedVisitor = 0;           // in the scripted visitors
    bool correctionsObserved = false;  // the camera's corrections could be watched
};

void printClosingLine(const RunHistory& history, const RunFacts& facts, Console& console);

// The JSON summary's file, opened for writing before the screening starts so
// that a path that cannot be written ends the run before it begins.
class SummaryFile {
public:
    // Throws AppError when the file cannot be opened for writing, at once,
    // or is a FIFO or a socket.
    explicit SummaryFile(const std::string& path);
    ~SummaryFile();
    SummaryFile(const SummaryFile&) = delete;
    SummaryFile& operator=(const SummaryFile&) = delete;

    // Writes the summary and closes the file; throws AppError when the write
    // or the close fails (a full disk shows only there).
    void write(const RunHistory& history, const RunFacts& facts);

private:
    std::FILE* openFile(const std::string& path) const;
    AppError failure() const;

    std::string m_path;
    std::FILE* m_file;
};

}  // namespace screen

#endif
