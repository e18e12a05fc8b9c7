# What `cmake --install` puts in place: the SDK (library with SONAME, header,
# pkg-config file thermal-sdk, CMake package ThermalSDK), the screening
# library (libThermalScreening.so with its SONAME, ThermalScreening.h and
# its C++ face beside ThermalSDK.h, pkg-config file thermal-screening,
# target ThermalSDK::ThermalScreening of the same CMake package), the simulation for
# development without hardware (libmagsim.so with its headers, pkg-config file
# thermal-sim, the module emulator), and the reference application.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS Thermal thermal_api EXPORT ThermalSDKTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS ThermalScreening EXPORT ThermalSDKTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS magsim mag_api EXPORT ThermalSDKTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES sim/magsim.h ${MAG_API_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/thermal-sim)
install(TARGETS tcm-emulator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET thermal-screen)
  install(TARGETS thermal-screen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET thermal-fleet-collect)
  install(TARGETS thermal-fleet-collect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(THERMAL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ThermalSDK)
install(EXPORT ThermalSDKTargets NAMESPACE ThermalSDK:: DESTINATION ${THERMAL_CMAKE_DIR})
configure_package_config_file(cmake/ThermalSDKConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/ThermalSDKConfig.cmake INSTALL_DESTINATION ${THERMAL_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ThermalSDKConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ThermalSDKConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/ThermalSDKConfigVersion.cmake
  DESTINATION ${THERMAL_CMAKE_DIR})

# The .pc files find the prefix relative to their own folder, so that an
# install tree works wherever it is unpacked.
file(RELATIVE_PATH THERMAL_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
foreach(pc thermal-sdk thermal-screening thermal-sim)
  configure_file(cmake/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# The accessory's device files: the udev rule (installed with
# -DTHERMAL_INSTALL_UDEV=ON, and always in the Debian package) and the example
# unit of a kiosk service, both naming the device group.
set(THERMAL_DEVICE_GROUP dialout CACHE STRING "Group the udev rule gives the module's port to")
configure_file(packaging/udev/70-thermal-module.rules.in
               ${CMAKE_CURRENT_BINARY_DIR}/packaging/70-thermal-module.rules @ONLY)
configure_file(packaging/systemd/thermal-screen.service.in
               ${CMAKE_CURRENT_BINARY_DIR}/packaging/thermal-screen.service @ONLY)
if(THERMAL_INSTALL_UDEV)
  set(udev_exclusion "")
else()
  set(udev_exclusion EXCLUDE_FROM_ALL)
endif()
# udev reads lib/udev/rules.d under /usr (or /), never a multiarch folder.
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/70-thermal-module.rules
  DESTINATION lib/udev/rules.d COMPONENT udev ${udev_exclusion})
set(THERMAL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/thermal-sdk)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/thermal-screen.service
  DESTINATION ${THERMAL_DOC_DIR}/examples)
# What a fleet runs with: alert rules, scrape configuration with file-based
# discovery, dashboard, broker bridge, the collector's unit.
install(DIRECTORY packaging/fleet/ DESTINATION ${THERMAL_DOC_DIR}/examples/fleet)

# The copyright and licences of what is installed, and the example hosts:
# the C hosts (minimal, screening) with their CMake project, the Python kiosk
# with its scenario.
install(FILES packaging/copyright DESTINATION ${THERMAL_DOC_DIR})
install(FILES examples/minimal_host.c examples/screening_host.c examples/CMakeLists.txt
  DESTINATION ${THERMAL_DOC_DIR}/examples)
install(PROGRAMS examples/python/kiosk.py DESTINATION ${THERMAL_DOC_DIR}/examples/python)
install(FILES examples/python/kiosk-scenario.txt DESTINATION ${THERMAL_DOC_DIR}/examples/python)
