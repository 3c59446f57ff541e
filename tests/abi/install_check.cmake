# Installs the build tree into a fresh prefix, then builds and runs a small C
# program against the installed header, library and pkg-config file.
#   -DBUILD_DIR -DPREFIX -DLIBDIR -DSOURCE -DCC [-DSYSROOT] [-DEMULATOR=a|b]
#   [-DPKG_CONFIG_LIBDIR -DPKG_CONFIG_SYSROOT_DIR] (a cross build's pkg-config)
#   [-DHOST_LIB_DIRS=dir:dir] [-DCFLAGS] [-DLDFLAGS] (the build's own flags, so
#   that a sanitizer build links its runtime)
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../support/run_checked.cmake)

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
foreach(file "${PREFIX}/include/rozeduzari.h" "${libdir}/librozeduzari.so.1"
             "${libdir}/pkgconfig/rozeduzari.pc")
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
run(${PKG_CONFIG} --cflags --libs rozeduzari)
separate_arguments(flags UNIX_COMMAND "${output}")

set(search_dirs "${libdir}")
if(HOST_LIB_DIRS)
  string(REPLACE ":" ";" host_dirs "${HOST_LIB_DIRS}")
  list(APPEND search_dirs ${host_dirs})
endif()
set(link_dirs "")
foreach(dir IN LISTS search_dirs)
  list(APPEND link_dirs "-Wl,-rpath-link,${dir}")
endforeach()
set(sysroot "")
if(SYSROOT)
  set(sysroot "--sysroot=${SYSROOT}")
endif()

separate_arguments(build_flags UNIX_COMMAND "${CFLAGS} ${LDFLAGS}")
set(program "${PREFIX}/install_check")
run(${CC} ${sysroot} ${build_flags} -o "${program}" "${SOURCE}" ${flags} ${link_dirs})

list(JOIN search_dirs ":" library_path)
set(ENV{LD_LIBRARY_PATH} "${library_path}")
string(REPLACE "|" ";" emulator "${EMULATOR}")
run(${emulator} "${program}")
if(NOT output STREQUAL "installed library works\n")
  message(FATAL_ERROR "unexpected output: ${output}")
endif()
