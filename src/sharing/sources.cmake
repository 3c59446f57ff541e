target_sources(rozeduzari PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/client_event_path.cc
  ${CMAKE_CURRENT_LIST_DIR}/client_event_set_names.cc
  ${CMAKE_CURRENT_LIST_DIR}/set_in_use.cc
  ${CMAKE_CURRENT_LIST_DIR}/ca_sharing.cc)
