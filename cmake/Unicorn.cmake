# The Unicorn engine that the emulator runs on: the kiosk_unicorn target.
#
# KIOSK_UNICORN picks it:
#   pinned  Unicorn 2.1.1 (Debian 13's packages), unpacked by scripts/deps.sh
#           into .deps/unicorn; this step runs the script where the folder is
#           missing. Linked by its path with a run path, so that the programs
#           load it and not the system's libunicorn.so.2 of the same name.
#   system  the distribution's Unicorn (Debian 12: 2.0.1, whose store path
#           sim/core/unicorn_fixes.cpp mends at run time).
#   auto    pinned where it can be had, otherwise system (the default).
# Bookworm's 2.0.1 runs guest stores three to five times slower than 2.1.1,
# and 2.1.2 to 2.1.4 are slower than 2.0.1: another version than the pinned
# one is never taken for it. Either engine is checked by building and running
# a program against it (cmake/unicorn_version.c), and the engine test runs
# that program and looks at what the kiosk programs load.

set(KIOSK_UNICORN auto CACHE STRING "Unicorn engine: auto, pinned (2.1.1 in .deps/unicorn) or system")
set_property(CACHE KIOSK_UNICORN PROPERTY STRINGS auto pinned system)
set(KIOSK_UNICORN_ROOT ${CMAKE_SOURCE_DIR}/.deps/unicorn CACHE PATH
    "The folder into which scripts/deps.sh unpacked the pinned Unicorn")
set(KIOSK_UNICORN_PIN 2.1.1)
if(NOT KIOSK_UNICORN MATCHES "^(auto|pinned|system)$")
  message(FATAL_ERROR "KIOSK_UNICORN is '${KIOSK_UNICORN}'; it takes auto, pinned or system")
endif()

# Builds and runs cmake/unicorn_version.c against <target>. Sets <out>_library
# (the loaded library's major.minor), <out>_headers (major.minor.patch) and
# <out>_file (the library's real path), or <out>_error.
function(kiosk_unicorn_probe target out)
  try_run(run_rc compile_ok ${CMAKE_BINARY_DIR}/unicorn-probe ${CMAKE_SOURCE_DIR}/cmake/unicorn_version.c
          LINK_LIBRARIES ${target} ${CMAKE_DL_LIBS}
          COMPILE_OUTPUT_VARIABLE compile_log RUN_OUTPUT_VARIABLE run_out)
  if(NOT compile_ok)
    string(REGEX MATCH "[^\n]*error[^\n]*" first_error "${compile_log}")
    set(${out}_error "a program does not build against it (${first_error})" PARENT_SCOPE)
  elseif(NOT run_rc EQUAL 0 OR NOT run_out MATCHES "^library ([0-9.]+) headers ([0-9.]+) file ([^\n]+)")
    set(${out}_error "a program built against it does not run (${run_rc}: ${run_out})" PARENT_SCOPE)
  else()
    set(${out}_library ${CMAKE_MATCH_1} PARENT_SCOPE)
    set(${out}_headers ${CMAKE_MATCH_2} PARENT_SCOPE)
    file(REAL_PATH ${CMAKE_MATCH_3} loaded)
    set(${out}_file ${loaded} PARENT_SCOPE)
  endif()
endfunction()

