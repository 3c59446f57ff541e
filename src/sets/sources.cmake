target_sources(rozeduzari PRIVATE ${CMAKE_CURRENT_LIST_DIR}/free_cert_set.cc)
