# The library's ABI against the baseline kept in abi/ (abigail-tools).
#   -DMODE=check|refresh -DABIDW -DABIDIFF -DLIBRARY -DBASELINE -DHEADERS
#   -DSOURCE_DIR
# check fails on an incompatible change (abidiff's bit 8: a function or
# variable removed, a type changed in a way that breaks callers) and on any
# error of abidiff; a compatible change (an added function) is shown and
# passes. refresh writes the baseline from the library as built, with the
# source tree's own path taken out, so that it reads the same from any
# checkout.
cmake_minimum_required(VERSION 3.25)

set(common_options --no-architecture)
if(MODE STREQUAL "refresh")
  set(written "${BASELINE}.new")
  execute_process(COMMAND ${ABIDW} --headers-dir "${HEADERS}" --drop-private-types
      --no-corpus-path --no-comp-dir-path --no-show-locs --drop-undefined-syms
      --type-id-style hash ${common_options} --out-file "${written}" "${LIBRARY}"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "abidw failed (${rc})")
  endif()
  file(READ "${written}" abi)
  string(REPLACE "${SOURCE_DIR}/" "" abi "${abi}")
  file(WRITE "${BASELINE}" "${abi}")
  file(REMOVE "${written}")
  message(STATUS "wrote ${BASELINE}")
  return()
endif()

execute_process(COMMAND ${ABIDIFF} --headers-dir2 "${HEADERS}" --fail-no-debug-info
    ${common_options} "${BASELINE}" "${LIBRARY}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE report ERROR_VARIABLE err)
if(NOT rc MATCHES "^[0-9]+$")
  message(FATAL_ERROR "abidiff did not run: ${rc}\n${err}")
endif()
math(EXPR failed "${rc} & 3")
math(EXPR incompatible "${rc} & 8")
math(EXPR changed "${rc} & 4")
if(failed)
  message(FATAL_ERROR "abidiff failed (${rc}):\n${report}${err}")
endif()
if(incompatible)
  message(FATAL_ERROR "incompatible ABI change against ${BASELINE}:\n${report}\n"
    "If the change is deliberate, the SONAME changes with it; refresh the baseline from a "
    "RelWithDebInfo build with: cmake --build --preset default --target abi-baseline")
endif()
if(changed)
  message(STATUS "compatible ABI change against the baseline:\n${report}")
endif()
