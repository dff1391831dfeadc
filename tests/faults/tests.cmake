# Fault injection: every scenario of a host's work run again and again with
# the 1st, 2nd, ... stream call or allocation failing. A program of its own,
# linked with the host's codec for the pages it writes.
tav_add_gtest(faults_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_and_heap_faults_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/regressions_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/fault_harness.cpp
          ${CMAKE_CURRENT_LIST_DIR}/fault_scenarios.cpp
  LIBS tavpcx_static tavpcxcodec)

# The same scenarios with C++ allocations failing (the tag library's among
# them): the program replaces operator new, so it is a program of its own.
tav_add_gtest(faults_new_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cpp_allocation_faults_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/failing_new/failing_new.cpp
          ${CMAKE_CURRENT_LIST_DIR}/fault_harness.cpp
          ${CMAKE_CURRENT_LIST_DIR}/fault_scenarios.cpp
  LIBS tavpcx_static tavpcxcodec)
