// Any text as a world scenario: parsing must neither crash nor accept what
// does not fit. A refused text gives one line naming its line, with no
// control character of the text in it; an accepted one holds only
// temperatures within 0..60 degrees, a reference inside the grid, objects on
// it, at most kMaxAtOnce visitors in view, emissivities in (0, 1], finite
// effects, and a world that shows its people nearest first at any time, the
// nearest of them in front, and a sensor that reports no more than there is.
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
        for (const char c : error)
            require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "no control in a refusal");
        require(error.size() < 1024, "a refusal is short");
        return 0;
    }
    for (const world::Scenario::Visitor& v : scenario->visitors()) {
        require(inRange(v.canthusC) && inRange(v.foreheadC), "site temperatures in 0..60");
        require(v.arrivalS >= 0 && std::isfinite(v.arrivalS), "arrival time");
        require(std::isfinite(v.leavesS()) && std::isfinite(v.heightMm), "a visitor's times and height");
        require(v.emissivity > 0 && v.emissivity <= 1, "skin emissivity");
        require(std::abs(v.warmingPerMin) <= 5 && std::isfinite(v.column), "warming and column");
    }
    require(scenario->visitors().size() <= world::Scenario::kMaxVisitors, "visitors bounded");
    for (const world::Scenario::Object& o : scenario->objects()) {
        require(inRange(o.shape.tempC) && o.shape.emissivity > 0 && o.shape.emissivity <= 1,
                "an object's temperature and emissivity");
        require(o.shape.x >= 0 && o.shape.x < world::kGridWidth && o.shape.y >= 0 &&
                    o.shape.y < world::kGridHeight && o.shape.w >= 1 && o.shape.h >= 1,
                "an object on the grid");
    }
    const world::CameraEffects& camera = scenario->camera();
    require(camera.noiseC >= 0 && camera.noiseC <= 2 && camera.blurPx >= 0 && camera.blurPx <= 5,
            "camera effects in range");
    require(scenario->sensor().dropout >= 0 && scenario->sensor().dropout <= 1, "dropout share");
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
        require(!state.present || !state.people.empty(), "the sensor sees only who is there");
        require(state.people.size() <= world::Scenario::kMaxAtOnce, "visitors at once bounded");
        require(state.front == (state.people.empty() ? 0 : state.people.front().visitor),
                "the nearest in front");
        if (state.reference) require(inRange(state.reference->tempC), "reference in 0..60 always");
    }
    return 0;
}
