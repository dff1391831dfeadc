# The document library, through its public header only.
tav_add_gtest(tavdoc_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/document_test.cpp LIBS tavdoc)
add_dependencies(tavdoc_tests tavpcxn tavramn)
# Commits that survive a crash: children killed during edits.
tav_add_gtest(tavdoc_atomic_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/atomic_commit_test.cpp
              LIBS tavdoc)
add_dependencies(tavdoc_atomic_tests tavpcxn tavramn)
# Refusals, lifetime and error kinds; drops root for the permission cases.
tav_add_gtest(tavdoc_error_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/errors_test.cpp LIBS tavdoc)
add_dependencies(tavdoc_error_tests tavpcxn tavramn)
