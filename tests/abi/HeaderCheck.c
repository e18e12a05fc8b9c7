/* The public header as a C host sees it: it compiles as C11 and the reading
 * record has the layout the SDK writes. */
#include <stddef.h>

#include "ThermalSDK.h"

_Static_assert(sizeof(TemperatureResult) == 40, "TemperatureResult is 40 bytes");
_Static_assert(offsetof(TemperatureResult, posX) == 0, "posX at 0");
_Static_assert(offsetof(TemperatureResult, posY) == 8, "posY at 8");
_Static_assert(offsetof(TemperatureResult, temperature) == 16, "temperature at 16");
_Static_assert(offsetof(TemperatureResult, bodyTemperature) == 24, "bodyTemperature at 24");
_Static_assert(offsetof(TemperatureResult, unitMode) == 32, "unitMode at 32");
_Static_assert(offsetof(TemperatureResult, level) == 36, "level at 36");
_Static_assert(sizeof(bool) == 1, "bool is one byte");

/* Called from the C++ test so that the C view of the record is exercised. */
int thermal_c_read_level(int x, int y) {
    TemperatureResult result;
    ReadTemperatureAtPoint(x, y, &result);
    return result.level;
}
