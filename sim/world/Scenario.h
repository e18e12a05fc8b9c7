// Scenario: a scripted stretch of the simulated world (visitors walking up to
// the accessory, objects, a reference source, the camera's drift and its
// imperfections, the proximity sensor's, real stills, devices unplugged and
// plugged back) and its state as a pure function of the time since the
// scenario's epoch. The camera stand-in and the module emulator evaluate the
// same scenario on the same clock, so both see the same visitor at the same
// moment without talking to each other. Noise is seeded: a scenario gives the
// same world at the same moment every time.
//
// Text format, one item a line, '#' starts a comment, numbers are plain
// decimals (no exponent, no hex), times in seconds since the epoch, distances
// in millimetres, temperatures in degrees Celsius (0..60); every key's range
// is in the key table of Scenario.cpp (and the README's "Scenario format"):
//   visitor at=T [canthus=C] [forehead=C] [skin=C] [oral=C] [warming=C_PER_MIN]
//           [glasses=yes|no] [mask=yes|no] [hat=yes|no] [fringe=yes|no]
//           [yaw=DEG] [x=COL] [y=ROW | height=MM] [exit=left|right]
//           [from=MM] [to=MM] [speed=MM_PER_S] [stand=S] [emissivity=E]
//   object at=T [until=T] temp=C x=COL y=ROW w=PX h=PX [distance=MM] [emissivity=E]
//   reference temp=C x=COL y=ROW [distance=MM] [emissivity=E]
//   reference at=T [temp=C] [ramp=S] [x=COL] [y=ROW] [distance=MM]
//   camera [noise=C] [blur=PX] [fpn=C] [ffc=C] [seed=N]
//   sensor [noise=MM] [dropout=P] [cone=DEG] [seed=N]
//   drift at=T rate=C_PER_MIN
//   still FILE at=T [until=T]
//   unplug camera|module at=T
//   plug camera|module at=T
// visitor: appears at T at distance `from` (default 1500), walks toward the
// accessory at `speed` (default 500; 0: appears at `to`) down to `to`
// (default 600), stands there `stand` seconds (default 3) and is gone, or
// with `exit` walks out of the frame to that side in 2 s, still at `to`.
// `canthus` is the inner canthi's temperature (default 35.59, the afebrile
// mean), `forehead` the forehead centre's (default canthus - 1.25); `skin` is
// the older name of `forehead`. With only one of them given the other follows
// by that difference. They hold at arrival; `warming` changes every skin
// temperature by that much a minute from then on (a visitor in from the cold
// warms, one in from the sun cools). `oral` is the visitor's own oral
// temperature (default canthus + 1.30, the afebrile difference): not drawn,
// it is the truth a screening is judged against. `glasses=yes`: cold lenses
// cover the canthi; `mask`: a mask over nose and mouth; `hat`: a hat over the
// forehead, `fringe`: hair over it; `yaw`: the head turned by DEG (positive
// to the camera's right), the far canthus hidden beyond 35. `x`: the face's
// column at 550 mm (default the grid's centre, 79.5); `y`: its centre's row
// at 550 mm, or `height`: the visitor's height, which places the head for a
// camera 1600 mm above the floor (a child's face is below the frame, a tall
// visitor's above it); neither: the head's top at row 18 as always.
// `emissivity`: the skin's (default 0.98). Visitors whose times overlap are
// all in view (at most kMaxAtOnce); the nearest one is the one in front.
// object: a warm or cold thing (a cup, a phone, a radiator), a uniform
// rectangle of w x h pixels with its top left at (x, y), shown from `at` until
// `until` (default: the end), at `distance` (default 0: in front of
// everything), emissivity default 0.95.
// reference: a blackbody, a small uniform patch centred on column COL and row
// ROW of the 160 x 120 grid, at true temperature C, at `distance` (default 0:
// in front of everything; a visitor or object nearer covers it), emissivity
// default 0.98, the skin's, so that the SDK's skin correction reads it at C.
// A later `reference at=T` line changes it from T on: a new temperature,
// reached over `ramp` seconds (default 0: at once) from the one set before
// (a failing heater: `temp=23 ramp=300`), a new place or distance.
// camera: its imperfections, all off by default: `noise` the NETD (standard
// deviation of each pixel's noise, new every frame at 25 frames a second),
// `blur` a Gaussian blur of that many pixels, `fpn` the fixed-pattern
// non-uniformity (standard deviation of each pixel's fixed offset), `ffc` the
// offset step each flat-field correction leaves (up to that much, new at
// each); `seed` seeds them all (default 1).
// sensor: the proximity sensor's imperfections, all off by default: `noise`
// the standard deviation of each report's distance (new every 100 ms),
// `dropout` the share of reports that see nobody, `cone` its full opening
// angle (default: it sees every visitor, the nearest reported, even one the
// camera does not); `seed` as for the camera.
// drift: from T on every temperature the camera reads is off by
// rate x minutes since T (several drifts add up).
// still: from `at` until `until` (default: the end) the camera sees the
// real temperature map in FILE (16-bit PGM in 1/100 K, see Still.h; a
// relative name is taken from the scenario file's folder) instead of the
// drawn room and people; objects, the reference and the drift still apply.
// A file named twice is read once.
// Devices start plugged in.
//
// Bounds (each refused with the line that breaks it): kMaxLines lines,
// kMaxVisitors visitors, kMaxAtOnce visitors in view at one moment,
// kMaxObjects objects, kMaxStills different still files of kMaxStillPixels
// pixels in all; every number within its key's range before it is used.
#ifndef SIM_WORLD_SCENARIO_H
#define SIM_WORLD_SCENARIO_H

