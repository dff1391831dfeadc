# A host's view: the driver is loaded by its file name at run time and used only
# through its entry table and the tag library.
tav_add_gtest(integration_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_load_test.cpp
  LIBS tav_platform tavtiffn)
add_dependencies(integration_tests tavpcxn)
target_compile_definitions(integration_tests PRIVATE
  TAV_DRIVER_DEF="${PROJECT_SOURCE_DIR}/driver/tavpcxn.def")

if(NOT WIN32)
  # Only the names of the export list leave the shared object.
  add_test(NAME driver_exports_only_the_api
    COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:tavpcxn> -DDEF=${PROJECT_SOURCE_DIR}/driver/tavpcxn.def
            -P ${CMAKE_CURRENT_LIST_DIR}/check_exports.cmake)
endif()
