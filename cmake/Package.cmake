# The Debian package, thermal-sdk: everything `cmake --install` puts in place
# plus the udev rule, under /usr. Built from a build folder with
#   cpack -G DEB --config <build>/CPackConfig.cmake -B <output folder>
# Its runtime dependencies are read from the binaries by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME thermal-sdk)
set(CPACK_PACKAGE_VENDOR "Thermal SDK project")
set(CPACK_PACKAGE_CONTACT "Thermal SDK maintainers <thermal-sdk@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Host SDK of the body-temperature screening accessory")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "libThermal.so with its C header, pkg-config and CMake files, the reference application "
  "thermal-screen, the fleet's collector thermal-fleet-collect (MQTT to PostgreSQL), the "
  "stand-in camera library and the module emulator for work without the hardware, the udev "
  "rule of the accessory's adapter, example systemd units and the fleet's example files "
  "(alert rules, scrape configuration, dashboard, broker bridge).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# One package of every component, the udev rule's (left out of a plain
# install) among them.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
include(CPack)
