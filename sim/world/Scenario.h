// Scenario: a scripted stretch of the simulated world (visitors walking up to
// the accessory, a reference source, the camera's drift, real stills, devices
// unplugged and plugged back) and its state as a pure function of the time
// since the scenario's epoch. The camera stand-in and the module emulator
// evaluate the same scenario on the same clock, so both see the same visitor
// at the same moment without talking to each other.
//
// Text format, one item a line, '#' starts a comment, numbers are plain
// decimals (no exponent, no hex), times in seconds since the epoch, distances
// in millimetres, temperatures in degrees Celsius (0..60):
//   visitor at=T [canthus=C] [forehead=C] [skin=C] [glasses=yes|no] [x=COL]
//           [from=MM] [to=MM] [speed=MM_PER_S] [stand=S]
//   reference temp=C x=COL y=ROW
//   drift at=T rate=C_PER_MIN
//   still FILE at=T [until=T]
//   unplug camera|module at=T
//   plug camera|module at=T
// visitor: appears at T at distance `from` (default 1500), walks toward the
// accessory at `speed` (default 500; 0: appears at `to`) down to `to`
// (default 600), stands there `stand` seconds (default 3) and is gone.
// `canthus` is the inner canthi's temperature (default 35.59, the afebrile
// mean), `forehead` the forehead centre's (default canthus - 1.25); `skin` is
// the older name of `forehead`. With only one of them given the other follows
// by that difference. `glasses=yes`: cold lenses cover the canthi. `x`: the
// face's column at 550 mm (default the grid's centre, 79.5). Visitors whose
// times overlap are all in view; the nearest one is the one the proximity
// sensor reports.
// reference: a blackbody, a small uniform patch centred on column COL and row
// ROW of the 160 x 120 grid, at true temperature C, always in view.
// drift: from T on every temperature the camera reads is off by
// rate x minutes since T (several drifts add up).
// still: from `at` until `until` (default: the end) the camera sees the
// real temperature map in FILE (16-bit PGM in 1/100 K, see Still.h; a
// relative name is taken from the scenario file's folder) instead of the
// drawn scene; the reference and the drift still apply.
// Devices start plugged in.
#ifndef SIM_WORLD_SCENARIO_H
#define SIM_WORLD_SCENARIO_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Still.h"
#include "ThermalSDK.h"

namespace world {

enum class Device { Camera = 0, Module = 1 };

// The camera's measurement grid, which stills are resampled to and which a
// reference source must lie in.
constexpr int kGridWidth = THERMAL_GRID_WIDTH;
constexpr int kGridHeight = THERMAL_GRID_HEIGHT;

// One visitor in view at one moment.
struct PersonInView {
    int distanceMm = 0;
    int canthusMilli = 0;   // inner canthi, thousandths of a degree
    int foreheadMilli = 0;  // forehead centre
    bool glasses = false;
    double column = 0;  // face column at 550 mm

    bool operator==(const PersonInView& other) const;
};

// The reference source: true temperature and centre on the grid.
struct ReferenceSource {
    double tempC = 0;
    int x = 0;
    int y = 0;

    bool operator==(const ReferenceSource& other) const {
        return tempC == other.tempC && x == other.x && y == other.y;
    }
};

// What the world looks like at one moment.
struct WorldState {
    bool present = false;
    int distanceMm = 0;                  // nearest visitor's distance (0 when nobody)
    int skinMilli = 0;                   // that visitor's forehead, thousandths of a degree
    std::vector<PersonInView> people;    // every visitor in view, nearest first
    double driftC = 0;                   // what every camera reading is off by
    std::shared_ptr<const Still> still;  // the real scene shown now (160 x 120), or null
    std::optional<ReferenceSource> reference;
    bool unplugged[2] = {false, false};  // indexed by Device

    bool isUnplugged(Device device) const { return unplugged[static_cast<int>(device)]; }
    // Same people, drift, still and reference (what the camera draws).
    bool sameScene(const WorldState& other) const;
};

class Scenario {
public:
    static constexpr double kAfebrileCanthusC = 35.59;
    static constexpr double kCanthusOverForeheadC = 1.25;
    static constexpr double kCentreColumn = (kGridWidth - 1) / 2.0;
    static constexpr double kMinTempC = 0;
    static constexpr double kMaxTempC = 60;
    // A scenario file is read whole; a larger one is refused.
    static constexpr size_t kMaxBytes = 1u << 20;

    struct Visitor {
        double arrivalS = 0;
        double canthusC = kAfebrileCanthusC;
        double foreheadC = kAfebrileCanthusC - kCanthusOverForeheadC;
        bool glasses = false;
        double column = kCentreColumn;
        double fromMm = 1500;
        double toMm = 600;
        double speedMmPerS = 500;
        double standS = 3;

        // Distance at t, or a negative value when not in view.
        double distanceAt(double t) const;
        double leavesS() const;
    };
    struct PlugEvent {
        double atS = 0;
        Device device = Device::Module;
        bool unplugged = false;
    };
    struct Drift {
        double atS = 0;
        double ratePerMin = 0;
    };
    struct StillShot {
        double atS = 0;
        double untilS = 0;                   // infinity: to the end
        std::shared_ptr<const Still> still;  // resampled to the grid
    };

    // Parses the text; on an error returns nothing and sets error to one
    // line "line N: key K: reason" (or "line N: reason" where no key is at
    // fault). Relative still names are taken from baseDir (empty: the
    // working folder).
    static std::optional<Scenario> parse(const std::string& text, std::string& error,
                                         const std::string& baseDir = {});
    // Reads (a regular file of at most kMaxBytes, never blocking) and parses
    // a file; an unreadable file is an error too.
    static std::optional<Scenario> load(const std::string& path, std::string& error);

    // The world at t seconds after the epoch (negative: before it began).
    WorldState at(double t) const;
    // The last moment anything happens: the last visitor gone, the last
    // plug event, the last still's start or end, the last drift's start.
    double endS() const;

    const std::vector<Visitor>& visitors() const { return m_visitors; }
    const std::vector<PlugEvent>& plugEvents() const { return m_plugEvents; }
    const std::optional<ReferenceSource>& reference() const { return m_reference; }
    const std::vector<Drift>& drifts() const { return m_drifts; }
    const std::vector<StillShot>& stills() const { return m_stills; }

private:
    std::vector<Visitor> m_visitors;
    std::vector<PlugEvent> m_plugEvents;  // in time order
    std::optional<ReferenceSource> m_reference;
    std::vector<Drift> m_drifts;
    std::vector<StillShot> m_stills;
};

}  // namespace world

#endif
