include(GoogleTest)
find_package(GTest REQUIRED)

# Leak reports of third-party libraries that keep memory until exit.
set(THERMAL_TEST_ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")

# The real radiometric stills of people (shared beside the repository, with
# their licence and attribution); tests read them in place. A work tree kept
# elsewhere names the folder with -DTHERMAL_STILLS_DIR=...
set(THERMAL_STILLS_DIR "${PROJECT_SOURCE_DIR}/../shared/data/thermal-stills"
    CACHE PATH "Folder of the real radiometric stills")

# Tests labelled `slow` wait on the world in real time for seconds (a whole
# run of thermal-screen, a broker outage, a stress run). CTest starts the
# tests of highest COST first; a fresh build folder has no timings of its
# own yet, so a slow test gets this COST unless it names one, and starts
# before the many short ones instead of last.
set(THERMAL_SLOW_TEST_COST 20)

# The world's speed (WorldSpeed.h) of the tests that run it fast.
set(THERMAL_TEST_WORLD_SPEED 4)

# thermal_test_properties(<out> LABELS <labels...> [COST <cost>] [FAST]
#                         [ENVIRONMENT <VAR=value...>] [PROPERTIES <more properties...>])
# The CTest properties of a test with these labels, in <out>: its labels, the
# usual timeout, the test environment with the variables added, and COST
# (given, or THERMAL_SLOW_TEST_COST for a `slow` test). FAST: the test plays
# the simulated world where nothing it checks depends on wall time (the SDK,
# the web server, MQTT and the serial line keep real time; the camera, the
# module and the screening follow the world), with
# THERMAL_WORLD_SPEED=THERMAL_TEST_WORLD_SPEED. Later PROPERTIES win (a test
# may set its own TIMEOUT).
function(thermal_test_properties out)
  cmake_parse_arguments(P "FAST" "COST" "LABELS;ENVIRONMENT;PROPERTIES" ${ARGN})
  set(labels ${P_LABELS})
  if(NOT labels)
    set(labels "nohardware")
  endif()
  set(cost ${P_COST})
  if(NOT cost AND "slow" IN_LIST labels)
    set(cost ${THERMAL_SLOW_TEST_COST})
  endif()
  set(added "")
  if(P_FAST)
    list(APPEND P_ENVIRONMENT THERMAL_WORLD_SPEED=${THERMAL_TEST_WORLD_SPEED})
  endif()
  foreach(variable ${P_ENVIRONMENT})
    string(REGEX REPLACE "^([^=]*)=" "\\1=set:" modification "${variable}")
    list(APPEND added "${modification}")
  endforeach()
  # Each list stays one value in the list of properties.
  string(REPLACE ";" "\\;" labels "${labels}")
  string(REPLACE ";" "\\;" added "${added}")
  set(properties LABELS "${labels}" TIMEOUT 120 ENVIRONMENT "${THERMAL_TEST_ENVIRONMENT}")
  if(added)
    list(APPEND properties ENVIRONMENT_MODIFICATION "${added}")
  endif()
  if(cost)
    list(APPEND properties COST ${cost})
  endif()
  list(APPEND properties ${P_PROPERTIES})
  set(${out} "${properties}" PARENT_SCOPE)
endfunction()

# thermal_discover_tests(<target> [FILTER <gtest filter>] [COST <cost>]
#                        [ENVIRONMENT <one VAR=value>] [PROPERTIES <more...>])
# Registers the cases of a GoogleTest executable that match FILTER (all by
# default) as CTest tests of their own, labelled nohardware, with these
# properties. (gtest_discover_tests passes no list as a property's value:
# one label, one added variable.)
function(thermal_discover_tests target)
  cmake_parse_arguments(D "" "FILTER;LABEL" "" ${ARGN})
  set(label nohardware)
  if(D_LABEL)
    set(label ${D_LABEL})
  endif()
  thermal_test_properties(properties LABELS ${label} ${D_UNPARSED_ARGUMENTS})
  set(filter "")
  if(D_FILTER)
    set(filter TEST_FILTER "${D_FILTER}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST ${filter} PROPERTIES ${properties})
endfunction()

# thermal_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <label>]
#                  [SLOW <gtest patterns...>] [SLOW_COST <cost>]
#                  [FAST <gtest patterns...>] [APART <gtest patterns...>]
#                  [MAGSIM_CALL_LOG])
# Builds a GoogleTest executable and registers each test case as its own CTest
# test, so every case runs in a fresh process (the SDK's controller lives once
# per process); LABELS: nohardware unless given. Case patterns are those of
# --gtest_filter (e.g. ScriptedRun.* or KioskStatus.Follows*):
# - SLOW: cases that take seconds; they get THERMAL_SLOW_TEST_COST (or
#   SLOW_COST), so that CTest starts them first.
# - FAST: cases that run the world fast, as thermal_test_properties' FAST.
#   A case both SLOW and FAST keeps real time (e.g. FAST States/* beside
#   SLOW States/*Unplugged*).
# - APART: cases left for the caller's own thermal_discover_tests (e.g. with
#   a fixture).
# MAGSIM_CALL_LOG: the suite reads the stand-in camera library's call log,
# which is off unless the environment asks for it.
function(thermal_add_test name)
  cmake_parse_arguments(T "MAGSIM_CALL_LOG" "LABELS;SLOW_COST" "SOURCES;LIBS;SLOW;FAST;APART"
                        ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} thermal_test_support thermal_build_flags
                                        GTest::gmock GTest::gtest_main Threads::Threads)
  set(label LABEL nohardware)
  if(T_LABELS)
    set(label LABEL ${T_LABELS})
  endif()
  if(T_MAGSIM_CALL_LOG)
    list(APPEND label ENVIRONMENT MAGSIM_CALL_LOG=1)
  endif()
  set(cost ${THERMAL_SLOW_TEST_COST})
  if(T_SLOW_COST)
    set(cost ${T_SLOW_COST})
  endif()
  # Each group: its patterns, less those of the groups before it.
  set(taken ${T_APART})
  if(T_SLOW)
    thermal_gtest_filter(filter "${T_SLOW}" "${taken}")
    thermal_discover_tests(${name} FILTER "${filter}" ${label} COST ${cost})
    list(APPEND taken ${T_SLOW})
  endif()
  if(T_FAST)
    thermal_gtest_filter(filter "${T_FAST}" "${taken}")
    thermal_discover_tests(${name} FILTER "${filter}" ${label} FAST)
    list(APPEND taken ${T_FAST})
  endif()
  thermal_gtest_filter(filter "*" "${taken}")
  thermal_discover_tests(${name} FILTER "${filter}" ${label})
endfunction()

# thermal_gtest_filter(<out> <patterns> <excluded patterns>): a --gtest_filter.
function(thermal_gtest_filter out patterns excluded)
  list(JOIN patterns ":" filter)
  if(excluded)
    list(JOIN excluded ":" minus)
    string(APPEND filter "-${minus}")
  endif()
  set(${out} "${filter}" PARENT_SCOPE)
endfunction()
