# Where installed libraries and programs look for the project's libraries.
# Under a prefix of its own (/opt/..., /usr/local, a staged tree) the install
# works where it lands: libraries carry RUNPATH $ORIGIN and programs the way
# from their directory to the library directory, both relative, so that the
# tree can be moved or installed with --prefix. In one of the system's own
# library directories (/usr/lib/<multiarch> for a distribution package) they
# carry none, as the dynamic linker finds them there anyway.
#
# Sets ROZEDUZARI_SYSTEM_LIBDIR (TRUE/FALSE) and CMAKE_INSTALL_RPATH for the
# programs created after it; roz_library_runpath(target...) gives libraries
# theirs, roz_program_runpath(target dir) a program installed to dir (a path
# relative to the prefix, e.g. ${CMAKE_INSTALL_SBINDIR}).
set(_roz_system_dirs ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES}
  ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
if(CMAKE_LIBRARY_ARCHITECTURE)
  list(APPEND _roz_system_dirs /lib/${CMAKE_LIBRARY_ARCHITECTURE} /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
set(ROZEDUZARI_SYSTEM_LIBDIR FALSE)
foreach(_dir IN LISTS _roz_system_dirs)
  if(_dir STREQUAL CMAKE_INSTALL_FULL_LIBDIR)
    set(ROZEDUZARI_SYSTEM_LIBDIR TRUE)
  endif()
endforeach()

function(_roz_origin_to_libdir dir out)
  file(RELATIVE_PATH rel "${CMAKE_INSTALL_PREFIX}/${dir}" "${CMAKE_INSTALL_FULL_LIBDIR}")
  if(rel STREQUAL "")
    set(${out} "$ORIGIN" PARENT_SCOPE)
  else()
    set(${out} "$ORIGIN/${rel}" PARENT_SCOPE)
  endif()
endfunction()

if(ROZEDUZARI_SYSTEM_LIBDIR)
  set(CMAKE_INSTALL_RPATH "")
else()
  _roz_origin_to_libdir("${CMAKE_INSTALL_BINDIR}" CMAKE_INSTALL_RPATH)
endif()

function(roz_library_runpath)
  if(NOT ROZEDUZARI_SYSTEM_LIBDIR)
    set_target_properties(${ARGN} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
endfunction()

function(roz_program_runpath target dir)
  if(NOT ROZEDUZARI_SYSTEM_LIBDIR)
    _roz_origin_to_libdir("${dir}" runpath)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${runpath}")
  endif()
endfunction()
