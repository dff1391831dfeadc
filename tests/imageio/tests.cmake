# The image-file codecs of the tool, checked against Pillow and ImageMagick where they run.
if(TARGET tav_imageio)
  tav_add_gtest(imageio_tests LIBS tav_imageio SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/damaged_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/formats_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/image_io_test_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pages_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/peer_files_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pnm_test.cpp)
endif()
