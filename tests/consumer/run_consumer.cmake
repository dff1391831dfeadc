# Installs a build into a fresh prefix, then builds the consumer project
# against it twice, through the CMake package and through pkg-config (the C
# program alone), and runs what it built without LD_LIBRARY_PATH.
#
#   cmake -DBUILD_DIR=<tavpcx build> -DWORK_DIR=<scratch folder>
#         -DGENERATOR=<generator> -DC_COMPILER=<cc> -DCXX_COMPILER=<c++>
#         [-DFLAGS=<compile and link flags>] -P run_consumer.cmake
set(project_dir ${CMAKE_CURRENT_LIST_DIR}/project)
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${result}): ${command}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
unset(ENV{LD_LIBRARY_PATH})

# The CMake package.
run(${CMAKE_COMMAND} -S ${project_dir} -B ${WORK_DIR}/cmake -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_CXX_FLAGS=${FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake)
run(${WORK_DIR}/cmake/consumer ${WORK_DIR}/cmake.dcx)
run(${WORK_DIR}/cmake/codec_consumer)

# pkg-config, looking at the prefix only. The program records where the
# libraries are (a RUNPATH), as a program built against a private prefix must.
set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/lib/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})
execute_process(COMMAND pkg-config --cflags --libs tavpcxn
  OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
execute_process(COMMAND pkg-config --variable=libdir tavpcxn
  OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0 OR libdir STREQUAL "")
  message(FATAL_ERROR "pkg-config does not know tavpcxn in ${prefix}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
run(${C_COMPILER} -std=c99 -Wall -Wextra -Werror ${flags} -o ${WORK_DIR}/pc_consumer
    ${project_dir}/consumer.c ${pc_flags} -Wl,-rpath,${libdir})
run(${WORK_DIR}/pc_consumer ${WORK_DIR}/pkg-config.dcx)
