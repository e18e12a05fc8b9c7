// Figures of the screening:
//  1. its work per frame at 160 x 120, one core: finding the people, the face
//     and its inner canthi, the validity state, the reference source and the
//     decision, on a drawn scene with a person in front (a reading decided
//     every 16 frames) and on real stills resampled to the camera's grid:
//     median and 99th percentile, and the share of the 40 ms frame interval;
//  2. the same through libThermalScreening.so's C interface, as a host
//     calls it (the map copied in, each outcome written out);
//  3. the default operating point on a cohort five times the published one,
//     drawn from its figures and screened frame by frame: sensitivity,
//     specificity and the share left unscreened;
//  4. the hand-overs of a queue (HandOvers.h): how long a verdict stays
//     shown after its visitor left the front, at worst;
//  5. thermal-screen on the simulation at 25 frames/s with the screening on,
//     without --serve: its CPU over the run, as a share of one core.
//
//   build/bench/screening/screening_bench [seconds of the run, default 20]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CohortPlay.h"
#include "DrawnScene.h"
#include "FaceFinder.h"
#include "HandOvers.h"
#include "Screening.h"
#include "StillMaps.h"
#include "ThermalScreening.h"

namespace {

using namespace screen;
using Clock = std::chrono::steady_clock;
constexpr double kFrameIntervalMs = 40.0;

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * (values.size() - 1))];
}

void report(const char* what, const std::vector<double>& ms) {
    const double median = percentile(ms, 0.5), p99 = percentile(ms, 0.99);
    std::printf("%-44s median %.3f ms  p99 %.3f ms  (%.1f %% of the 40 ms frame interval)\n", what,
                median, p99, 100.0 * median / kFrameIntervalMs);
}

template <class Work>
std::vector<double> timed(int runs, Work work) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work(i);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return ms;
}

void screeningPerFrame() {
    ScreeningSettings settings;
    settings.reference = ReferenceSource{DrawnScene::kReferenceX, DrawnScene::kReferenceY, 35.0};
    settings.warmUpS = 0.0;
    Screening screening(settings);
    DrawnScene scene;
    scene.faces = {{35.6}};
    std::vector<TemperatureMap> frames;
    for (unsigned seed = 1; seed <= 16; ++seed) {
        scene.noiseSeed = seed;
        frames.push_back(scene.draw());
    }
    // Warm: the reference watched, a person in place.
    double t = 0.0;
    for (int i = 0; i < 75; ++i, t += 0.04) screening.onFrame(t, frames[i % 16]);
    const std::vector<double> ms = timed(5000, [&](int i) {
        // A new person every 16 frames: each gets a reading and a verdict.
        if (i % 16 == 0) screening.onDistance(t, std::nullopt);
        screening.onDistance(t, 500.0);
        screening.onFrame(t, frames[i % 16]);
        screening.takeOutcomes();
        t += 0.04;
    });
    report("screening, drawn person in front", ms);
}

void cInterfacePerFrame() {
    ThermalScreeningSettings settings;
    ThermalScreeningDefaultSettings(&settings, sizeof settings);
    settings.hasReference = true;
    settings.referenceX = DrawnScene::kReferenceX;
    settings.referenceY = DrawnScene::kReferenceY;
    settings.warmUpS = 0.0;
    ThermalScreening* screening = nullptr;
    if (ThermalScreeningCreate(&settings, sizeof settings, &screening) != THERMAL_SCREENING_OK)
        return;
    DrawnScene scene;
    scene.faces = {{35.6}};
    std::vector<std::vector<float>> frames;
    for (unsigned seed = 1; seed <= 16; ++seed) {
        scene.noiseSeed = seed;
        frames.push_back(scene.draw().celsius);
    }
    const auto frame = [&](double t, int i) {
        const std::vector<float>& map = frames[i % 16];
        ThermalScreeningFrame(screening, t, map.data(), static_cast<int>(map.size()));
    };
    double t = 0.0;
    for (int i = 0; i < 75; ++i, t += 0.04) frame(t, i);
    ThermalScreeningOutcome outcome;
    const std::vector<double> ms = timed(5000, [&](int i) {
        if (i % 16 == 0) ThermalScreeningDistance(screening, t, THERMAL_SCREENING_NOBODY);
        ThermalScreeningDistance(screening, t, 500.0);
        frame(t, i);
        while (ThermalScreeningTakeOutcome(screening, &outcome, sizeof outcome) ==
               THERMAL_SCREENING_OK) {
        }
        t += 0.04;
    });
    ThermalScreeningDestroy(screening);
    report("the same through the C interface", ms);
}

void findingOnStills() {
    for (const char* file : {"face-closeup.pgm", "lab-five-people.pgm", "crowd.pgm"}) {
        const TemperatureMap map = stillMap(file, 160, 120);
        FaceFinder finder;
        const std::vector<double> ms = timed(2000, [&](int) { finder.find(map); });
        report((std::string("finding, ") + file + " at 160 x 120").c_str(), ms);
    }
}

void cohortAtTheDefault() {
    ScreeningSettings settings;
    settings.reference = ReferenceSource{DrawnScene::kReferenceX, DrawnScene::kReferenceY, 35.0};
    settings.holdS = 0.2;
    const double t = settings.elevatedC - settings.canthiOffsetC;
    const Rates r = playCohort(settings, drawCohort(5, 2027), 0.0);
    std::printf(
        "cohort of 5015 at threshold %.2f (canthi %.2f): sensitivity %.3f  specificity %.3f  "
        "unscreened %.3f  (model: %.3f / %.3f)\n",
        settings.elevatedC, t, r.sensitivity, r.specificity, r.unscreened, cohort::sensitivityAt(t),
        cohort::specificityAt(t));
}

void handOverClearing() {
    ScreeningSettings settings;
    settings.reference = ReferenceSource{DrawnScene::kReferenceX, DrawnScene::kReferenceY, 35.0};
    double worst = 0.0;
    int faults = 0;
    const std::vector<HandOver> cases = handOvers();
    for (const HandOver& h : cases) {
        const QueueResult result = VisitorQueue::play(settings, h.scene);
        worst = std::max(worst, result.worstClearS);
        faults += static_cast<int>(result.faults.size());
    }
    std::printf(
        "hand-overs: %zu cases, a verdict cleared at most %.3f s after its visitor left "
        "(frames every %.2f s); %d wrong verdicts\n",
        cases.size(), worst, VisitorQueue::kFrameS, faults);
}

double cpuSeconds(const rusage& usage) {
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// thermal-screen as a child: its own and its threads' CPU over the run.
void applicationCpu(int seconds) {
    const std::string folder = "/tmp/screening-bench-" + std::to_string(getpid());
    const std::string duration = std::to_string(seconds);
    std::fflush(stdout);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stdout)) _exit(126);
        execl(THERMAL_SCREEN_BINARY, THERMAL_SCREEN_BINARY, "--visitors", "99", "--duration",
              duration.c_str(), "--snapshots", folder.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    std::system(("rm -rf " + folder).c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("thermal-screen failed (status %d)\n", status);
        return;
    }
    std::printf(
        "thermal-screen, 25 frames/s, screening on, no --serve: %.2f s CPU in %.1f s, "
        "%.1f %% of one core (start-up included)\n",
        cpuSeconds(usage), wall, 100.0 * cpuSeconds(usage) / wall);
}

}  // namespace

int main(int argc, char** argv) {
    screeningPerFrame();
    cInterfacePerFrame();
    findingOnStills();
    cohortAtTheDefault();
    handOverClearing();
    applicationCpu(argc > 1 ? std::atoi(argv[1]) : 20);
    return 0;
}
