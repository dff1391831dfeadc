# The host's PCX run-length codec and the test builders: a program of their
# own, linked with the codec library only.
tav_add_gtest(codec_tests LIBS tavpcxcodec SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/pcx_builder_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pcx_codec_peers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pcx_codec_test.cpp)
