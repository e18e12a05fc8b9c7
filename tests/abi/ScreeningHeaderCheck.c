/* The screening library's public header as a C host sees it: it compiles as
 * C11 and its records are filled through it. */
#include "ThermalScreening.h"

/* Called from the C++ test: the default far end of the distance window, or
 * -1 when the defaults were refused. */
double thermal_c_screening_far_mm(void) {
    ThermalScreeningSettings settings;
    if (ThermalScreeningDefaultSettings(&settings, sizeof settings) != THERMAL_SCREENING_OK)
        return -1.0;
    return settings.farMm;
}
