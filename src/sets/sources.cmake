target_sources(rozeduzari PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/free_cert_set.cc
  ${CMAKE_CURRENT_LIST_DIR}/destroy_set.cc
  ${CMAKE_CURRENT_LIST_DIR}/set_member_list.cc
  ${CMAKE_CURRENT_LIST_DIR}/insert_members.cc
  ${CMAKE_CURRENT_LIST_DIR}/get_members.cc
  ${CMAKE_CURRENT_LIST_DIR}/set_fields.cc
  ${CMAKE_CURRENT_LIST_DIR}/copy_set.cc
  ${CMAKE_CURRENT_LIST_DIR}/replace_set.cc
  ${CMAKE_CURRENT_LIST_DIR}/compare_sets.cc
  ${CMAKE_CURRENT_LIST_DIR}/storable_set_name.cc
  ${CMAKE_CURRENT_LIST_DIR}/init_set.cc
  ${CMAKE_CURRENT_LIST_DIR}/set_index.cc
  ${CMAKE_CURRENT_LIST_DIR}/set_directory.cc)
