# The RAM-stream library is no dependency of the driver's static build: the
# driver loads it at run time. Its tests link it directly. One C file checks
# that the public headers compile as C99, pedantically.
target_link_libraries(host_tests PRIVATE tavramn)
target_sources(host_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/headers_as_c.c)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/headers_as_c.c PROPERTIES
  COMPILE_OPTIONS "-std=c99;-pedantic-errors")

if(NOT WIN32 AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/../integration/check_exports.cmake)
  # Only the names of each export list leave the shared object.
  foreach(lib tavtiffn tavlocn tavramn tavinet)
    add_test(NAME host_exports_${lib}
      COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:${lib}> -DDEF=${PROJECT_SOURCE_DIR}/host/${lib}/${lib}.def
              -P ${CMAKE_CURRENT_LIST_DIR}/../integration/check_exports.cmake)
  endforeach()
endif()

# The internet library (POSIX only) is tested directly, linked in.
if(TARGET host_tests AND TARGET tavinet)
  target_link_libraries(host_tests PRIVATE tavinet)
  target_compile_definitions(host_tests PRIVATE TAV_HAVE_TAVINET=1)
endif()
