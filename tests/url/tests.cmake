# URL streams against real servers on 127.0.0.1 (tests/url/servers.py). The
# internet library is loaded by the driver at run time, never linked: one
# test checks that a file name loads none.
set(url_dir ${CMAKE_CURRENT_LIST_DIR})
if(NOT WIN32)
  tav_add_gtest(url_tests
    SOURCES ${url_dir}/url_stream_test.cpp ${url_dir}/local_server.cpp
            ${url_dir}/../interop/interop_support.cpp
    LIBS tavpcx_static tavpcxcodec)
  add_dependencies(url_tests tavinet)
  # The cache against other users and leftovers, in a process of its own.
  tav_add_gtest(url_cache_tests
    SOURCES ${url_dir}/cache_trust_test.cpp ${url_dir}/local_server.cpp
    LIBS tavpcx_static tavpcxcodec)
  add_dependencies(url_cache_tests tavinet)
else()
  # Wine's own WinINet; a second run with it switched off stands for a
  # machine without one.
  tav_add_gtest(url_tests
    SOURCES ${url_dir}/wine_url_test.cpp ${url_dir}/local_server.cpp
            ${url_dir}/../interop/interop_support.cpp
    LIBS tavpcx_static tavpcxcodec)
  add_test(NAME url_tests_without_wininet COMMAND url_tests)
  set_tests_properties(url_tests_without_wininet PROPERTIES
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/bin
    ENVIRONMENT "TAV_EXPECT_NO_WININET=1;TAV_WINE_DLL_OVERRIDES=wininet=d")
endif()

# Probes, each in a folder of its own beside one stand-in for the internet
# library (or none), since an unusable library is remembered by the process:
#   missing  no library at all (the real one appears later and is not tried)
#   partial  a library without InternetSetFilePointer
#   cut      a download whose read fails part-way, in a cache that would
#            keep the broken part
if(NOT WIN32)
  foreach(scenario missing partial cut)
    set(folder ${PROJECT_BINARY_DIR}/bin/url_${scenario})
    set(probe url_probe_${scenario})
    add_executable(${probe} ${url_dir}/probe/url_probe_test.cpp)
    target_link_libraries(${probe} PRIVATE tavpcx_static tav_test_support GTest::gtest_main)
    target_compile_definitions(${probe} PRIVATE TAV_URL_PROBE_${scenario}
                                                TAV_TAVINET_FILE="$<TARGET_FILE:tavinet>")
    set_target_properties(${probe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${folder}
                                              BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")
    add_dependencies(${probe} tavinet)
    if(NOT scenario STREQUAL "missing")
      set(fake fake_tavinet_${scenario})
      set(def ${url_dir}/probe/fake_tavinet.def)
      if(scenario STREQUAL "partial")
        set(def ${url_dir}/probe/fake_tavinet_partial.def)
      endif()
      add_library(${fake} SHARED ${url_dir}/probe/fake_tavinet.cpp)
      target_link_libraries(${fake} PRIVATE tav_headers)
      target_compile_definitions(${fake} PRIVATE FAKE_TAVINET_${scenario})
      tav_export_list(${fake} ${def})
      set_target_properties(${fake} PROPERTIES OUTPUT_NAME tavinet LIBRARY_OUTPUT_DIRECTORY ${folder})
      add_dependencies(${probe} ${fake})
    endif()
    foreach(dep tavtiffn tavlocn)
      tav_copy_library(${probe} ${dep} ${folder})
    endforeach()
    add_test(NAME ${probe} COMMAND ${probe})
    set_tests_properties(${probe} PROPERTIES WORKING_DIRECTORY ${folder} TIMEOUT 300)
  endforeach()
endif()
