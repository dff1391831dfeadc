# A host project outside the tree, built against this build installed in a
# prefix of its own, through the CMake package and through pkg-config, and
# run without LD_LIBRARY_PATH. Linux only: the Windows prefix has the same
# layout, but its programs would run under Wine.
if(NOT WIN32)
  set(flags "")
  if(TAV_SANITIZE)
    set(flags "-fsanitize=address,undefined")
  endif()
  add_test(NAME consumer_builds_against_the_installed_prefix
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
            -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/consumer "-DGENERATOR=${CMAKE_GENERATOR}"
            -DC_COMPILER=${CMAKE_C_COMPILER} -DCXX_COMPILER=${CMAKE_CXX_COMPILER} "-DFLAGS=${flags}"
            -P ${CMAKE_CURRENT_LIST_DIR}/run_consumer.cmake)
  set_tests_properties(consumer_builds_against_the_installed_prefix PROPERTIES TIMEOUT 300)
endif()
