# Installs the build tree into a fresh prefix, then builds and runs a small C
# program against the installed header, library and pkg-config file, and
# runs the installed certset from the tree moved elsewhere.
#   -DBUILD_DIR -DPREFIX -DLIBDIR -DSOURCE -DCC [-DBINDIR] [-DSYSROOT] [-DEMULATOR=a|b]
#   [-DPKG_CONFIG_LIBDIR -DPKG_CONFIG_SYSROOT_DIR] (a cross build's pkg-config)
#   [-DCFLAGS] [-DLDFLAGS] (the build's own flags, so that a sanitizer build
#   links its runtime) [-DSYSTEM_LIBDIR=ON] (built for a system library
#   directory) [-DCONSUMER=dir -DGENERATOR] (a CMake project built
#   against the install through find_package, then run)
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../support/run_checked.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../support/runpath_check.cmake)

# pkg-config puts a cross build's sysroot before every path it prints but
# one already inside it: the install is staged there.
if(PKG_CONFIG_SYSROOT_DIR)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${PKG_CONFIG_SYSROOT_DIR}")
  set(ENV{PKG_CONFIG_LIBDIR} "${PKG_CONFIG_LIBDIR}")
  set(PREFIX "${PKG_CONFIG_SYSROOT_DIR}${PREFIX}")
endif()

file(REMOVE_RECURSE "${PREFIX}")
set(ENV{DESTDIR} "")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}")

if(IS_ABSOLUTE "${LIBDIR}")
  message(FATAL_ERROR "CMAKE_INSTALL_LIBDIR must be relative for this check: ${LIBDIR}")
endif()
set(libdir "${PREFIX}/${LIBDIR}")
check_runpaths("${PREFIX}")
foreach(file "${PREFIX}/include/rozeduzari.h" "${libdir}/librozeduzari.so.1"
             "${libdir}/pkgconfig/rozeduzari.pc" "${PREFIX}/include/cert_util_error.h"
             "${libdir}/pkgconfig/vevaroderov.pc")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The .pc file finds its prefix from its own location.
if(DEFINED ENV{PKG_CONFIG_PATH} AND NOT "$ENV{PKG_CONFIG_PATH}" STREQUAL "")
  set(ENV{PKG_CONFIG_PATH} "${libdir}/pkgconfig:$ENV{PKG_CONFIG_PATH}")
else()
  set(ENV{PKG_CONFIG_PATH} "${libdir}/pkgconfig")
endif()
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
# The header of the error record has its own .pc, beside the library's.
run(${PKG_CONFIG} --cflags --libs vevaroderov)
if(NOT output MATCHES "-lvevaroderov")
  message(FATAL_ERROR "vevaroderov.pc does not link the library: ${output}")
endif()
run(${PKG_CONFIG} --cflags --libs rozeduzari)
separate_arguments(flags UNIX_COMMAND "${output}")

set(sysroot "")
if(SYSROOT)
  set(sysroot "--sysroot=${SYSROOT}")
endif()

# Linked and run with no LD_LIBRARY_PATH: the .pc file says where the
# library is, and the installed libraries find each other. A build for one
# of the system's library directories (a distribution package) says
# nothing, so the staged copy is named here.
unset(ENV{LD_LIBRARY_PATH})
if(SYSTEM_LIBDIR)
  set(ENV{LD_LIBRARY_PATH} "${libdir}")
  list(APPEND flags "-Wl,-rpath-link,${libdir}")
endif()
separate_arguments(build_flags UNIX_COMMAND "${CFLAGS} ${LDFLAGS}")
set(program "${PREFIX}/install_check")
run(${CC} ${sysroot} ${build_flags} -o "${program}" "${SOURCE}" ${flags})

string(REPLACE "|" ";" emulator "${EMULATOR}")
run(${emulator} "${program}")
if(NOT output STREQUAL "installed library works\n")
  message(FATAL_ERROR "unexpected output: ${output}")
endif()

# A CMake project finds the package in the prefix and links its target;
# another major version is refused.
if(CONSUMER)
  set(consumer_build "${PREFIX}/consumer-build")
  set(consumer_options -G "${GENERATOR}" "-DCMAKE_PREFIX_PATH=${PREFIX}"
    "-DCMAKE_C_COMPILER=${CC}" "-DCMAKE_C_FLAGS=${CFLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LDFLAGS}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${CONSUMER}" -B "${PREFIX}/consumer-v2"
    ${consumer_options} -DWANT_VERSION=2 RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(rc EQUAL 0 OR NOT err MATCHES "requested version \"2\"")
    message(FATAL_ERROR "find_package(rozeduzari 2) was not refused by the version file:\n${err}")
  endif()
  run(${CMAKE_COMMAND} -S "${CONSUMER}" -B "${consumer_build}" ${consumer_options})
  run(${CMAKE_COMMAND} --build "${consumer_build}")
  run("${consumer_build}/consumer")
  if(NOT output STREQUAL "installed library works\n")
    message(FATAL_ERROR "unexpected output of the CMake consumer: ${output}")
  endif()
endif()

# The tree keeps working when it is moved as a whole: the installed programs
# and libraries find each other relative to where they are.
if(NOT SYSTEM_LIBDIR AND BINDIR AND EXISTS "${PREFIX}/${BINDIR}/certset")
  set(moved "${PREFIX}-moved")
  file(REMOVE_RECURSE "${moved}")
  file(RENAME "${PREFIX}" "${moved}")
  execute_process(COMMAND ${emulator} "${moved}/${BINDIR}/certset" --version
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(RENAME "${moved}" "${PREFIX}")
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^certset ")
    message(FATAL_ERROR "certset of a moved install does not run (${rc}): ${out}${err}")
  endif()
endif()
