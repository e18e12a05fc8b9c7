// Any text as a world scenario: parsing must neither crash nor accept what
// does not fit. A refused text gives one line naming its line; an accepted
// one holds only temperatures within 0..60 degrees, a reference inside the
// grid, and a world that shows its people nearest first at any time.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Scenario.h"

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

bool inRange(double celsius) {
    return celsius >= world::Scenario::kMinTempC && celsius <= world::Scenario::kMaxTempC;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    // Relative still names lead nowhere: only the text is read.
    const std::optional<world::Scenario> scenario =
        world::Scenario::parse(text, error, "/nonexistent/");
    if (!scenario) {
        require(error.rfind("line ", 0) == 0, "a refusal names its line");
        require(error.find('\n') == std::string::npos, "a refusal is one line");
        return 0;
    }
    for (const world::Scenario::Visitor& v : scenario->visitors()) {
        require(inRange(v.canthusC) && inRange(v.foreheadC), "site temperatures in 0..60");
        require(v.arrivalS >= 0 && std::isfinite(v.arrivalS), "arrival time");
    }
    if (const auto& reference = scenario->reference()) {
        require(inRange(reference->tempC), "reference temperature in 0..60");
        require(reference->x >= 0 && reference->x < world::kGridWidth && reference->y >= 0 &&
                    reference->y < world::kGridHeight,
                "reference inside the grid");
    }
    const double end = scenario->endS();
    require(end >= 0, "end time");
    for (double t : {0.0, end / 2, end, end + 1}) {
        const world::WorldState state = scenario->at(t);
        for (size_t i = 1; i < state.people.size(); ++i)
            require(state.people[i - 1].distanceMm <= state.people[i].distanceMm,
                    "people nearest first");
        require(state.present == !state.people.empty(), "present when somebody is in view");
    }
    return 0;
}
