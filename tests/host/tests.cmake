# The RAM-stream library is no dependency of the driver's static build: the
# driver loads it at run time. Its tests link it directly, and the C codec.
# C files check that every public .h header compiles as C99, pedantically
# (one includes them all, as they stand in include/tav), and use them.
target_link_libraries(host_tests PRIVATE tavramn tavpcxcodecn)
file(GLOB public_c_headers RELATIVE ${PROJECT_SOURCE_DIR}/include CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/include/tav/*.h)
set(every_header ${CMAKE_CURRENT_BINARY_DIR}/every_public_header.c)
set(text "/* Generated: every public .h header, compiled as C99. */\n")
foreach(header IN LISTS public_c_headers)
  string(APPEND text "#include <${header}>\n")
endforeach()
string(APPEND text "int tav_every_public_header_as_c(void) { return (int)sizeof(IoFns); }\n")
file(CONFIGURE OUTPUT ${every_header} CONTENT "${text}")
target_sources(host_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/headers_as_c.c ${every_header})
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/headers_as_c.c ${every_header} PROPERTIES
  COMPILE_OPTIONS "-std=c99;-pedantic-errors")

if(NOT WIN32 AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/../integration/check_exports.cmake)
  # Only the names of each export list leave the shared object.
  foreach(lib tavtiffn tavlocn tavramn tavinet)
    add_test(NAME host_exports_${lib}
      COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:${lib}> -DDEF=${PROJECT_SOURCE_DIR}/host/${lib}/${lib}.def
              -P ${CMAKE_CURRENT_LIST_DIR}/../integration/check_exports.cmake)
  endforeach()
  add_test(NAME host_exports_tavpcxcodecn
    COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:tavpcxcodecn>
            -DDEF=${PROJECT_SOURCE_DIR}/host/pcxcodec/tavpcxcodecn.def
            -P ${CMAKE_CURRENT_LIST_DIR}/../integration/check_exports.cmake)
endif()

# The internet library (POSIX only) is tested directly, linked in.
if(TARGET host_tests AND TARGET tavinet)
  target_link_libraries(host_tests PRIVATE tavinet)
  target_compile_definitions(host_tests PRIVATE TAV_HAVE_TAVINET=1)
endif()
