// Scenario: a scripted stretch of the simulated world (visitors walking up to
// the accessory, devices unplugged and plugged back) and its state as a pure
// function of the time since the scenario's epoch. The camera stand-in and
// the module emulator evaluate the same scenario on the same clock, so both
// see the same visitor at the same moment without talking to each other.
//
// Text format, one item a line, '#' starts a comment, times in seconds since
// the epoch, distances in millimetres, temperatures in degrees Celsius:
//   visitor at=T [skin=C] [from=MM] [to=MM] [speed=MM_PER_S] [stand=S]
//   unplug camera|module at=T
//   plug camera|module at=T
// A visitor appears at T at distance `from` (default 1500), walks toward the
// accessory at `speed` (default 500; 0: appears at `to`) down to `to`
// (default 600), stands there `stand` seconds (default 3) and is gone. When
// visitors overlap the nearest one is seen. Devices start plugged in.
#ifndef SIM_WORLD_SCENARIO_H
#define SIM_WORLD_SCENARIO_H

#include <optional>
#include <string>
#include <vector>

namespace world {

enum class Device { Camera = 0, Module = 1 };

// What the world looks like at one moment.
struct WorldState {
    bool present = false;
    int distanceMm = 0;                  // nearest visitor's distance (0 when nobody)
    int skinMilli = 0;                   // that visitor's skin, thousandths of a degree
    bool unplugged[2] = {false, false};  // indexed by Device

    bool isUnplugged(Device device) const { return unplugged[static_cast<int>(device)]; }
    bool samePerson(const WorldState& other) const;
};

class Scenario {
public:
    struct Visitor {
        double arrivalS = 0;
        double skinC = 36.5;
        double fromMm = 1500;
        double toMm = 600;
        double speedMmPerS = 500;
        double standS = 3;
    };
    struct PlugEvent {
        double atS = 0;
        Device device = Device::Module;
        bool unplugged = false;
    };

    // Parses the text; on an error returns nothing and sets error to
    // "line N: reason".
    static std::optional<Scenario> parse(const std::string& text, std::string& error);
    // Reads and parses a file; an unreadable file is an error too.
    static std::optional<Scenario> load(const std::string& path, std::string& error);

    // The world at t seconds after the epoch (negative: before it began).
    WorldState at(double t) const;

    const std::vector<Visitor>& visitors() const { return m_visitors; }
    const std::vector<PlugEvent>& plugEvents() const { return m_plugEvents; }

private:
    std::vector<Visitor> m_visitors;
    std::vector<PlugEvent> m_plugEvents;  // in time order
};

}  // namespace world

#endif
