# The format list and the host version check.
#
# format_tests: the table, the callback, the enumeration through the build's
# own tag library, and the version reader and warning with a stand-in for the
# version information.
tav_add_gtest(format_tests LIBS tavpcx_static SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/enumeration_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format_table_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format_test_util.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_version_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tag_library_enum_test.cpp)
target_compile_definitions(format_tests PRIVATE TAV_TIFFN_FILE_VERSION="${TAV_TIFFN_FILE_VERSION}")

# Host versions for real: per scenario a folder holding one build of the tag
# library, the localisation library and a copy of the probe program, which is
# linked with the driver. The version is read once per process, so every
# scenario runs as a process of its own.
add_library(format_host_probe_objects OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/host_probe/host_version_probe_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format_test_util.cpp)
target_link_libraries(format_host_probe_objects PRIVATE tavpcx_static tav_test_support GTest::gtest)

# A tag library without GetFormatNameProcExW.
file(READ ${PROJECT_SOURCE_DIR}/host/tavtiffn/tavtiffn.def TAV_FORMAT_DEF)
string(REGEX REPLACE "[ \t]*GetFormatNameProcExW@[^\n]*\n" "" TAV_FORMAT_DEF "${TAV_FORMAT_DEF}")
set(TAV_FORMAT_NO_WIDE_DEF ${CMAKE_CURRENT_BINARY_DIR}/format_no_wide/tavtiffn.def)
file(WRITE ${TAV_FORMAT_NO_WIDE_DEF} "${TAV_FORMAT_DEF}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/tavtiffn/tavtiffn.def)

# format_host_scenario(<name> [NO_WIDE] [VERSION <text>] [BLOCK <tav_version_block arguments>...])
function(format_host_scenario name)
  cmake_parse_arguments(S "NO_WIDE" "VERSION" "BLOCK" ${ARGN})
  set(folder ${PROJECT_BINARY_DIR}/bin/format_host_${name})
  set(library format_tavtiffn_${name})
  set(args OUTPUT_DIRECTORY ${folder})
  if(S_NO_WIDE)
    list(APPEND args DEF ${TAV_FORMAT_NO_WIDE_DEF})
  endif()
  if(DEFINED S_VERSION)
    list(APPEND args VERSION ${S_VERSION})
  elseif(S_BLOCK)
    list(APPEND args BLOCK ${S_BLOCK})
  endif()
  tavtiffn_library(${library} ${args})

  set(probe format_host_${name})
  add_executable(${probe} $<TARGET_OBJECTS:format_host_probe_objects>)
  target_link_libraries(${probe} PRIVATE tavpcx_static tav_test_support GTest::gtest_main)
  set_target_properties(${probe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${folder})
  add_dependencies(${probe} ${library})
  # The program must find this folder's tag library and no other.
  if(NOT WIN32)
    set_target_properties(${probe} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")
  endif()
  tav_copy_library(${probe} tavlocn ${folder})
  add_test(NAME ${probe} COMMAND ${probe})
  set_tests_properties(${probe} PROPERTIES WORKING_DIRECTORY ${folder} TIMEOUT 300)
endfunction()

string(REPEAT "x" 20000 TAV_FORMAT_LONG_TEXT)
format_host_scenario(v51_180 VERSION 51.180.0.0)
format_host_scenario(v51_179 VERSION 51.179.0.0)
format_host_scenario(v50_999 VERSION 50.999)
format_host_scenario(v52_0 VERSION 52.0)
format_host_scenario(v51 VERSION 51)
format_host_scenario(no_block)
# The fixed part says 51.179; only the FileVersion text counts.
format_host_scenario(no_file_version
  BLOCK FILE_VERSION 51.179.0.0 TRANSLATIONS 0409:04b0 NO_FILE_VERSION_STRING STRINGS "ProductName=tavpcx")
format_host_scenario(no_translations
  BLOCK FILE_VERSION 51.179.0.0 TRANSLATIONS 0409:04b0 NO_VAR_FILE_INFO)
format_host_scenario(empty_translations BLOCK FILE_VERSION 51.180.0.0)
format_host_scenario(empty_file_version
  BLOCK FILE_VERSION 51.180.0.0 TRANSLATIONS 0409:04b0 NO_FILE_VERSION_STRING STRINGS "FileVersion=")
# More than 65535 bytes of version information, FileVersion behind a long text.
format_host_scenario(large_block
  BLOCK FILE_VERSION 51.179.0.0 TRANSLATIONS 0409:04b0 NO_FILE_VERSION_STRING
        STRINGS "Comments=${TAV_FORMAT_LONG_TEXT}" "FileVersion=51.179.0.0")
format_host_scenario(no_wide NO_WIDE VERSION 51.180.0.0)
