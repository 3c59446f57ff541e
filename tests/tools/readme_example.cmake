# Installs the build tree into a fresh prefix, builds examples/example.c
# there through pkg-config, makes a registry with the installed certset and
# runs the example on it.
#   -DBUILD_DIR -DWORK_DIR -DLIBDIR -DBINDIR -DMANDIR -DEXAMPLE -DPROPERTIES -DREADME -DCC
#   [-DCFLAGS] [-DLDFLAGS] [-DWERROR=-Werror] [-DSYSTEM_LIBDIR=ON] (built for a system library directory)
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../support/run_checked.cmake)

# The README shows the example as it is.
file(READ "${EXAMPLE}" example_text)
file(READ "${README}" readme_text)
string(FIND "${readme_text}" "```c\n${example_text}```\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README.md does not show ${EXAMPLE} as it is")
endif()

set(prefix "${WORK_DIR}/prefix")
set(registry "${WORK_DIR}/registry")
file(REMOVE_RECURSE "${WORK_DIR}")
set(ENV{DESTDIR} "")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
if(NOT EXISTS "${prefix}/${MANDIR}/man1/certset.1")
  message(FATAL_ERROR "certset's man page is not installed")
endif()
if(EXISTS "${BUILD_DIR}/tools/certsvc/certsvc.8" AND NOT EXISTS "${prefix}/${MANDIR}/man8/certsvc.8")
  message(FATAL_ERROR "certsvc's man page is not installed")
endif()

# No LD_LIBRARY_PATH: the .pc file and the installed libraries and programs
# say where the libraries are, at link and at run time. A build for one of
# the system's library directories (a distribution package) says nothing,
# so the staged copy is named here.
unset(ENV{LD_LIBRARY_PATH})
set(ENV{PKG_CONFIG_PATH} "${prefix}/${LIBDIR}/pkgconfig")
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
run(${PKG_CONFIG} --cflags --libs rozeduzari)
separate_arguments(pc_flags UNIX_COMMAND "${output}")
if(SYSTEM_LIBDIR)
  set(ENV{LD_LIBRARY_PATH} "${prefix}/${LIBDIR}")
  list(APPEND pc_flags "-Wl,-rpath-link,${prefix}/${LIBDIR}")
endif()
separate_arguments(build_flags UNIX_COMMAND "${CFLAGS} ${LDFLAGS}")
set(program "${WORK_DIR}/example")
run(${CC} ${build_flags} -Wall -Wextra ${WERROR} -o "${program}" "${EXAMPLE}" ${pc_flags})

set(certset "${prefix}/${BINDIR}/certset")
run(id -u)
string(STRIP "${output}" uid)
run("${certset}" --root "${registry}" init --properties "${PROPERTIES}")
run("${certset}" --root "${registry}" --server "${uid}" create http-client event client http)

set(ENV{VEVARODEROV_BASE} "${registry}")
run("${program}")
if(NOT output STREQUAL "http-client event/client/http/0\n")
  message(FATAL_ERROR "unexpected output: ${output}")
endif()

# Without a registry it says so on standard error and exits 1.
set(ENV{VEVARODEROV_BASE} "${WORK_DIR}/no-registry")
execute_process(COMMAND "${program}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 1 OR NOT out STREQUAL "" OR NOT err MATCHES "example: the registry did not open")
  message(FATAL_ERROR "without a registry: status ${status}, output '${out}', errors '${err}'")
endif()
