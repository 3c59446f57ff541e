target_sources(vevaroderov PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dir_walk.cc
  ${CMAKE_CURRENT_LIST_DIR}/environment.cc
  ${CMAKE_CURRENT_LIST_DIR}/error_record.cc
  ${CMAKE_CURRENT_LIST_DIR}/file_mode.cc
  ${CMAKE_CURRENT_LIST_DIR}/ids.cc
  ${CMAKE_CURRENT_LIST_DIR}/lock.cc
  ${CMAKE_CURRENT_LIST_DIR}/locations.cc
  ${CMAKE_CURRENT_LIST_DIR}/names.cc
  ${CMAKE_CURRENT_LIST_DIR}/ptr_array.cc
  ${CMAKE_CURRENT_LIST_DIR}/remove_dir.cc
  ${CMAKE_CURRENT_LIST_DIR}/target_dirs.cc)
# The test controls' entry points.
if(ROZEDUZARI_TEST_CONTROLS)
  target_sources(vevaroderov PRIVATE ${CMAKE_CURRENT_LIST_DIR}/control.cc)
endif()
