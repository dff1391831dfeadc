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

# The TIFF and PDF module: loaded only where needed, found in the build tree and the install.
if(TARGET tavpcx_imageio_tiffpdf AND TARGET tavpcx)
  add_test(NAME imageio_module_e2e
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/module_e2e.py
                   $<TARGET_FILE:tavpcx> ${CMAKE_BINARY_DIR}/stage/bin/tavpcx -v)
  set_tests_properties(imageio_module_e2e PROPERTIES FIXTURES_REQUIRED tool_installed
                       TIMEOUT 120)
endif()
