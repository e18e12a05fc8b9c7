// FleetCommand: `thermal-screen fleet forget --mqtt URL --kiosk-id ID
// [--mqtt-tls CAFILE] [--mqtt-password-file FILE]` removes a retired kiosk
// from the broker: its retained status, info, health, counts and last
// verdict, and its Home Assistant discovery configs (an empty retained
// message removes a retained one, and Home Assistant drops the entities).
#ifndef THERMAL_SCREEN_FLEET_FLEETCOMMAND_H
#define THERMAL_SCREEN_FLEET_FLEETCOMMAND_H

#include <ostream>
#include <string>
#include <vector>

namespace screen {

// The main thread; blocks until the broker acknowledged every removal, at
// most 10 s. Returns the exit code; throws AppError on bad arguments (2) or
// when the broker cannot be reached or does not acknowledge (1).
int runFleetCommand(const std::vector<std::string>& args, std::ostream& out);

}  // namespace screen

#endif
