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

# Includes run only down the layers; the scan itself is seen to catch one
# that runs back up.
add_test(NAME sources_include_down_the_layers
  COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake)
add_test(NAME layer_scan_catches_an_upward_include
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_LIST_DIR}/layer_fixture
          -P ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake)
set_tests_properties(layer_scan_catches_an_upward_include PROPERTIES
  PASS_REGULAR_EXPRESSION "document/doc_open.cpp includes page/pcx_page.h \\(document may not reach page\\)")
add_test(NAME layer_scan_catches_an_unguarded_header
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_LIST_DIR}/layer_fixture
          -P ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake)
set_tests_properties(layer_scan_catches_an_unguarded_header PROPERTIES
  PASS_REGULAR_EXPRESSION "page/pcx_page.h has no guard \\(#ifndef TAVPCX_BUILDING_DRIVER")

# The internal headers refuse to be compiled outside the driver's build, even
# where a host finds them.
if(NOT MSVC)
  add_test(NAME internal_headers_refuse_a_host
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -I${PROJECT_SOURCE_DIR}/include
            -I${TAV_INCLUDE_driver} -I${TAV_INCLUDE_platform}
            ${CMAKE_CURRENT_LIST_DIR}/host_uses_internals.cpp)
  set_tests_properties(internal_headers_refuse_a_host PROPERTIES PASS_REGULAR_EXPRESSION
    "an internal header of the driver.*an internal header of the platform layer")
endif()

# A stripped install keeps the debug information beside the libraries when
# asked to (RelWithDebInfo builds have it to keep).
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" AND CMAKE_OBJDUMP)
  if(WIN32)
    set(dest bin)
  else()
    set(dest lib)
  endif()
  add_test(NAME stripped_install_keeps_debug_files
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
            -DWORK_DIR=${PROJECT_BINARY_DIR}/stripped-install -DOBJDUMP=${CMAKE_OBJDUMP}
            -DLIB=$<TARGET_FILE:tavpcxn> -DDEST=${dest} -P ${CMAKE_CURRENT_LIST_DIR}/check_strip.cmake)
endif()
