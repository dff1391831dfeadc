# End-to-end tests of the installed tavpcx, with Debian's python3 (which has
# Pillow); the Windows build runs under Wine from its own installed folder.
if(NOT TARGET tavpcx)
  return()
endif()
set(TAV_STAGE ${CMAKE_BINARY_DIR}/stage)
add_test(NAME tool_install
         COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${TAV_STAGE})
set_tests_properties(tool_install PROPERTIES FIXTURES_SETUP tool_installed)
# One end-to-end suite: its script run against the installed tool (under Wine
# for the Windows build), after the install.
function(tav_tool_e2e name script timeout)
  if(WIN32)
    set(tool ${TAV_STAGE}/bin/tavpcx.exe)
  else()
    set(tool ${TAV_STAGE}/bin/tavpcx)
  endif()
  add_test(NAME ${name} COMMAND /usr/bin/python3 ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${script}
                                ${tool} -v)
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED tool_installed TIMEOUT ${timeout})
  if(WIN32)
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "TAVPCX_RUNNER=${PROJECT_SOURCE_DIR}/cmake/wine-run")
  endif()
endfunction()

tav_tool_e2e(tool_e2e tavpcx_e2e.py 900)
# The causes of failures: unprivileged users, a read-only mount, cut documents.
tav_tool_e2e(tool_causes_e2e tavpcx_causes_e2e.py 300)
# Edits that meet other edits, other users and the page limit.
tav_tool_e2e(tool_concurrency_e2e concurrency_e2e.py 900)
# The conveniences a user of such tools expects: words, names, resolutions,
# page types and their notes, help, manual page and completion.
tav_tool_e2e(tool_conveniences_e2e conveniences_e2e.py 900)
# What the tool does with its outputs: inputs never replaced, standard output,
# private temporaries, signals, leftovers of dead processes.
tav_tool_e2e(tool_outputs_e2e tavpcx_outputs_e2e.py 900)
# Hostile and large inputs: the pixel and page limits, bounded memory, damaged files.
tav_tool_e2e(tool_bounds_e2e bounds_e2e.py 900)
if(TAV_SANITIZE AND NOT WIN32)
  # The sanitizers' own memory is no figure of the tool's.
  set_tests_properties(tool_bounds_e2e PROPERTIES ENVIRONMENT "TAVPCX_SANITIZED=1")
endif()
