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
# The causes of failures: unprivileged users, a read-only mount, cut documents.
add_test(NAME tool_causes_e2e
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tavpcx_causes_e2e.py
                 ${TAV_STAGE}/bin/tavpcx$<$<BOOL:${WIN32}>:.exe> -v)
if(WIN32)
  set_tests_properties(tool_causes_e2e PROPERTIES
    ENVIRONMENT "TAVPCX_RUNNER=${CMAKE_SOURCE_DIR}/cmake/wine-run")
endif()
set_tests_properties(tool_causes_e2e PROPERTIES FIXTURES_REQUIRED tool_installed TIMEOUT 300)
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

# The conveniences a user of such tools expects: words, names, resolutions,
# page types and their notes, help, manual page and completion.
if(WIN32)
  add_test(NAME tool_conveniences_e2e
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/conveniences_e2e.py
                   ${TAV_STAGE}/bin/tavpcx.exe -v)
  set_tests_properties(tool_conveniences_e2e PROPERTIES
    ENVIRONMENT "TAVPCX_RUNNER=${CMAKE_SOURCE_DIR}/cmake/wine-run")
else()
  add_test(NAME tool_conveniences_e2e
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/conveniences_e2e.py
                   ${TAV_STAGE}/bin/tavpcx -v)
endif()
set_tests_properties(tool_conveniences_e2e PROPERTIES FIXTURES_REQUIRED tool_installed
                     TIMEOUT 900)
# What the tool does with its outputs: inputs never replaced, standard output,
# private temporaries, signals, leftovers of dead processes.
if(WIN32)
  set(TAV_TOOL_EXE ${TAV_STAGE}/bin/tavpcx.exe)
else()
  set(TAV_TOOL_EXE ${TAV_STAGE}/bin/tavpcx)
endif()
add_test(NAME tool_outputs_e2e
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tavpcx_outputs_e2e.py ${TAV_TOOL_EXE} -v)
set_tests_properties(tool_outputs_e2e PROPERTIES FIXTURES_REQUIRED tool_installed TIMEOUT 900)
if(WIN32)
  set_tests_properties(tool_outputs_e2e PROPERTIES
    ENVIRONMENT "TAVPCX_RUNNER=${CMAKE_SOURCE_DIR}/cmake/wine-run")
endif()
# Hostile and large inputs: the pixel and page limits, bounded memory, damaged files.
if(WIN32)
  add_test(NAME tool_bounds_e2e
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/bounds_e2e.py
                   ${TAV_STAGE}/bin/tavpcx.exe -v)
  set_tests_properties(tool_bounds_e2e PROPERTIES
    ENVIRONMENT "TAVPCX_RUNNER=${CMAKE_SOURCE_DIR}/cmake/wine-run")
else()
  add_test(NAME tool_bounds_e2e
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/bounds_e2e.py
                   ${TAV_STAGE}/bin/tavpcx -v)
  if(TAV_SANITIZE)
    # The sanitizers' own memory is no figure of the tool's.
    set_tests_properties(tool_bounds_e2e PROPERTIES ENVIRONMENT "TAVPCX_SANITIZED=1")
  endif()
endif()
set_tests_properties(tool_bounds_e2e PROPERTIES FIXTURES_REQUIRED tool_installed TIMEOUT 900)
