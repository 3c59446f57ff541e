target_sources(vazadaz-iduzi PRIVATE ${CMAKE_CURRENT_LIST_DIR}/keyfile_codec.cc)
# The test controls' entry points.
if(ROZEDUZARI_TEST_CONTROLS)
  target_sources(vazadaz-iduzi PRIVATE ${CMAKE_CURRENT_LIST_DIR}/control.cc)
endif()
