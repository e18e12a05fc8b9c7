// PageFiles: the kiosk screen's page, its script and its style, the files
// of web/page/ compiled into the program (a kiosk is offline: the page needs no
// other file, and the script and style are files of their own so that the
// page's content security policy allows no inline code).
#ifndef THERMAL_SCREEN_WEB_PAGEFILES_H
#define THERMAL_SCREEN_WEB_PAGEFILES_H

#include <string_view>

namespace screen {

std::string_view kioskPage();    // web/page/kiosk.html, served at /
std::string_view kioskScript();  // web/page/kiosk.js, at /kiosk.js
std::string_view kioskStyle();   // web/page/kiosk.css, at /kiosk.css

}  // namespace screen

#endif
