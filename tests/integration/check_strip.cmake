# A stripped install with debug files: the installed driver carries no debug
# information but a link to its .debug file beside it, which has it all.
#
#   cmake -DBUILD_DIR=<build> -DWORK_DIR=<folder> -DOBJDUMP=<objdump>
#         -DLIB=<the driver in the build> -DDEST=<bin or lib> -P check_strip.cmake

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -DCMAKE_INSTALL_PREFIX=${WORK_DIR}
                        -DCMAKE_INSTALL_DO_STRIP=1 -DTAV_INSTALL_DEBUG_FILES=ON
                        -P ${BUILD_DIR}/cmake_install.cmake
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the stripped install failed (${rc})")
endif()

get_filename_component(name ${LIB} NAME)
set(installed ${WORK_DIR}/${DEST}/${name})
function(sections file out)
  execute_process(COMMAND ${OBJDUMP} -h ${file} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${file}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

sections(${installed} stripped)
if(stripped MATCHES "\\.debug_info")
  message(FATAL_ERROR "${installed} still has debug information")
endif()
if(NOT stripped MATCHES "\\.gnu_debuglink")
  message(FATAL_ERROR "${installed} has no link to its debug file")
endif()
if(NOT EXISTS ${installed}.debug)
  message(FATAL_ERROR "no ${installed}.debug")
endif()
sections(${installed}.debug kept)
if(NOT kept MATCHES "\\.debug_info")
  message(FATAL_ERROR "${installed}.debug has no debug information")
endif()
file(SIZE ${LIB} built)
file(SIZE ${installed} size)
message(STATUS "${name}: ${built} bytes built, ${size} installed")
if(NOT size LESS built)
  message(FATAL_ERROR "${installed} (${size} bytes) is no smaller than the build's (${built})")
endif()
