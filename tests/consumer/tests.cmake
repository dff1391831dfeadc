# A host project outside the tree, built against this build installed in a
# prefix of its own (through the CMake package and through pkg-config) and,
# on Linux, with the sources taken in as a subdirectory; its programs run
# without LD_LIBRARY_PATH. The Windows programs run under Wine.
set(flags "")
set(modes installed subdirectory)
set(cross "")
if(WIN32)
  # No runtime DLL beside the programs, as for the tests.
  set(flags "-static")
  set(modes installed)
  set(cross -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE} -DRUNNER=${CMAKE_CROSSCOMPILING_EMULATOR})
elseif(TAV_SANITIZE)
  set(flags "-fsanitize=address,undefined")
endif()
foreach(mode IN LISTS modes)
  add_test(NAME consumer_${mode}
    COMMAND ${CMAKE_COMMAND} -DMODE=${mode} -DBUILD_DIR=${PROJECT_BINARY_DIR}
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/consumer_${mode}
            "-DGENERATOR=${CMAKE_GENERATOR}" -DC_COMPILER=${CMAKE_C_COMPILER}
            -DCXX_COMPILER=${CMAKE_CXX_COMPILER} -DSOVERSION=${PROJECT_VERSION_MAJOR}
            "-DFLAGS=${flags}" ${cross} -P ${CMAKE_CURRENT_LIST_DIR}/run_consumer.cmake)
  set_tests_properties(consumer_${mode} PROPERTIES TIMEOUT 600)
endforeach()
