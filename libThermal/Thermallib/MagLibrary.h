#ifndef THERMAL_MAGLIBRARY_H
#define THERMAL_MAGLIBRARY_H

#include "MagApi.h"

// The SDK references the camera library's functions weakly: in a process
// that has not loaded the library they resolve to null instead of stopping
// the process at its first call.

// True when every MAG_* function the SDK uses is there.
bool magLibraryPresent();

// Calls fn, or answers 0 (of fn's result type) when it is missing.
template <class R, class... P, class... A>
R magCall(R (*fn)(P...), A... args) {
    return fn ? fn(args...) : R();
}

#endif
