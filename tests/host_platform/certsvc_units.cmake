# Installs the build tree into a fresh prefix and checks certsvc's units
# there: the service names the certsvc installed with it, the socket unit is
# there exactly when certsvc takes a socket from the service manager,
# systemd-analyze verify accepts the units, and their offline security
# exposure is at most 2.0.
#   -DBUILD_DIR -DWORK_DIR -DSBINDIR -DMANDIR -DUNITDIR (relative to the
#   prefix) -DSYSTEMD_ANALYZE -DSOCKET_ACTIVATION=ON|OFF
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../support/run_checked.cmake)

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
set(ENV{DESTDIR} "")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

set(units "${prefix}/${UNITDIR}")
set(service "${units}/certsvc.service")
file(READ "${service}" text)
set(program "${prefix}/${SBINDIR}/certsvc")
if(NOT EXISTS "${program}" OR NOT text MATCHES "\nExecStart=${program} --foreground[ \n]")
  message(FATAL_ERROR "certsvc.service does not start ${program}:\n${text}")
endif()
if(SOCKET_ACTIVATION)
  set(expected_type notify)
  set(unit_files "${service}" "${units}/certsvc.socket")
  if(NOT text MATCHES "\nRequires=certsvc.socket\n" OR text MATCHES "WantedBy=")
    message(FATAL_ERROR "certsvc.service must start through its socket only:\n${text}")
  endif()
else()
  set(expected_type simple)
  set(unit_files "${service}")
  if(EXISTS "${units}/certsvc.socket" OR text MATCHES "certsvc.socket")
    message(FATAL_ERROR "a certsvc without socket activation has no socket unit:\n${text}")
  endif()
endif()
if(NOT text MATCHES "\nType=${expected_type}\n")
  message(FATAL_ERROR "certsvc.service is not Type=${expected_type}:\n${text}")
endif()

# verify also looks up the man pages that Documentation= names: in the
# prefix, when the install has them.
set(man no)
if(EXISTS "${prefix}/${MANDIR}/man8/certsvc.8")
  set(ENV{MANPATH} "${prefix}/${MANDIR}")
  set(man yes)
endif()
run(${SYSTEMD_ANALYZE} verify --man=${man} ${unit_files})

# The exposure is printed with one decimal; the threshold is in tenths.
execute_process(COMMAND ${SYSTEMD_ANALYZE} security --offline=true --threshold=20 "${service}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCH "Overall exposure level for certsvc.service: [0-9.]+" exposure "${out}")
if(NOT rc EQUAL 0 OR exposure STREQUAL "")
  message(FATAL_ERROR "certsvc.service is exposed more than 2.0 (${rc}):\n${out}${err}")
endif()
message("${exposure}")