set(kiosk_unicorn_engine "")
set(why_not_pinned "")
if(NOT KIOSK_UNICORN STREQUAL system)
  set(pin_failed ${CMAKE_SOURCE_DIR}/.deps/unicorn.failed)
  file(GLOB pin_so ${KIOSK_UNICORN_ROOT}/usr/lib/*/libunicorn.so.2)
  # Once per clone: after a failed fetch only scripts/deps.sh tries again, so
  # that a machine without the archive does not wait at every configure step.
  if(NOT pin_so AND KIOSK_UNICORN_ROOT STREQUAL "${CMAKE_SOURCE_DIR}/.deps/unicorn"
     AND NOT EXISTS ${pin_failed})
    message(STATUS "Fetching Unicorn ${KIOSK_UNICORN_PIN}: scripts/deps.sh --unicorn-only")
    execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/deps.sh --unicorn-only
                    TIMEOUT 900 OUTPUT_QUIET ERROR_QUIET)
    file(GLOB pin_so ${KIOSK_UNICORN_ROOT}/usr/lib/*/libunicorn.so.2)
  endif()
  if(pin_so AND EXISTS ${KIOSK_UNICORN_ROOT}/usr/include/unicorn/unicorn.h)
    list(GET pin_so 0 pin_so)
    file(REAL_PATH ${pin_so} pin_real)
    add_library(kiosk_unicorn_pinned SHARED IMPORTED)
    set_target_properties(kiosk_unicorn_pinned PROPERTIES
      IMPORTED_LOCATION ${pin_so}
      IMPORTED_SONAME libunicorn.so.2
      INTERFACE_INCLUDE_DIRECTORIES ${KIOSK_UNICORN_ROOT}/usr/include)
    kiosk_unicorn_probe(kiosk_unicorn_pinned pin)
    if(pin_error)
      set(why_not_pinned "the one in ${KIOSK_UNICORN_ROOT}: ${pin_error}")
    elseif(NOT pin_headers STREQUAL KIOSK_UNICORN_PIN)
      set(why_not_pinned "${KIOSK_UNICORN_ROOT} holds Unicorn ${pin_headers}, not ${KIOSK_UNICORN_PIN}")
    elseif(NOT pin_file STREQUAL pin_real)
      set(why_not_pinned "a program built against ${pin_so} loads ${pin_file}")
    elseif(NOT "${pin_headers}" MATCHES "^${pin_library}\\.")
      set(why_not_pinned "the library in ${KIOSK_UNICORN_ROOT} is ${pin_library}, its headers ${pin_headers}")
    else()
      set(kiosk_unicorn_engine kiosk_unicorn_pinned)
      set(kiosk_unicorn_version ${pin_headers})
      set(kiosk_unicorn_file ${pin_real})
      message(STATUS "Unicorn ${pin_headers} (pinned): ${pin_real}")
    endif()
  elseif(EXISTS ${pin_failed})
    file(STRINGS ${pin_failed} why_not_pinned LIMIT_COUNT 1)
    string(APPEND why_not_pinned "; scripts/deps.sh tries again")
  else()
    set(why_not_pinned "${KIOSK_UNICORN_ROOT} holds none: scripts/deps.sh fetches it")
  endif()
  if(why_not_pinned AND KIOSK_UNICORN STREQUAL pinned)
    message(FATAL_ERROR "Unicorn ${KIOSK_UNICORN_PIN} (KIOSK_UNICORN=pinned) cannot be had: ${why_not_pinned}")
  endif()
endif()

if(NOT kiosk_unicorn_engine)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
  kiosk_unicorn_probe(PkgConfig::UNICORN system)
  if(system_error)
    message(FATAL_ERROR "The system's Unicorn: ${system_error}")
  endif()
  string(REGEX MATCH "^[0-9]+\\.[0-9]+" system_headers_minor ${system_headers})
  if(NOT system_library STREQUAL system_headers_minor)
    message(FATAL_ERROR "The system's Unicorn headers are ${system_headers}, its library (${system_file}) ${system_library}")
  endif()
  set(kiosk_unicorn_engine PkgConfig::UNICORN)
  set(kiosk_unicorn_version ${system_headers})
  set(kiosk_unicorn_file ${system_file})
  if(system_headers MATCHES "^2\\.0\\.")
    set(fix ", its store path mended by sim/core/unicorn_fixes.cpp")
  endif()
  if(KIOSK_UNICORN STREQUAL system)
    message(STATUS "Unicorn ${system_headers} (the system's, KIOSK_UNICORN=system${fix}): ${system_file}")
  else()
    # Not a warning: the build and the tests are sound, only slower.
    message(NOTICE "-- Unicorn ${system_headers} (the system's${fix}), not the pinned ${KIOSK_UNICORN_PIN}: ${why_not_pinned}")
  endif()
endif()

add_library(kiosk_unicorn INTERFACE)
target_link_libraries(kiosk_unicorn INTERFACE ${kiosk_unicorn_engine})
# unicorn_fixes.cpp checks that the headers it is compiled with are these.
string(REPLACE "." ";" parts ${kiosk_unicorn_version})
list(GET parts 0 major)
list(GET parts 1 minor)
list(GET parts 2 patch)
math(EXPR number "${major} * 10000 + ${minor} * 100 + ${patch}")
target_compile_definitions(kiosk_unicorn INTERFACE KIOSK_UNICORN_HEADERS=${number})
# For scripts/test.sh's summary line.
set(KIOSK_UNICORN_ENGINE "${kiosk_unicorn_version} ${kiosk_unicorn_file}" CACHE INTERNAL "")

# The engine test: the probe and the kiosk programs load the library chosen
# here, whose version is the one that its headers claim.
add_executable(unicorn-version ${CMAKE_SOURCE_DIR}/cmake/unicorn_version.c)
target_link_libraries(unicorn-version PRIVATE kiosk_unicorn ${CMAKE_DL_LIBS})
add_test(NAME unicorn_engine
         COMMAND ${CMAKE_COMMAND} -DPROBE=$<TARGET_FILE:unicorn-version>
                 -DPROGRAMS=$<TARGET_FILE:kiosk-sim>,$<TARGET_FILE:kiosk-scenario>
                 -DLIBRARY=${kiosk_unicorn_file} -DVERSION=${kiosk_unicorn_version}
                 -P ${CMAKE_SOURCE_DIR}/cmake/CheckUnicornEngine.cmake)
