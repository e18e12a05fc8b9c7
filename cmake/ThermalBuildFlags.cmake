# thermal_build_flags: the warnings and the sanitizer of this build, linked by
# every target of the project (never set globally, so that targets imported
# from elsewhere and the install check's example keep their own flags).
#
# THERMAL_SANITIZE chooses the sanitizer: '' (none), 'address' (ASan+UBSan),
# 'thread' (TSan) or 'fuzz' (clang: ASan+UBSan with the fuzzer's coverage).
# With clang, clang's thread-safety analysis checks the annotated mutexes of
# Mutex.h, and a finding stops the build.
add_library(thermal_build_flags INTERFACE)
target_compile_options(thermal_build_flags INTERFACE -Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(thermal_build_flags INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-Wthread-safety -Werror=thread-safety>)
endif()

set(THERMAL_SANITIZERS_address -fsanitize=address,undefined -fno-sanitize-recover=all)
set(THERMAL_SANITIZERS_thread -fsanitize=thread)
set(THERMAL_SANITIZERS_fuzz -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
if(NOT THERMAL_SANITIZE STREQUAL "")
  if(NOT DEFINED THERMAL_SANITIZERS_${THERMAL_SANITIZE})
    message(FATAL_ERROR "THERMAL_SANITIZE=${THERMAL_SANITIZE}: use '', address, thread or fuzz")
  endif()
  set(sanitizers ${THERMAL_SANITIZERS_${THERMAL_SANITIZE}})
  target_compile_options(thermal_build_flags INTERFACE ${sanitizers} -fno-omit-frame-pointer)
  target_link_options(thermal_build_flags INTERFACE ${sanitizers})
endif()
