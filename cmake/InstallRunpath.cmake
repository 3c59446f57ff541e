# Where installed libraries and programs look for the project's libraries.
# Under a prefix of its own (/opt/..., /usr/local, a staged tree) the install
# works where it lands: libraries carry RUNPATH $ORIGIN and programs the way
# from their directory to the library directory, both relative, so that the
# tree can be moved or installed with --prefix. In one of the system's own
# library directories (/usr/lib/<multiarch> for a distribution package) they
# carry none, as the dynamic linker finds them there anyway.
#
# Sets ROZEDUZARI_SYSTEM_LIBDIR (TRUE/FALSE); roz_library_runpath(target...)
# gives libraries theirs, roz_program_runpath(target dir) a program installed
# to dir (a path relative to the prefix, e.g. ${CMAKE_INSTALL_SBINDIR}).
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

# CMake's own edit of an installed copy's RUNPATH needs room, which it makes
# by padding the build tree's RUNPATH with empty elements; the dynamic linker
# reads an empty element as the current directory, so that a build-tree
# program run as root would load libraries from wherever it is started.
# Installed targets are therefore linked with a RUNPATH of their own (no CMake
# edit, no padding): "$ORIGIN", which keeps room for the installed one, and
# the build directories of the project's libraries. The install then writes
# the installed copy's RUNPATH itself (roz_install_runpaths, run after every
# other install rule).
set(_roz_project_libraries rozeduzari vevaroderov vazadaz-iduzi vedevizevuZ roruruv)
set(CMAKE_INSTALL_RPATH "")

function(_roz_installed_runpath target dir runpath)
  set(build "$ORIGIN")
  foreach(lib IN LISTS _roz_project_libraries)
    if(TARGET ${lib} AND NOT lib STREQUAL target)
      list(APPEND build "$<TARGET_FILE_DIR:${lib}>")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${build}")
  set_property(GLOBAL APPEND PROPERTY ROZ_INSTALLED_RUNPATHS "${target}|${dir}|${runpath}")
endfunction()

function(roz_library_runpath)
  foreach(target IN LISTS ARGN)
    set(runpath "$ORIGIN")
    if(ROZEDUZARI_SYSTEM_LIBDIR)
      set(runpath "")
    endif()
    _roz_installed_runpath(${target} "${CMAKE_INSTALL_LIBDIR}" "${runpath}")
  endforeach()
endfunction()

function(roz_program_runpath target dir)
  set(runpath "")
  if(NOT ROZEDUZARI_SYSTEM_LIBDIR)
    _roz_origin_to_libdir("${dir}" runpath)
  endif()
  _roz_installed_runpath(${target} "${dir}" "${runpath}")
endfunction()

# Install rules that give each installed target its RUNPATH, or take the
# build tree's away in a system library directory. Called from the last
# directory that the build adds, so that they run after the files are there.
function(roz_install_runpaths)
  get_property(entries GLOBAL PROPERTY ROZ_INSTALLED_RUNPATHS)
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 target)
    list(GET fields 1 dir)
    list(LENGTH fields count)
    set(runpath "")
    if(count GREATER 2)
      list(GET fields 2 runpath)
    endif()
    string(REPLACE "$" "\\$" runpath "${runpath}")
    set(file "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}/$<TARGET_FILE_NAME:${target}>")
    if(runpath STREQUAL "")
      install(CODE "file(RPATH_REMOVE FILE \"${file}\")")
    else()
      install(CODE "file(RPATH_SET FILE \"${file}\" NEW_RPATH \"${runpath}\")")
    endif()
  endforeach()
endfunction()

# What a .pc file of the tree's libraries says of where it lies (PC_PREFIX)
# and of how a program finds the library at run time (PC_LIBS_PATHS).
if(ROZEDUZARI_SYSTEM_LIBDIR)
  set(PC_PREFIX "@ROZ_INSTALL_PREFIX@")
else()
  file(RELATIVE_PATH pc_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
  set(PC_PREFIX "\${pcfiledir}/${pc_up}")
endif()
# Outside the system's library directories a program must be told where the
# library is at run time (-rpath), and the linker where the platform
# libraries that it needs are (-rpath-link: a cross linker does not search
# -rpath for them).
if(ROZEDUZARI_SYSTEM_LIBDIR)
  set(PC_LIBS_PATHS "")
else()
  set(PC_LIBS_PATHS " -Wl,-rpath,\${libdir} -Wl,-rpath-link,\${libdir}")
endif()
