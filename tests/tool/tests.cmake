# End-to-end tests of the installed tavpcx (Linux; Debian's python3 has Pillow).
if(NOT WIN32)
  set(TAV_STAGE ${CMAKE_BINARY_DIR}/stage)
  add_test(NAME tool_install
           COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${TAV_STAGE})
  set_tests_properties(tool_install PROPERTIES FIXTURES_SETUP tool_installed)
  add_test(NAME tool_e2e
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tavpcx_e2e.py ${TAV_STAGE}/bin/tavpcx -v)
  set_tests_properties(tool_e2e PROPERTIES FIXTURES_REQUIRED tool_installed TIMEOUT 600)
endif()
