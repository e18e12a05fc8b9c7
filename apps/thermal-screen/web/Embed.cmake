# cmake -DINPUT=<file> -DOUTPUT=<KioskPage.cpp> -P Embed.cmake
# Writes kioskPage() returning the bytes of INPUT.
file(READ "${INPUT}" bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from web/kiosk.html by web/Embed.cmake.
#include \"KioskPage.h\"

namespace screen {

namespace {
const unsigned char kPage[] = {
${bytes}};
}  // namespace

std::string_view kioskPage() { return {reinterpret_cast<const char*>(kPage), sizeof kPage}; }

}  // namespace screen
")
