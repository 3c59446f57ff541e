# roz_install_configured(template output [destination]): a file that names
# the place that it is installed to, for whatever prefix the install is given
# then (cmake --install --prefix), and not only the one configured.
#
# template is configured now with every @VAR@ but @ROZ_INSTALL_PREFIX@, and
# again at install time with @ROZ_INSTALL_PREFIX@ the install's prefix, into
# output (a path in the build tree), which is then installed to destination
# (without one, the caller installs output itself, after this call).
function(roz_install_configured template output)
  set(ROZ_INSTALL_PREFIX "@ROZ_INSTALL_PREFIX@")
  get_filename_component(name "${output}" NAME)
  set(stage "${CMAKE_CURRENT_BINARY_DIR}/${name}.in")
  configure_file("${template}" "${stage}" @ONLY)
  install(CODE "set(ROZ_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
configure_file(\"${stage}\" \"${output}\" @ONLY)")
  if(ARGC GREATER 2)
    install(FILES "${output}" DESTINATION "${ARGV2}")
  endif()
endfunction()

# roz_install_path(out dir file): the installed path of file in dir (a
# GNUInstallDirs value such as CMAKE_INSTALL_SBINDIR) for a template of
# roz_install_configured().
function(roz_install_path out dir file)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}/${file}" PARENT_SCOPE)
  else()
    set(${out} "@ROZ_INSTALL_PREFIX@/${dir}/${file}" PARENT_SCOPE)
  endif()
endfunction()
