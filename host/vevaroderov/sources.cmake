target_sources(vevaroderov PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cert_util.cc)
