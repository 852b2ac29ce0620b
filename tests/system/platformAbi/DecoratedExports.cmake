# Writes the module definition of the names in the platform compiler's decoration that a DLL
# exports, read from the DLL itself: cmake -DREADOBJ=<llvm-readobj> -DDLL=<dll> -DDEF=<def> -P this.
# The engine's import library of actActor.dll is made from it, so the engine links exactly
# what the DLL exports under those names.
execute_process(COMMAND ${READOBJ} --coff-exports ${DLL} OUTPUT_VARIABLE exports ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot read the exports of ${DLL} with ${READOBJ} (${result}): ${errors}")
endif()
string(REGEX MATCHALL "Name: \\?[^\n]+" names "${exports}")
if(NOT names)
  message(FATAL_ERROR "${DLL} exports no name in the platform compiler's decoration")
endif()
get_filename_component(library ${DLL} NAME)
set(text "LIBRARY ${library}\nEXPORTS\n")
foreach(name IN LISTS names)
  string(REGEX REPLACE "^Name: " "" name "${name}")
  string(APPEND text "  ${name}\n")
endforeach()
file(WRITE ${DEF} "${text}")