#include <cmath>
#include <cstdint>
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
    int visitor = 0;  // the visitor's number: 1 for the first visitor line
    int distanceMm = 0;
    int canthusMilli = 0;   // inner canthi, thousandths of a degree
    int foreheadMilli = 0;  // forehead centre
    bool glasses = false;
    bool mask = false;
    bool hat = false;
    bool fringe = false;
    double yawDeg = 0;
    double column = 0;             // face column at 550 mm
    double row = std::nan("");     // face centre's row at 550 mm; NaN: the head's top at row 18
    double emissivity = 0.98;

    bool operator==(const PersonInView& other) const;
};

// A warm or cold thing in view: a uniform rectangle on the grid.
struct ObjectInView {
    double tempC = 0;
    int x = 0, y = 0, w = 1, h = 1;
    int distanceMm = 0;
    double emissivity = 0.95;

    bool operator==(const ObjectInView& other) const;
};

// The reference source: true temperature, centre on the grid, depth.
struct ReferenceSource {
    double tempC = 0;
    int x = 0;
    int y = 0;
    int distanceMm = 0;  // 0: in front of everything
    double emissivity = 0.98;

    bool operator==(const ReferenceSource& other) const;
};

// The camera's imperfections and the frame the noise belongs to.
struct CameraEffects {
    double noiseC = 0;
    double blurPx = 0;
    double fpnC = 0;
    double ffcStepC = 0;
    uint32_t seed = 1;
    int64_t noiseFrame = 0;  // 25 a second; stays 0 without noise

    bool operator==(const CameraEffects& other) const;
};

// The proximity sensor's imperfections.
struct SensorEffects {
    double noiseMm = 0;
    double dropout = 0;
    double coneDeg = 0;  // full angle; 0: no cone, every visitor is seen
    uint32_t seed = 1;
};

// What the world looks like at one moment.
struct WorldState {
    double atS = 0;        // the moment, seconds since the epoch
    bool present = false;  // the proximity sensor sees somebody
    int distanceMm = 0;    // and reports this distance (0 when nobody)
    int skinMilli = 0;     // the nearest visitor's forehead, thousandths of a degree
    int front = 0;         // the nearest visitor's number, 0 when nobody is there
    double frontOralC = 0;                // and that visitor's oral temperature
    std::vector<PersonInView> people;     // every visitor in view, nearest first
    std::vector<ObjectInView> objects;    // in line order
    double driftC = 0;                    // what every camera reading is off by
    std::shared_ptr<const Still> still;   // the real scene shown now (160 x 120), or null
    std::optional<ReferenceSource> reference;
    CameraEffects camera;
    bool unplugged[2] = {false, false};  // indexed by Device

    bool isUnplugged(Device device) const { return unplugged[static_cast<int>(device)]; }
    // Same people, objects, drift, still, reference and camera (what the
    // camera draws).
    bool sameScene(const WorldState& other) const;
    // Same report of the proximity sensor.
    bool sameDistance(const WorldState& other) const {
        return present == other.present && distanceMm == other.distanceMm;
    }
};

class Scenario {
public:
    static constexpr double kAfebrileCanthusC = 35.59;
    static constexpr double kCanthusOverForeheadC = 1.25;
    static constexpr double kOralOverCanthusC = 1.30;
    static constexpr double kCentreColumn = (kGridWidth - 1) / 2.0;
    static constexpr double kCentreRow = (kGridHeight - 1) / 2.0;
    static constexpr double kMinTempC = 0;
    static constexpr double kMaxTempC = 60;
    static constexpr double kSkinEmissivity = 0.98;
    // The camera's height above the floor, and its pixels per millimetre
    // at 550 mm (a face of 150 mm is 40 pixels wide at 500 mm).
    static constexpr double kCameraHeightMm = 1600;
    static constexpr double kPixelsPerMmAt550 = 40.0 * 500.0 / 150.0 / 550.0;
    // A visitor who leaves sideways takes this long to cross the frame.
    static constexpr double kExitS = 2;

