# Fails when a source file includes a header of a folder it may not reach:
# the folders form layers, tools -> host -> driver -> page -> document -> io
# -> platform, and an include runs only down them. The host libraries see
# the platform layer alone below them; the tools see only the public headers
# and their own folder. Tests, fuzz targets and examples are not scanned:
# they reach into every layer on purpose. Every header of the driver's
# layers and of the platform layer must also refuse to be compiled outside
# their builds (the #ifndef of their guard definition).
#
#   cmake -DROOT=<source folder> -P check_layers.cmake

cmake_minimum_required(VERSION 3.25)

set(layers tools host driver page document io platform)
set(reach_tools tools)
set(reach_host host platform)
set(reach_driver driver page document io platform)
set(reach_page page document io platform)
set(reach_document document io platform)
set(reach_io io platform)
set(reach_platform platform)

set(guard_driver TAVPCX_BUILDING_DRIVER)
set(guard_page TAVPCX_BUILDING_DRIVER)
set(guard_document TAVPCX_BUILDING_DRIVER)
set(guard_io TAVPCX_BUILDING_DRIVER)
set(guard_platform TAV_PLATFORM_INTERNAL)

set(faults "")
set(scanned 0)
foreach(layer IN LISTS layers)
  file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.hpp
       ${ROOT}/${layer}/*.c ${ROOT}/${layer}/*.cpp)
  foreach(source IN LISTS sources)
    math(EXPR scanned "${scanned} + 1")
    if(DEFINED guard_${layer} AND source MATCHES "\\.h$")
      file(STRINGS ${ROOT}/${source} guard REGEX "^#ifndef ${guard_${layer}}$")
      if(NOT guard)
        string(APPEND faults "\n  ${source} has no guard (#ifndef ${guard_${layer}} ... #error)")
      endif()
    endif()
    file(STRINGS ${ROOT}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "#[ \t]*include[ \t]*[\"<]([^\">]+)[\">]")
        continue()
      endif()
      set(header ${CMAKE_MATCH_1})
      # Only paths from the source folder name a layer; others are the
      # file's own neighbours, public headers or system headers.
      if(NOT header MATCHES "^([A-Za-z_]+)/")
        continue()
      endif()
      set(target ${CMAKE_MATCH_1})
      if(NOT target IN_LIST layers OR NOT EXISTS ${ROOT}/${header})
        continue()
      endif()
      if(NOT target IN_LIST reach_${layer})
        string(APPEND faults "\n  ${source} includes ${header} (${layer} may not reach ${target})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "the layers are broken:${faults}")
endif()
message(STATUS "${scanned} files include only down their layers; the internal headers are guarded")
