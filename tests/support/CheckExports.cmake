# cmake -P script for the plug-ins' tests: the module's dynamic symbol table holds what an
# engine needs (the factory, the entry, the SDK description, the members, virtual tables and
# type information of the classes it carries) and nothing else.
execute_process(COMMAND ${NM} -D --defined-only -C ${MODULE}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm could not list '${MODULE}' (${result}): ${errors}")
endif()
# Brackets ("operator delete[]") would hold list elements together; they do not matter here.
string(REPLACE "[" "(" output "${output}")
string(REPLACE "]" ")" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(found "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  # "<address> <kind> <name>"; the name may hold blanks.
  string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" name "${line}")
  if(name MATCHES "^(CreateObjClass|DllMain|GetSdkInfo)$")
    list(APPEND found "${name}")
  elseif(NOT name MATCHES "^((vtable|typeinfo|typeinfo name) for )?kiv[A-Za-z0-9_]*(::|$)")
    message(FATAL_ERROR "'${MODULE}' exports '${name}', which is none of the engine's business")
  endif()
endforeach()
list(LENGTH found count)
if(NOT count EQUAL 3)
  message(FATAL_ERROR "'${MODULE}' exports ${found} of CreateObjClass, DllMain and GetSdkInfo")
endif()
