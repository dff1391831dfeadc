# Writing documents end to end: page-list edits and compaction, a full disk,
# and peers reading what we write (the page layer's writing is tested with
# the page tests). Linked with the host's codec, which makes the coded data
# as a host would.
set(TAV_WRITE_SUPPORT ${CMAKE_CURRENT_LIST_DIR}/write_support.cpp)
set(TAV_WRITE_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/document_edit_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/full_disk_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/peers_test.cpp)
tav_add_gtest(write_tests SOURCES ${TAV_WRITE_TESTS} ${TAV_WRITE_SUPPORT}
  LIBS tavpcx_static tavpcxcodec)

# Failing the tag library's allocations replaces the program's nothrow
# operator new, so these run in a program of their own.
tav_add_gtest(write_alloc_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/open_failure_test.cpp ${TAV_WRITE_SUPPORT}
          ${PROJECT_SOURCE_DIR}/tests/failing_new/failing_new.cpp
  LIBS tavpcx_static tavpcxcodec)
