target_sources(rozeduzari PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/cert_set_write.cc
  ${CMAKE_CURRENT_LIST_DIR}/request_changes.cc
  ${CMAKE_CURRENT_LIST_DIR}/save_set_file.cc
  ${CMAKE_CURRENT_LIST_DIR}/write_encoded_list.cc
  ${CMAKE_CURRENT_LIST_DIR}/remove_set.cc
  ${CMAKE_CURRENT_LIST_DIR}/exit_flexible_set.cc)
