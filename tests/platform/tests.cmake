# The module that the platform tests load, find and query: built beside the
# test program, with a version block (a VERSIONINFO resource on Windows, the
# ".tavversion" section elsewhere).
add_library(tavplattestmod SHARED ${CMAKE_CURRENT_LIST_DIR}/module/tavplattestmod.cpp)
target_link_libraries(tavplattestmod PRIVATE tav_headers)
tav_export_list(tavplattestmod ${CMAKE_CURRENT_LIST_DIR}/module/tavplattestmod.def)
tav_version_block(tavplattestmod
  FILE_VERSION "51.180.7.9"
  TRANSLATIONS 0409:04b0
  STRINGS "ProductName=tavplat test module" "CompanyName=tavpcx")
if(TARGET platform_tests)
  add_dependencies(platform_tests tavplattestmod)
endif()
