# tav_def_names(<def file> <variable>): the exported names of a checked-in
# .def file, in their order and without decoration or ordinal. Used by the
# build (the version scripts) and by the export checks run as scripts.
function(tav_def_names def_file out_var)
  file(STRINGS ${def_file} lines)
  set(names "")
  set(in_exports FALSE)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line MATCHES "^EXPORTS")
      set(in_exports TRUE)
    elseif(in_exports AND line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()
