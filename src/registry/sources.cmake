target_sources(rozeduzari PRIVATE ${CMAKE_CURRENT_LIST_DIR}/registry_state.cc)
