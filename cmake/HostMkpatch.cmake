# mkpatch of the host build, as the imported executable `mkpatch`: the win32 build runs it
# to make the package, and the end-to-end tests run it to take records apart. The host
# build knows nothing of this one; build it first (scripts/build does).
#
# Run as a script (cmake -DMKPATCH=PATH -P HostMkpatch.cmake) it only checks that mkpatch
# is there: the build does so before the package step, so a host build removed after the
# configure step is named as such instead of as a missing make target.
set(tarsenia_host_hint
    "Build the host preset first:\n  cmake --preset host && cmake --build --preset host\n"
    "or name another host build with -DTARSENIA_HOST_BUILD=DIR.")

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT EXISTS "${MKPATCH}")
    message(FATAL_ERROR "No host mkpatch at ${MKPATCH}: the package is made with it. "
                        ${tarsenia_host_hint})
  endif()
  return()
endif()

set(TARSENIA_HOST_BUILD "${CMAKE_SOURCE_DIR}/build/host" CACHE PATH
    "The host build (cmake --preset host) whose mkpatch makes the package")
cmake_path(ABSOLUTE_PATH TARSENIA_HOST_BUILD BASE_DIRECTORY "${CMAKE_SOURCE_DIR}" NORMALIZE
           OUTPUT_VARIABLE tarsenia_host_build)
set(tarsenia_host_mkpatch "${tarsenia_host_build}/mkpatch")
if(NOT EXISTS "${tarsenia_host_mkpatch}")
  message(FATAL_ERROR "No mkpatch in the host build ${tarsenia_host_build}: the win32 "
                      "build makes its package with it. " ${tarsenia_host_hint})
endif()
add_executable(mkpatch IMPORTED)
set_target_properties(mkpatch PROPERTIES IMPORTED_LOCATION "${tarsenia_host_mkpatch}")

# What the package step waits for (a target-level dependency, so it runs first).
add_custom_target(host_mkpatch
  COMMAND "${CMAKE_COMMAND}" "-DMKPATCH=${tarsenia_host_mkpatch}" -P "${CMAKE_CURRENT_LIST_FILE}"
  VERBATIM)
