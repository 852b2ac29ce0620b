cmake_minimum_required(VERSION 3.25)
# cmake -P script: the plug-in NEEDs none of the reference engine's libraries (ENGINE_LIBS,
# their shared object names). The engine that loads it provides their symbols; a copy of
# its own would load beside the engine's and split the console, tracker and model state.
execute_process(COMMAND ${READELF} -d ${MODULE}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "readelf could not read the dynamic section of '${MODULE}' (${result}): ${errors}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" entries "${output}")
if(entries STREQUAL "")
  message(FATAL_ERROR "'${MODULE}' has no NEEDED entries at all; readelf said:\n${output}")
endif()
set(found "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*\\[([^]]*)\\]$" "\\1" needed "${entry}")
  if(needed IN_LIST ENGINE_LIBS)
    list(APPEND found "${needed}")
  endif()
endforeach()
if(found)
  list(JOIN found ", " found)
  message(FATAL_ERROR "'${MODULE}' needs the reference engine's ${found}: the loading engine provides those symbols")
endif()
