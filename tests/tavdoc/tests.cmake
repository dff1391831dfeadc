# The document library, through its public header only.
tav_add_gtest(tavdoc_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/document_test.cpp LIBS tavdoc)
add_dependencies(tavdoc_tests tavpcxn tavramn)
# Commits that survive a crash: children killed during edits.
tav_add_gtest(tavdoc_atomic_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/atomic_commit_test.cpp
              LIBS tavdoc)
add_dependencies(tavdoc_atomic_tests tavpcxn tavramn)
# Edits that lose nothing: new names made exclusively, locks between editors,
# appends that are all or nothing, permissions kept, pages handed over in
# pieces.
tav_add_gtest(tavdoc_safety_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/create_new_test.cpp
              ${CMAKE_CURRENT_LIST_DIR}/lock_test.cpp ${CMAKE_CURRENT_LIST_DIR}/append_test.cpp
              ${CMAKE_CURRENT_LIST_DIR}/permissions_test.cpp ${CMAKE_CURRENT_LIST_DIR}/pieces_test.cpp
              LIBS tavdoc)
add_dependencies(tavdoc_safety_tests tavpcxn tavramn)
target_sources(tavdoc_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pixel_limit_test.cpp)
# Refusals, lifetime and error kinds; drops root for the permission cases.
tav_add_gtest(tavdoc_error_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/errors_test.cpp LIBS tavdoc)
add_dependencies(tavdoc_error_tests tavpcxn tavramn)
# Stored pages read and decoded in pieces.
target_sources(tavdoc_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/read_pieces_test.cpp)
