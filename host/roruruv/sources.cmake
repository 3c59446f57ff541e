target_sources(roruruv PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cert_enable.cc)
