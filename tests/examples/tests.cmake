# The examples run on real files: PBM pages made by ImageMagick become a DCX
# document, which the other example turns back into the same pixels.
if(NOT TARGET images_to_dcx)
  return()
endif()
add_test(NAME examples
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/run_examples.py
                 $<TARGET_FILE:images_to_dcx> $<TARGET_FILE:dcx_to_images>)
if(WIN32)
  set_tests_properties(examples PROPERTIES
    ENVIRONMENT "TAV_RUNNER=${CMAKE_SOURCE_DIR}/cmake/wine-run")
endif()
