# Programs and libraries of the stream-layer tests beyond io_tests.

# io_tests loads the real RAM-stream library at run time; it is no link
# dependency, so make sure it is built.
if(TARGET io_tests AND TARGET tavramn)
  add_dependencies(io_tests tavramn)
  target_compile_definitions(io_tests PRIVATE TAV_HAVE_TAVRAMN=1)
endif()

# Stand-ins for tavramn, each in a folder of its own with its own copy of a
# probe program: the registry of RAM-stream libraries is process-wide and
# remembers a failed load, so every situation needs a fresh process.
#   version2  a table of version 2 under the older export name: refused
#   no_table  a library that loads but offers no table
#   missing   no library at all (the real one appears later and is not tried)
#   ansi      a version-3 table (ANSI names) without seek and remove entries
set(probe_dir ${CMAKE_CURRENT_LIST_DIR}/ram_probe)
foreach(scenario version2 no_table missing ansi)
  set(folder ${PROJECT_BINARY_DIR}/bin/ram_${scenario})
  set(probe io_ram_probe_${scenario})
  add_executable(${probe} ${probe_dir}/ram_probe_test.cpp)
  target_link_libraries(${probe} PRIVATE tavpcx_static tav_test_support GTest::gtest_main)
  target_compile_definitions(${probe} PRIVATE TAV_RAM_PROBE_${scenario})
  set_target_properties(${probe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${folder})
  if(NOT scenario STREQUAL "missing")
    set(fake fake_tavramn_${scenario})
    add_library(${fake} SHARED ${probe_dir}/${fake}.cpp)
    target_link_libraries(${fake} PRIVATE tav_headers)
    tav_export_list(${fake} ${probe_dir}/${fake}.def)
    set_target_properties(${fake} PROPERTIES OUTPUT_NAME tavramn
      LIBRARY_OUTPUT_DIRECTORY ${folder} RUNTIME_OUTPUT_DIRECTORY ${folder}
      ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib/${fake})
    add_dependencies(${probe} ${fake})
  elseif(TARGET tavramn)
    add_dependencies(${probe} tavramn)  # copied in by the probe itself
  endif()
  # The shared libraries the probe links go beside it; the probe must not
  # find the build's real tavramn through a search path.
  if(WIN32)
    add_custom_command(TARGET ${probe} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_RUNTIME_DLLS:${probe}> ${folder}
      COMMAND_EXPAND_LISTS VERBATIM)
  else()
    set_target_properties(${probe} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")
    foreach(dep tavtiffn tavlocn)
      if(TARGET ${dep})
        tav_copy_library(${probe} ${dep} ${folder})
      endif()
    endforeach()
  endif()
  add_test(NAME ${probe} COMMAND ${probe})
  set_tests_properties(${probe} PROPERTIES WORKING_DIRECTORY ${folder} TIMEOUT 300)
endforeach()
