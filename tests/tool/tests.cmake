# End-to-end tests of the installed tavpcx, with Debian's python3 (which has
# Pillow); the Windows build runs under Wine from its own installed folder.
if(NOT TARGET tavpcx)
  return()
endif()
set(TAV_STAGE ${CMAKE_BINARY_DIR}/stage)
add_test(NAME tool_install
         COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${TAV_STAGE})
set_tests_properties(tool_install PROPERTIES FIXTURES_SETUP tool_installed)
if(WIN32)
  add_test(NAME tool_e2e
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tavpcx_e2e.py
                   ${TAV_STAGE}/bin/tavpcx.exe -v)
  set_tests_properties(tool_e2e PROPERTIES
    ENVIRONMENT "TAVPCX_RUNNER=${CMAKE_SOURCE_DIR}/cmake/wine-run")
else()
  add_test(NAME tool_e2e
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tavpcx_e2e.py
                   ${TAV_STAGE}/bin/tavpcx -v)
endif()
set_tests_properties(tool_e2e PROPERTIES FIXTURES_REQUIRED tool_installed TIMEOUT 900)
# Edits that meet other edits, other users and the page limit.
if(WIN32)
  add_test(NAME tool_concurrency_e2e
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/concurrency_e2e.py
                   ${TAV_STAGE}/bin/tavpcx.exe -v)
  set_tests_properties(tool_concurrency_e2e PROPERTIES
    ENVIRONMENT "TAVPCX_RUNNER=${CMAKE_SOURCE_DIR}/cmake/wine-run")
else()
  add_test(NAME tool_concurrency_e2e
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/concurrency_e2e.py
                   ${TAV_STAGE}/bin/tavpcx -v)
endif()
set_tests_properties(tool_concurrency_e2e PROPERTIES FIXTURES_REQUIRED tool_installed TIMEOUT 900)
