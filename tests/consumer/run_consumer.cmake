# Builds the consumer project and runs what it built, without LD_LIBRARY_PATH.
#
#   cmake -DMODE=installed|subdirectory -DBUILD_DIR=<tavpcx build>
#         -DSOURCE_DIR=<tavpcx sources> -DWORK_DIR=<scratch folder>
#         -DGENERATOR=<generator> -DC_COMPILER=<cc> -DCXX_COMPILER=<c++>
#         -DSOVERSION=<major version> [-DFLAGS=<compile and link flags>]
#         [-DTOOLCHAIN=<toolchain file> -DRUNNER=<program runner>]
#         -P run_consumer.cmake
#
# installed:     the build is installed into a fresh prefix, and the project
#                built against it twice: through the CMake package, and
#                through pkg-config (the C program alone); on Linux the
#                examples/ folder too, as a project of its own on
#                tavpcx::tavdoc, its programs run on a page.
# subdirectory:  the project takes the tavpcx sources in with add_subdirectory.
#
# With a TOOLCHAIN the programs are Windows programs: RUNNER (Wine) runs them,
# and they find the DLLs in the prefix's bin/ through WINEPATH, as a Windows
# program finds them along PATH.
set(project_dir ${CMAKE_CURRENT_LIST_DIR}/project)
set(prefix ${WORK_DIR}/prefix)
set(exe "")
if(TOOLCHAIN)
  set(exe ".exe")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${result}): ${command}")
  endif()
endfunction()

# Runs a program that the project built, in its own folder.
function(run_program program)
  get_filename_component(folder ${program} DIRECTORY)
  execute_process(COMMAND ${RUNNER} ${program} ${ARGN} WORKING_DIRECTORY ${folder}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${program} ${ARGN}")
  endif()
endfunction()

function(build_project build_dir)
  set(toolchain "")
  if(TOOLCHAIN)
    set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
  else()
    set(toolchain -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
  endif()
  run(${CMAKE_COMMAND} -S ${project_dir} -B ${build_dir} -G ${GENERATOR} ${toolchain}
      "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}"
      "-DCMAKE_SHARED_LINKER_FLAGS=${FLAGS}" ${ARGN})
  run(${CMAKE_COMMAND} --build ${build_dir})
  run_program(${build_dir}/consumer${exe} consumer.dcx)
  run_program(${build_dir}/codec_consumer${exe})
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
unset(ENV{LD_LIBRARY_PATH})

if(MODE STREQUAL "subdirectory")
  build_project(${WORK_DIR}/subdirectory -DTAVPCX_SOURCE_DIR=${SOURCE_DIR})
  return()
endif()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

if(TOOLCHAIN)
  # DLLs in bin/, their import libraries in lib/.
  foreach(library tavpcxn tavtiffn tavlocn tavramn tavpcxcodecn)
    if(NOT EXISTS ${prefix}/bin/${library}.dll OR NOT EXISTS ${prefix}/lib/lib${library}.dll.a)
      message(FATAL_ERROR "no bin/${library}.dll with lib/lib${library}.dll.a")
    endif()
  endforeach()
  string(REPLACE "/" "\\" dll_dir "Z:${prefix}/bin")
  set(ENV{WINEPATH} "${dll_dir}")
else()
  # Versioned shared objects: lib<name>.so links to the file named by the
  # SONAME, and each finds the others beside itself.
  find_program(READELF readelf REQUIRED)
  foreach(library tavpcxn tavtiffn tavlocn tavramn tavpcxcodecn tavinet)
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
endif()

# The CMake package.
build_project(${WORK_DIR}/cmake -DCMAKE_PREFIX_PATH=${prefix})

# The examples as a project of their own, on tavpcx::tavdoc: a PBM page made
# into a DCX document and back into the same bytes (Linux, where tavdoc is
# a library of the package).
if(NOT TOOLCHAIN)
  set(examples ${WORK_DIR}/examples)
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${examples} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${FLAGS}"
      "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}" -DCMAKE_PREFIX_PATH=${prefix})
  run(${CMAKE_COMMAND} --build ${examples})
  file(WRITE ${examples}/page.pbm "P4\n8 2\nA~")
  run_program(${examples}/images_to_dcx page.dcx page.pbm)
  run_program(${examples}/dcx_to_images page.dcx back)
  file(READ ${examples}/back-1.pbm back)
  if(NOT back STREQUAL "P4\n8 2\nA~")
    message(FATAL_ERROR "the examples gave back '${back}' for 'P4\\n8 2\\nA~'")
  endif()
endif()

# pkg-config, looking at the prefix only. On Linux the program records where
# the libraries are (a RUNPATH), as a program built against a private prefix
# must.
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
if(TOOLCHAIN)
  # -static would make the linker take static libraries only, and pass over
  # the import libraries; the C program needs no more than libgcc linked in.
  set(flags -static-libgcc)
else()
  list(APPEND pc_flags -Wl,-rpath,${libdir})
endif()
file(MAKE_DIRECTORY ${WORK_DIR}/pkg-config)
run(${C_COMPILER} -std=c99 -Wall -Wextra -Werror ${flags} -o ${WORK_DIR}/pkg-config/consumer${exe}
    ${project_dir}/consumer.c ${pc_flags})
run_program(${WORK_DIR}/pkg-config/consumer${exe} consumer.dcx)
