# Shared build settings of the project.

add_library(tav_headers INTERFACE)
target_include_directories(tav_headers INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:include>)

if(MSVC)
  add_compile_options(/W4)
else()
  add_compile_options(-Wall -Wextra)
  if(TAV_WERROR)
    add_compile_options(-Werror)
  endif()
endif()

if(TAV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

if(MINGW)
  # No runtime DLL has to be found under Wine: libgcc, libstdc++ and
  # winpthread are linked in.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
endif()

# Boost (smart pointers only) from Debian's headers. The cross compiler sees
# only the boost/ folder, never the build machine's whole /usr/include.
find_path(TAV_BOOST_ROOT boost/shared_ptr.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(TAV_BOOST_INCLUDE ${PROJECT_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${TAV_BOOST_INCLUDE})
if(NOT EXISTS ${TAV_BOOST_INCLUDE}/boost)
  file(CREATE_LINK ${TAV_BOOST_ROOT}/boost ${TAV_BOOST_INCLUDE}/boost SYMBOLIC)
endif()
add_library(tav_boost INTERFACE)
target_include_directories(tav_boost SYSTEM INTERFACE $<BUILD_INTERFACE:${TAV_BOOST_INCLUDE}>)

include(${CMAKE_CURRENT_LIST_DIR}/def_names.cmake)

# Exports of a shared library from its checked-in list (a .def file whose
# names carry the stdcall decoration): on Windows the DLL exports them
# undecorated with their ordinals, and the import library, made from the same
# list, keeps the decoration that callers reference. On Linux the same names
# (undecorated) form the version script; everything else stays hidden.
function(tav_export_list target def_file)
  # PREFIX takes no generator expression: tavtiffn.dll, libtavtiffn.so.
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "")
  else()
    set_target_properties(${target} PROPERTIES PREFIX "lib")
  endif()
  set_property(TARGET ${target} PROPERTY TAV_EXPORT_LIST ${def_file})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${def_file})
  if(WIN32)
    target_sources(${target} PRIVATE ${def_file})
    target_link_options(${target} PRIVATE -Wl,--kill-at)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_DLLTOOL} --input-def ${def_file} --dllname $<TARGET_FILE_NAME:${target}>
              --output-lib $<TARGET_LINKER_FILE:${target}> --kill-at
      VERBATIM)
  else()
    tav_def_names(${def_file} exported)
    set(names "")
    foreach(name IN LISTS exported)
      string(APPEND names "    ${name};\n")
    endforeach()
    set(script ${PROJECT_BINARY_DIR}/exports/${target}.map)
    file(WRITE ${script} "{\n  global:\n${names}  local: *;\n};\n")
    target_link_options(${target} PRIVATE -Wl,--version-script=${script})
  endif()
endfunction()

# tav_include_folder(<name> <source folder>...): a folder in the build tree
# that holds links to the named source folders alone, so that a target that
# includes "<folder>/x.h" from it sees those folders and nothing else of the
# source tree. Sets TAV_INCLUDE_<name> to it.
function(tav_include_folder name)
  set(dir ${PROJECT_BINARY_DIR}/include-${name})
  file(MAKE_DIRECTORY ${dir})
  foreach(folder IN LISTS ARGN)
    get_filename_component(leaf ${folder} NAME)
    if(NOT EXISTS ${dir}/${leaf})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${dir}/${leaf} SYMBOLIC)
    endif()
  endforeach()
  set(TAV_INCLUDE_${name} ${dir} PARENT_SCOPE)
endfunction()

# The internal headers, each set behind a definition that its headers
# require: the platform layer (for the driver, the host libraries that use
# it, and the tests) and the driver's four folders (for the driver and the
# tests of its internals).
tav_include_folder(platform platform)
add_library(tav_platform_internal INTERFACE)
target_include_directories(tav_platform_internal INTERFACE $<BUILD_INTERFACE:${TAV_INCLUDE_platform}>)
target_compile_definitions(tav_platform_internal INTERFACE TAV_PLATFORM_INTERNAL)

tav_include_folder(driver driver document page io)
add_library(tav_driver_internal INTERFACE)
target_include_directories(tav_driver_internal INTERFACE $<BUILD_INTERFACE:${TAV_INCLUDE_driver}>)
target_compile_definitions(tav_driver_internal INTERFACE TAVPCX_BUILDING_DRIVER)
target_link_libraries(tav_driver_internal INTERFACE tav_platform_internal)
