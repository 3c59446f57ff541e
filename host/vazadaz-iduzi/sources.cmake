target_sources(vazadaz-iduzi PRIVATE ${CMAKE_CURRENT_LIST_DIR}/keyfile_codec.cc)
