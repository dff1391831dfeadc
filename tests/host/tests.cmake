# The RAM-stream library is no dependency of the driver's static build: the
# driver loads it at run time. Its tests link it directly.
if(TARGET host_tests)
  target_link_libraries(host_tests PRIVATE tavramn)
endif()
