# Runs the service tests with certsvc under the capability bounding set of
# its unit (setpriv --bounding-set), so that a capability that certsvc comes
# to need and the unit does not grant fails here and not on a machine. Then
# the test that needs the set's capabilities runs with none and must fail:
# the bound takes effect, and the set has nothing in it to spare.
#   -DTEST (certsvc_test) -DSETPRIV -DCAPABILITIES (as in the unit:
#   CAP_A CAP_B ...)
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../support/run_checked.cmake)

run(id -u)
if(NOT output STREQUAL "0\n")
  # Only root has capabilities to drop; the driver's output names the skip.
  message("capability-bounded run skipped: not run as root")
  return()
endif()

# setpriv's names: lower case, without CAP_.
set(bounding_set "-all")
separate_arguments(capabilities UNIX_COMMAND "${CAPABILITIES}")
foreach(capability IN LISTS capabilities)
  string(TOLOWER "${capability}" name)
  string(REGEX REPLACE "^cap_" "" name "${name}")
  string(APPEND bounding_set ",+${name}")
endforeach()

set(ENV{CERTSVC_TEST_WRAPPER} "${SETPRIV} --bounding-set=${bounding_set}")
run("${TEST}")
message("certsvc_test passed with certsvc's bounding set ${bounding_set}")

set(ENV{CERTSVC_TEST_WRAPPER} "${SETPRIV} --bounding-set=-all")
execute_process(COMMAND "${TEST}" --gtest_filter=Service.EnablesInTheDirectoryOfAnotherOwner
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "certsvc enabled in another owner's directory with no capability: "
    "the bounding set was not applied\n${out}${err}")
endif()
