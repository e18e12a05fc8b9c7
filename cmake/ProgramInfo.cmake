# Every program's --version text and man page, from the project's one
# version and the program's own --help.
#
# thermal_program_info(<target> SUMMARY <one line> [BUILT_AGAINST <name>:<prefix>...])
#   writes the header ProgramVersion.h of <target>, whose THERMAL_VERSION_TEXT
#   is the text of its --version: its name and the project's
#   version, the SDK's version number (GetSDKVersion's), the licence, and the
#   versions of the libraries it was built against, each shown as <name> with
#   the version that pkg_check_modules(<prefix> ...) or find_package(<prefix>)
#   found (<prefix>_VERSION); and renders its man page, <target>.1, with
#   help2man from its --help and --version, installed under share/man/man1.
find_program(THERMAL_HELP2MAN help2man REQUIRED)
include(GNUInstallDirs)

function(thermal_program_info target)
  cmake_parse_arguments(PARSE_ARGV 1 info "" "SUMMARY" "BUILT_AGAINST")
  set(libraries "")
  foreach(library ${info_BUILT_AGAINST})
    string(REPLACE ":" ";" library ${library})
    list(GET library 0 name)
    list(GET library 1 prefix)
    if(NOT DEFINED ${prefix}_VERSION)
      message(FATAL_ERROR "${target}: no version of ${name} (${prefix}_VERSION)")
    endif()
    list(APPEND libraries "${name} ${${prefix}_VERSION}")
  endforeach()
  list(JOIN libraries ", " libraries)
  if(libraries STREQUAL "")
    set(libraries "the C and C++ runtimes only")
  endif()
  math(EXPR sdk_number
       "${PROJECT_VERSION_MAJOR} * 10000 + ${PROJECT_VERSION_MINOR} * 100 + ${PROJECT_VERSION_PATCH}")
  set(header_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-info)
  file(WRITE ${header_dir}/ProgramVersion.h
    "// Written by CMake (cmake/ProgramInfo.cmake): the --version text of ${target}.\n"
    "#define THERMAL_VERSION_TEXT \\\n"
    "    \"${target} ${PROJECT_VERSION}\\n\" \\\n"
    "    \"Thermal SDK ${PROJECT_VERSION} (SDK version number ${sdk_number})\\n\" \\\n"
    "    \"Built against: ${libraries}\\n\" \\\n"
    "    \"License: Apache-2.0\\n\"\n")
  target_include_directories(${target} PRIVATE ${header_dir})

  set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}.1)
  add_custom_command(OUTPUT ${page}
    COMMAND ${THERMAL_HELP2MAN} --no-info --no-discard-stderr --section=1 --locale=C.UTF-8
            --name=${info_SUMMARY} --output=${page} $<TARGET_FILE:${target}>
    DEPENDS ${target}
    COMMENT "Man page of ${target}" VERBATIM)
  add_custom_target(${target}-man ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
