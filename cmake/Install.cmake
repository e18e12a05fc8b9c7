# What `cmake --install` puts in place: the SDK (library with SONAME, header,
# pkg-config file thermal-sdk, CMake package ThermalSDK), the screening
# library (libThermalScreening.so with its SONAME, ThermalScreening.h and
# its C++ face beside ThermalSDK.h, pkg-config file thermal-screening,
# target ThermalSDK::ThermalScreening of the same CMake package), the simulation for
# development without hardware (libmagsim.so with its headers, pkg-config file
# thermal-sim, the module emulator), the reference application with its man
# page, and the fleet collector when it is built. packaging/debian splits
# the install into Debian's packages.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Two export sets, one per Debian package: the SDK's (libthermal-dev) and the
# simulation's (thermal-sdk-sim). ThermalSDKConfig.cmake includes the
# simulation's when it is installed beside it.
install(TARGETS Thermal thermal_api EXPORT ThermalSDKTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS ThermalScreening EXPORT ThermalSDKTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS magsim mag_api EXPORT ThermalSimTargets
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
foreach(export ThermalSDKTargets ThermalSimTargets)
  install(EXPORT ${export} NAMESPACE ThermalSDK:: DESTINATION ${THERMAL_CMAKE_DIR})
endforeach()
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

# The kiosk service's system files: the udev rule of the accessory's adapter,
# the unit, the sysusers.d file of its user and the configuration file (all
# commented out), installed with -DTHERMAL_INSTALL_SYSTEM_FILES=ON (the Debian
# packages do). udev, systemd and systemd-sysusers read lib/ under /usr (or
# /), never a multiarch folder. The unit and the configuration are also
# installed as examples, for a service set up by hand.
set(THERMAL_DEVICE_GROUP dialout CACHE STRING "Group the udev rule gives the module's port to")
set(THERMAL_SERVICE_USER thermal-screen CACHE STRING "System user of the kiosk service")
set(THERMAL_CONFIG_FILE ${CMAKE_INSTALL_FULL_SYSCONFDIR}/thermal-screen/thermal-screen.conf)
set(THERMAL_STATE_DIR ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/thermal-screen)
foreach(file udev/70-thermal-module.rules systemd/thermal-screen.service
             systemd/thermal-screen.sysusers thermal-screen.conf)
  configure_file(packaging/${file}.in ${CMAKE_CURRENT_BINARY_DIR}/packaging/${file} @ONLY)
endforeach()
set(system_files ${CMAKE_CURRENT_BINARY_DIR}/packaging)
if(THERMAL_INSTALL_SYSTEM_FILES)
  install(FILES ${system_files}/udev/70-thermal-module.rules DESTINATION lib/udev/rules.d)
  install(FILES ${system_files}/systemd/thermal-screen.service DESTINATION lib/systemd/system)
  install(FILES ${system_files}/systemd/thermal-screen.sysusers DESTINATION lib/sysusers.d
          RENAME thermal-screen.conf)
  install(FILES ${system_files}/thermal-screen.conf
          DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/thermal-screen)
endif()
set(THERMAL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/thermal-sdk)
install(FILES ${system_files}/systemd/thermal-screen.service ${system_files}/thermal-screen.conf
  DESTINATION ${THERMAL_DOC_DIR}/examples)
# What a fleet runs with: alert rules, scrape configuration with file-based
# discovery, dashboard, broker bridge, the collector's unit.
install(DIRECTORY packaging/fleet/ DESTINATION ${THERMAL_DOC_DIR}/examples/fleet)

# The copyright and licences of what is installed, and the example hosts:
# the C hosts (minimal, screening) with their CMake project, the Python kiosk
# with its scenario.
install(FILES packaging/debian/copyright LICENSE DESTINATION ${THERMAL_DOC_DIR})
install(FILES examples/minimal_host.c examples/screening_host.c examples/CMakeLists.txt
  DESTINATION ${THERMAL_DOC_DIR}/examples)
install(PROGRAMS examples/python/kiosk.py DESTINATION ${THERMAL_DOC_DIR}/examples/python)
install(FILES examples/python/kiosk-scenario.txt DESTINATION ${THERMAL_DOC_DIR}/examples/python)
