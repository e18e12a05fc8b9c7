// KioskPage: the kiosk screen's page, web/kiosk.html compiled into the
// program (a kiosk is offline: the page needs no other file).
#ifndef THERMAL_SCREEN_KIOSKPAGE_H
#define THERMAL_SCREEN_KIOSKPAGE_H

#include <string_view>

namespace screen {

std::string_view kioskPage();

}  // namespace screen

#endif
