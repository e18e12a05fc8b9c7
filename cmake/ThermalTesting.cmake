include(GoogleTest)
find_package(GTest REQUIRED)

# Leak reports of third-party libraries that keep memory until exit.
set(THERMAL_TEST_ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")

# The real radiometric stills of people (shared beside the repository, with
# their licence and attribution); tests read them in place. A work tree kept
# elsewhere names the folder with -DTHERMAL_STILLS_DIR=...
set(THERMAL_STILLS_DIR "${PROJECT_SOURCE_DIR}/../shared/data/thermal-stills"
    CACHE PATH "Folder of the real radiometric stills")

# thermal_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                  [MAGSIM_CALL_LOG])
# Builds a GoogleTest executable and registers each test case as its own CTest
# test, so every case runs in a fresh process (the SDK's controller lives once
# per process). MAGSIM_CALL_LOG: the suite reads the stand-in camera library's
# call log, which is off unless the environment asks for it.
function(thermal_add_test name)
  cmake_parse_arguments(T "MAGSIM_CALL_LOG" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} thermal_test_support thermal_build_flags
                                        GTest::gmock GTest::gtest_main Threads::Threads)
  set(labels ${T_LABELS})
  if(NOT labels)
    set(labels "nohardware")
  endif()
  set(call_log "")
  if(T_MAGSIM_CALL_LOG)
    set(call_log "MAGSIM_CALL_LOG=set:1")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${labels}" TIMEOUT 120 ENVIRONMENT "${THERMAL_TEST_ENVIRONMENT}"
      ENVIRONMENT_MODIFICATION "${call_log}")
endfunction()
