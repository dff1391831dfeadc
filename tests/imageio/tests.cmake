# The image-file codecs of the tool, checked against Pillow and ImageMagick where they run.
file(GLOB TAV_IMAGEIO_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
tav_add_gtest(imageio_tests SOURCES ${TAV_IMAGEIO_TEST_SOURCES} LIBS tav_imageio)
