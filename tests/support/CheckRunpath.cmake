cmake_minimum_required(VERSION 3.25)
# cmake -P script: every search path of each of FILES (their RUNPATH or RPATH) is absolute or
# starts at $ORIGIN. An empty entry, or one relative to nothing, is the current folder of
# whoever runs the program: libraries planted there would load in place of the build's.
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${READELF} -d ${file}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf could not read the dynamic section of '${file}' (${result}): ${errors}")
  endif()
  string(REGEX MATCHALL "\\((RUNPATH|RPATH)\\)[^\n]*\\[[^]\n]*\\]" entries "${output}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".*\\[([^]]*)\\]$" "\\1" paths "${entry}")
    # An empty list element would vanish from a CMake list: mark every element first.
    string(REPLACE ":" ";|" paths "|${paths}")
    foreach(path IN LISTS paths)
      string(SUBSTRING "${path}" 1 -1 path)
      if(NOT path MATCHES "^(/|\\$ORIGIN(/|$))")
        message(FATAL_ERROR "'${file}' searches libraries in '${path}' (${entry}): "
          "only absolute paths and paths from $ORIGIN are safe")
      endif()
    endforeach()
  endforeach()
endforeach()
