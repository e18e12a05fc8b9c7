// Figures of the simulated world:
//  1. parsing: 400 lines naming one still of 16 MiB, 5000 lines naming one
//     of 1 x 1 pixels (time and the process's peak memory after each), and a
//     MiB of visitors at one moment (refused: time to the refusal);
//  2. evaluating the world at one moment, as the camera and the emulator do
//     every 20 ms: 10000 visitors one after another and 32 in view at once;
//     median and 99th percentile per evaluation.
//
//   build/bench/world/world_bench
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Scenario.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long peakMib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// A still of one value, sparse beyond its header.
std::string writeStill(const std::filesystem::path& folder, const char* name, int w, int h) {
    const std::string path = (folder / name).string();
    {
        std::ofstream out(path, std::ios::binary);
        out << "P5\n" << w << " " << h << "\n65535\n";
    }
    std::filesystem::resize_file(path, std::filesystem::file_size(path) +
                                           static_cast<uintmax_t>(w) * h * 2);
    return path;
}

void parseFigure(const char* what, const std::string& text) {
    const auto start = Clock::now();
    std::string error;
    const bool parsed = world::Scenario::parse(text, error).has_value();
    std::printf("%-46s %8.1f ms  peak %4ld MiB  %s\n", what, msSince(start), peakMib(),
                parsed ? "parsed" : error.c_str());
}

std::string stillLines(const std::string& path, int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += "still " + path + " at=" + std::to_string(i) + "\n";
    return text;
}

void evaluationFigure(const char* what, const world::Scenario& scenario, double fromS,
                      double toS) {
    std::vector<double> us;
    constexpr int kMoments = 20000;
    size_t people = 0;
    for (int i = 0; i < kMoments; ++i) {
        const double t = fromS + (toS - fromS) * i / kMoments;
        const auto start = Clock::now();
        people += scenario.at(t).people.size();
        us.push_back(msSince(start) * 1000);
    }
    std::sort(us.begin(), us.end());
    std::printf("%-46s median %6.2f us  p99 %6.2f us  (%.1f in view on average)\n", what,
                us[us.size() / 2], us[us.size() * 99 / 100], double(people) / kMoments);
}

}  // namespace

int main() {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("world-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    parseFigure("400 lines of one 16 MiB still",
                stillLines(writeStill(folder, "large.pgm", 4096, 2040), 400));
    parseFigure("5000 lines of one 1 x 1 still", stillLines(writeStill(folder, "tiny.pgm", 1, 1), 5000));
    std::string crowd;
    while (crowd.size() + 13 <= world::Scenario::kMaxBytes) crowd += "visitor at=1\n";
    parseFigure("a MiB of visitors at=1", crowd);
    std::filesystem::remove_all(folder);

    std::string inTurn;
    for (int i = 0; i < world::Scenario::kMaxVisitors; ++i)
        inTurn += "visitor at=" + std::to_string(i * 3) + " stand=2\n";
    std::string error;
    const auto turns = world::Scenario::parse(inTurn, error);
    if (turns) evaluationFigure("10000 visitors one after another", *turns, 0, turns->endS());
    std::string together;
    for (int i = 0; i < world::Scenario::kMaxAtOnce; ++i)
        together += "visitor at=1 speed=0 stand=100 to=" + std::to_string(400 + 10 * i) + "\n";
    const auto crowdAtOnce = world::Scenario::parse(together, error);
    if (crowdAtOnce) evaluationFigure("32 visitors in view at once", *crowdAtOnce, 2, 100);
    return 0;
}
