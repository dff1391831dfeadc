# Builds the consumer project and runs what it built, without LD_LIBRARY_PATH.
#
#   cmake -DMODE=installed|subdirectory -DBUILD_DIR=<tavpcx build>
#         -DSOURCE_DIR=<tavpcx sources> -DWORK_DIR=<scratch folder>
#         -DGENERATOR=<generator> -DC_COMPILER=<cc> -DCXX_COMPILER=<c++>
#         -DSOVERSION=<major version> [-DFLAGS=<compile and link flags>]
#         -P run_consumer.cmake
#
# installed:     the build is installed into a fresh prefix, and the project
#                built against it twice: through the CMake package, and
#                through pkg-config (the C program alone).
# subdirectory:  the project takes the tavpcx sources in with add_subdirectory.
set(project_dir ${CMAKE_CURRENT_LIST_DIR}/project)
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${result}): ${command}")
  endif()
endfunction()

function(build_project build_dir)
  run(${CMAKE_COMMAND} -S ${project_dir} -B ${build_dir} -G ${GENERATOR}
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}"
      "-DCMAKE_SHARED_LINKER_FLAGS=${FLAGS}" ${ARGN})
  run(${CMAKE_COMMAND} --build ${build_dir})
  run(${build_dir}/consumer ${build_dir}/consumer.dcx)
  run(${build_dir}/codec_consumer)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
unset(ENV{LD_LIBRARY_PATH})

if(MODE STREQUAL "subdirectory")
  build_project(${WORK_DIR}/subdirectory -DTAVPCX_SOURCE_DIR=${SOURCE_DIR})
  return()
endif()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Versioned shared objects: lib<name>.so links to the file named by the
# SONAME, and the driver looks for the others beside itself.
find_program(READELF readelf REQUIRED)
foreach(library tavpcxn tavtiffn tavlocn tavramn)
  set(file ${prefix}/lib/lib${library}.so)
  if(NOT IS_SYMLINK ${file} OR NOT EXISTS ${file}.${SOVERSION})
    message(FATAL_ERROR "no lib${library}.so linking to lib${library}.so.${SOVERSION}")
  endif()
  execute_process(COMMAND ${READELF} -d ${file} OUTPUT_VARIABLE dynamic)
  if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[lib${library}\\.so\\.${SOVERSION}\\]")
    message(FATAL_ERROR "lib${library}.so does not have the SONAME lib${library}.so.${SOVERSION}")
  endif()
  if(NOT dynamic MATCHES "\\(RUNPATH\\)[^\n]*\\[\\$ORIGIN\\]")
    message(FATAL_ERROR "lib${library}.so does not have the RUNPATH $ORIGIN")
  endif()
endforeach()

# The CMake package.
build_project(${WORK_DIR}/cmake -DCMAKE_PREFIX_PATH=${prefix})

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
