# The Python package's tests: pytest on the installed package (a prefix of
# its own in the build folder, installed by the first test), with Debian's
# python3, which has Pillow, numpy and Dask. Every test case is its own ctest
# entry, found when ctest starts (python_tests.cmake.in).
set(TAV_PYTHON_STAGE ${PROJECT_BINARY_DIR}/python-stage)
add_test(NAME python_install
         COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${TAV_PYTHON_STAGE})
set_tests_properties(python_install PROPERTIES FIXTURES_SETUP python_installed)
set(TAV_PYTHON_ENV
  "PYTHONPATH=${TAV_PYTHON_STAGE}/lib/python3/dist-packages"
  "TAV_PEERS_DIR=${PROJECT_SOURCE_DIR}/../shared/data/peers"
  "TAV_EXAMPLES_DIR=${PROJECT_SOURCE_DIR}/examples"
  "PYTHONDONTWRITEBYTECODE=1")
if(TAV_SANITIZE)
  # The interpreter is not instrumented: the sanitizers' runtimes are
  # loaded first, and leaks are not reported (the interpreter keeps much
  # for the life of the process).
  foreach(runtime asan ubsan)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${runtime}.so
                    OUTPUT_VARIABLE lib_${runtime} OUTPUT_STRIP_TRAILING_WHITESPACE)
  endforeach()
  list(APPEND TAV_PYTHON_ENV "LD_PRELOAD=${lib_asan}:${lib_ubsan}" "ASAN_OPTIONS=detect_leaks=0")
endif()
set(TAV_PYTHON_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TAV_PYTHON_BUILD_PACKAGE ${CMAKE_CURRENT_BINARY_DIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/python_tests.cmake.in
               ${CMAKE_CURRENT_BINARY_DIR}/python_tests.cmake @ONLY)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
             ${CMAKE_CURRENT_BINARY_DIR}/python_tests.cmake)
