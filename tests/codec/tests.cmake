# The host's PCX run-length codec and the test builders: a program of their
# own, linked with the codec library only.
file(GLOB TAV_CODEC_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
tav_add_gtest(codec_tests SOURCES ${TAV_CODEC_TEST_SOURCES} LIBS tavpcxcodec)
