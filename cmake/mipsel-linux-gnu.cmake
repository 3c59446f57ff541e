# 32-bit MIPS, little endian, with Debian's cross compiler. The sysroot
# (scripts/mipsel-sysroot) holds GLib and GoogleTest for mipsel and the cross
# toolchain's runtime; the tests run in it under qemu-mipsel-static.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)

set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)

# The sysroot: ROZEDUZARI_SYSROOT (cache or environment), else sysroot-mipsel
# in the source tree. Passed on to try_compile projects.
if(NOT ROZEDUZARI_SYSROOT)
  if(DEFINED ENV{ROZEDUZARI_SYSROOT})
    set(ROZEDUZARI_SYSROOT "$ENV{ROZEDUZARI_SYSROOT}")
  else()
    get_filename_component(ROZEDUZARI_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../sysroot-mipsel" ABSOLUTE)
  endif()
endif()
set(ROZEDUZARI_SYSROOT "${ROZEDUZARI_SYSROOT}" CACHE PATH "mipsel sysroot with GLib and GoogleTest")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ROZEDUZARI_SYSROOT)
if(NOT EXISTS "${ROZEDUZARI_SYSROOT}/usr/lib/mipsel-linux-gnu/pkgconfig/glib-2.0.pc")
  message(FATAL_ERROR "No mipsel sysroot at ${ROZEDUZARI_SYSROOT}: run scripts/mipsel-sysroot")
endif()

# The compiler keeps its own libc (the cross toolchain's); libraries, headers
# and packages come from the sysroot only.
set(CMAKE_FIND_ROOT_PATH "${ROZEDUZARI_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_LIBDIR}
    "${ROZEDUZARI_SYSROOT}/usr/lib/mipsel-linux-gnu/pkgconfig:${ROZEDUZARI_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${ROZEDUZARI_SYSROOT}")
set(ENV{PKG_CONFIG_PATH} "")

# GLib's own dependencies are found through its DT_NEEDED entries.
set(_rpath_link "-Wl,-rpath-link,${ROZEDUZARI_SYSROOT}/usr/lib/mipsel-linux-gnu:${ROZEDUZARI_SYSROOT}/lib/mipsel-linux-gnu")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_rpath_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_rpath_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_rpath_link}")

# Tests (and gtest_discover_tests) run through the emulator, with the loader
# and libraries of the sysroot (guest paths are looked up in it first). A
# test that starts one of the project's programs puts
# ROZEDUZARI_TEST_EMULATOR (a command line) before it.
set(_emulator qemu-mipsel-static -L "${ROZEDUZARI_SYSROOT}")
list(JOIN _emulator " " _emulator_line)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_emulator} -E "ROZEDUZARI_TEST_EMULATOR=${_emulator_line}")
