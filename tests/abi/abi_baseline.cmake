# The library's ABI against the baseline kept in abi/ (abigail-tools).
#   -DMODE=check|refresh -DABIDW -DABIDIFF -DLIBRARY -DBASELINE -DHEADERS
#   -DSOURCE_DIR (HEADERS and SOURCE_DIR for refresh)
# check fails on any change but an addition (a function or variable
# removed, a public type changed) and on any error of abidiff; an added
# function or variable is shown and passes. refresh writes the baseline
# from the library as built, the exported interface only, with the source
# tree's own path taken out, so that it reads the same from any checkout.
cmake_minimum_required(VERSION 3.25)

set(common_options --no-architecture)
if(MODE STREQUAL "refresh")
  set(written "${BASELINE}.new")
  execute_process(COMMAND ${ABIDW} --headers-dir "${HEADERS}" --drop-private-types
      --exported-interfaces-only --no-elf-needed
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

# Anything but an addition is a change that a program built against the
# baseline may trip over: abidiff counts a changed layout of a public type as
# an ABI change (4), and only a removed export as incompatible (8), so both
# fail here, with additions left out of the first comparison.
execute_process(COMMAND ${ABIDIFF} --no-added-syms --fail-no-debug-info ${common_options}
    "${BASELINE}" "${LIBRARY}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE report ERROR_VARIABLE err)
if(NOT rc MATCHES "^[0-9]+$")
  message(FATAL_ERROR "abidiff did not run: ${rc}\n${err}")
endif()
math(EXPR failed "${rc} & 3")
math(EXPR changed "${rc} & 12")
if(failed)
  message(FATAL_ERROR "abidiff failed (${rc}):\n${report}${err}")
endif()
if(changed)
  message(FATAL_ERROR "ABI change against ${BASELINE}:\n${report}\n"
    "If the change is deliberate, the SONAME changes with it; refresh the baseline from a "
    "RelWithDebInfo build with: cmake --build --preset default --target abi-baseline")
endif()
execute_process(COMMAND ${ABIDIFF} ${common_options} "${BASELINE}" "${LIBRARY}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE report)
if(NOT rc EQUAL 0)
  message(STATUS "added to the ABI since the baseline:\n${report}")
endif()
