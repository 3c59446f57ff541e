target_sources(vedevizevuZ PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cert_msg.cc)
