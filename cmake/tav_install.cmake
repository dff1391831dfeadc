# Installing the libraries for other projects: versioned shared objects that
# find each other beside themselves, a CMake package (find_package(tavpcx
# CONFIG) gives tavpcx::<target> for every installed library) and one
# pkg-config file per library. The layout is fixed: bin/ (DLLs), lib/,
# include/.
#
# Every library that a host links goes through tav_install_library, called in
# the library's own CMakeLists.txt right after it is defined. It also names
# the library tavpcx::<target> (an alias) for projects that take tavpcx in
# with add_subdirectory:
#
#   tav_install_library(<target> DESCRIPTION <text>
#                       [REQUIRES <pkg-config module>...]
#                       [REQUIRES_PRIVATE <pkg-config module>...]
#                       [PACKAGE_DEPENDENCIES <find_dependency arguments>...])
#
#   REQUIRES             modules a consumer needs too, because the public
#                        header uses theirs (tavpcxn: tavtiffn)
#   REQUIRES_PRIVATE     modules the library links itself (libcurl)
#   PACKAGE_DEPENDENCIES packages the CMake package must find first, each as
#                        one argument of find_dependency ("CURL"); needed
#                        only when an installed static library links them
#
# The top-level CMakeLists.txt calls tav_install_package() once, after every
# library, to write the package.

include(CMakePackageConfigHelpers)

# A stripped install (cmake --install --strip, the install/strip target of
# the release presets) strips every installed library; with
# TAV_INSTALL_DEBUG_FILES each shared library then also gets its debug
# information beside it as <file>.debug, which the stripped file names (a GNU
# debug link) for debuggers to find. Also settable when the install runs:
# cmake -DTAV_INSTALL_DEBUG_FILES=ON -DCMAKE_INSTALL_DO_STRIP=1 -P cmake_install.cmake
option(TAV_INSTALL_DEBUG_FILES "A stripped install keeps each library's debug information in <file>.debug" OFF)

set(TAV_INSTALL_BINDIR bin)
set(TAV_INSTALL_LIBDIR lib)
set(TAV_INSTALL_INCLUDEDIR include)
set(TAV_INSTALL_CMAKEDIR ${TAV_INSTALL_LIBDIR}/cmake/tavpcx)
set(TAV_INSTALL_PKGCONFIGDIR ${TAV_INSTALL_LIBDIR}/pkgconfig)

# A shared object named lib<name>.so.<major> with the project's version;
# lib<name>.so links to it. Windows DLL names stay as they are.
function(tav_shared_library_version target)
  if(NOT WIN32)
    set_target_properties(${target} PROPERTIES
      VERSION ${PROJECT_VERSION}
      SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
endfunction()

# After the stripped copy of a shared library is installed into dir: its
# debug information from the build's copy into <file>.debug, and the debug
# link to it in the installed file.
function(tav_install_debug_file target dir)
  set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}/$<TARGET_FILE_NAME:${target}>")
  install(CODE "
    if(NOT DEFINED TAV_INSTALL_DEBUG_FILES)
      set(TAV_INSTALL_DEBUG_FILES ${TAV_INSTALL_DEBUG_FILES})
    endif()
    if(CMAKE_INSTALL_DO_STRIP AND TAV_INSTALL_DEBUG_FILES)
      message(STATUS \"Debug information: ${installed}.debug\")
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"$<TARGET_FILE:${target}>\"
                              \"${installed}.debug\" COMMAND_ERROR_IS_FATAL ANY)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.gnu_debuglink
                              \"--add-gnu-debuglink=${installed}.debug\" \"${installed}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endfunction()

function(tav_install_library target)
  cmake_parse_arguments(L "" "DESCRIPTION" "REQUIRES;REQUIRES_PRIVATE;PACKAGE_DEPENDENCIES" ${ARGN})
  # The package's name also in a build that takes the project in with
  # add_subdirectory.
  add_library(tavpcx::${target} ALIAS ${target})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    tav_shared_library_version(${target})
    # An installed library finds the others of the project in its own
    # folder, without LD_LIBRARY_PATH.
    if(NOT WIN32)
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    endif()
  endif()
  install(TARGETS ${target} EXPORT tavpcxTargets
    RUNTIME DESTINATION ${TAV_INSTALL_BINDIR}
    LIBRARY DESTINATION ${TAV_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${TAV_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${TAV_INSTALL_INCLUDEDIR})
  if(type STREQUAL "SHARED_LIBRARY")
    if(WIN32)
      tav_install_debug_file(${target} ${TAV_INSTALL_BINDIR})
    else()
      tav_install_debug_file(${target} ${TAV_INSTALL_LIBDIR})
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY TAV_PACKAGE_DEPENDENCIES ${L_PACKAGE_DEPENDENCIES})

  # pkg-config: paths relative to the file, so that the prefix can move
  # (cmake --install --prefix).
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  list(JOIN L_REQUIRES " " requires)
  list(JOIN L_REQUIRES_PRIVATE " " requires_private)
  set(pc ${PROJECT_BINARY_DIR}/pkgconfig/${target}.pc)
  file(WRITE ${pc}
    "prefix=\${pcfiledir}/../..\n"
    "libdir=\${prefix}/${TAV_INSTALL_LIBDIR}\n"
    "includedir=\${prefix}/${TAV_INSTALL_INCLUDEDIR}\n"
    "\n"
    "Name: ${target}\n"
    "Description: ${L_DESCRIPTION}\n"
    "Version: ${PROJECT_VERSION}\n"
    "Requires: ${requires}\n"
    "Requires.private: ${requires_private}\n"
    "Libs: -L\${libdir} -l${name}\n"
    "Cflags: -I\${includedir}\n")
  install(FILES ${pc} DESTINATION ${TAV_INSTALL_PKGCONFIGDIR})
endfunction()

# The CMake package of every library installed through tav_install_library.
function(tav_install_package)
  get_property(dependencies GLOBAL PROPERTY TAV_PACKAGE_DEPENDENCIES)
  list(REMOVE_DUPLICATES dependencies)
  set(TAV_FIND_DEPENDENCIES "")
  foreach(dependency IN LISTS dependencies)
    string(APPEND TAV_FIND_DEPENDENCIES "find_dependency(${dependency})\n")
  endforeach()
  set(dir ${PROJECT_BINARY_DIR}/package)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tavpcxConfig.cmake.in
    ${dir}/tavpcxConfig.cmake INSTALL_DESTINATION ${TAV_INSTALL_CMAKEDIR})
  write_basic_package_version_file(${dir}/tavpcxConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(EXPORT tavpcxTargets NAMESPACE tavpcx:: DESTINATION ${TAV_INSTALL_CMAKEDIR})
  install(FILES ${dir}/tavpcxConfig.cmake ${dir}/tavpcxConfigVersion.cmake
    DESTINATION ${TAV_INSTALL_CMAKEDIR})
endfunction()

# The public headers alone, as tavpcx::headers; the libraries link it.
set_target_properties(tav_headers PROPERTIES EXPORT_NAME headers)
add_library(tavpcx::headers ALIAS tav_headers)
install(TARGETS tav_headers EXPORT tavpcxTargets)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tav DESTINATION ${TAV_INSTALL_INCLUDEDIR})