    // Bounds of one scenario.
    static constexpr size_t kMaxBytes = 1u << 20;  // a larger file is refused
    static constexpr int kMaxLines = 20000;
    static constexpr int kMaxVisitors = 10000;
    static constexpr int kMaxAtOnce = 32;
    static constexpr int kMaxObjects = 256;
    static constexpr int kMaxStills = 64;
    static constexpr int64_t kMaxStillPixels = int64_t(64) << 20;

    enum class Exit { None, Left, Right };

    struct Visitor {
        int line = 0;
        double arrivalS = 0;
        double canthusC = kAfebrileCanthusC;
        double foreheadC = kAfebrileCanthusC - kCanthusOverForeheadC;
        double oralC = kAfebrileCanthusC + kOralOverCanthusC;
        double warmingPerMin = 0;
        bool glasses = false;
        bool mask = false;
        bool hat = false;
        bool fringe = false;
        double yawDeg = 0;
        double column = kCentreColumn;
        double row = std::nan("");  // at 550 mm; NaN: the head's top at row 18
        double heightMm = 1700;     // for the sensor's cone
        Exit exit = Exit::None;
        double fromMm = 1500;
        double toMm = 600;
        double speedMmPerS = 500;
        double standS = 3;
        double emissivity = kSkinEmissivity;

        // Distance at t, or a negative value when not in view.
        double distanceAt(double t) const;
        // The face's column at 550 mm at t (moves while leaving sideways).
        double columnAt(double t) const;
        double leavesS() const;
    };
    struct Object {
        double atS = 0;
        double untilS = 0;  // infinity: to the end
        ObjectInView shape;
    };
    struct ReferenceChange {
        double atS = 0;
        std::optional<double> tempC;
        double rampS = 0;
        std::optional<int> x, y, distanceMm;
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
    // fault), the scenario's own text in it escaped and cut short. Relative
    // still names are taken from baseDir (empty: the working folder).
    static std::optional<Scenario> parse(const std::string& text, std::string& error,
                                         const std::string& baseDir = {});
    // Reads (a regular file of at most kMaxBytes, once, never blocking) and
    // parses a file; an unreadable file is an error too. readable (if given)
    // says whether the file was read, so that a caller tells a file it
    // cannot read from one that does not parse without opening it again.
    static std::optional<Scenario> load(const std::string& path, std::string& error,
                                        bool* readable = nullptr);

    // The world at t seconds after the epoch (negative: before it began).
    // Costs in proportion to the visitors in view then, not to all of them.
    WorldState at(double t) const;
    // The last moment anything happens: the last visitor or object gone, the
    // last plug event, the last still's start or end, the last drift's or
    // reference change's start.
    double endS() const;

    const std::vector<Visitor>& visitors() const { return m_visitors; }
    const std::vector<Object>& objects() const { return m_objects; }
    const std::vector<PlugEvent>& plugEvents() const { return m_plugEvents; }
    const std::optional<ReferenceSource>& reference() const { return m_reference; }
    const std::vector<ReferenceChange>& referenceChanges() const { return m_referenceChanges; }
    const std::vector<Drift>& drifts() const { return m_drifts; }
    const std::vector<StillShot>& stills() const { return m_stills; }
    const CameraEffects& camera() const { return m_camera; }
    const SensorEffects& sensor() const { return m_sensor; }

private:
    friend class ScenarioBuilder;

    // Between two instants at which somebody arrives or leaves, the same
    // visitors are in view: the timeline keeps, for each such stretch, its
    // start and the visitors of it.
    struct Stretch {
        double fromS = 0;
        size_t first = 0, count = 0;  // into m_inView
    };
    // Builds the timeline; the line of the first visitor beyond kMaxAtOnce.
    std::optional<int> index();
    std::optional<ReferenceSource> referenceAt(double t) const;
    double driftAt(double t) const;
    void sense(double t, WorldState& state) const;

    std::vector<Visitor> m_visitors;
    std::vector<Object> m_objects;
    std::vector<PlugEvent> m_plugEvents;  // in time order
    std::optional<ReferenceSource> m_reference;
    std::vector<ReferenceChange> m_referenceChanges;  // in time order
    std::vector<Drift> m_drifts;                      // in time order
    std::vector<double> m_driftRateSum;  // rates of drifts [0, i), and...
    std::vector<double> m_driftRateAtSum;  // ...their rate x start, for driftAt
    std::vector<StillShot> m_stills;
    CameraEffects m_camera;
    SensorEffects m_sensor;
    std::vector<Stretch> m_stretches;
    std::vector<uint32_t> m_inView;
};

}  // namespace world

#endif
