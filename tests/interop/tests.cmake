# Files of other programs read with the driver and the host codec, compared
# with what those programs decode themselves.
tav_add_gtest(interop_tests LIBS tavpcx_static tavpcxcodec SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/generated_peers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interop_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/peer_files_test.cpp)

# Under Wine the other readers do not run: the build machine decodes the
# other suites' files beforehand, and the tests compare with those pictures.
if(WIN32)
  set(TAV_INTEROP_REFERENCES ${PROJECT_BINARY_DIR}/interop-references)
  add_custom_command(
    OUTPUT ${TAV_INTEROP_REFERENCES}/made
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/make_references.sh ${TAV_PEERS_DIR} ${TAV_INTEROP_REFERENCES}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make_references.sh
    COMMENT "Decoding the other readers' files with those readers"
    VERBATIM)
  add_custom_target(interop_references DEPENDS ${TAV_INTEROP_REFERENCES}/made)
  add_dependencies(interop_tests interop_references)
  target_compile_definitions(interop_tests PRIVATE TAV_INTEROP_REFERENCES="${TAV_INTEROP_REFERENCES}")
endif()
