target_sources(rozeduzari PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/registry_state.cc
  ${CMAKE_CURRENT_LIST_DIR}/cert_set_init.cc
  ${CMAKE_CURRENT_LIST_DIR}/cert_set_destroy.cc
  ${CMAKE_CURRENT_LIST_DIR}/load_registry.cc
  ${CMAKE_CURRENT_LIST_DIR}/conf_file.cc
  ${CMAKE_CURRENT_LIST_DIR}/id_tables.cc
  ${CMAKE_CURRENT_LIST_DIR}/read_properties_file.cc
  ${CMAKE_CURRENT_LIST_DIR}/read_set_file.cc
  ${CMAKE_CURRENT_LIST_DIR}/read_decoded_list.cc
  ${CMAKE_CURRENT_LIST_DIR}/set_queries.cc
  ${CMAKE_CURRENT_LIST_DIR}/id_queries.cc
  ${CMAKE_CURRENT_LIST_DIR}/table_keys.cc)
