# The host's PCX run-length codec and the test builders: a program of their
# own, linked with the codec library only.
file(GLOB TAV_CODEC_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
tav_add_gtest(codec_tests SOURCES ${TAV_CODEC_TEST_SOURCES} LIBS tavpcxcodec)

# The header record on its own, until the whole driver links into page_tests.
tav_add_gtest(pcx_header_tests
  SOURCES ${CMAKE_SOURCE_DIR}/tests/page/pcx_header_test.cpp ${CMAKE_SOURCE_DIR}/page/pcx_header.cpp
  LIBS tav_headers)
target_include_directories(pcx_header_tests PRIVATE ${CMAKE_SOURCE_DIR})
