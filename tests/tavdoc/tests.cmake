# The document library, through its public header only.
tav_add_gtest(tavdoc_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/document_test.cpp LIBS tavdoc)
add_dependencies(tavdoc_tests tavpcxn tavramn)
