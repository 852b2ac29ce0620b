# Holds the actor library's table of names (engine/actActor/src/actActorPlatformNames.txt) to
# Clang: cmake -DCLANG=<clang++> -DREFERENCE=<actActorPlatformNames.cpp> -DTABLE=<table> -P this.
#
# Clang compiles the reference declarations three times: for MinGW (the names this project's
# compiler gives the members) and in the platform compiler's mode for 32-bit x86 and for x64
# (the decorated names an engine of that ABI calls and exports). Column N of the table must list
# exactly the names of target N, row by row in the reference's order.
set(targets i686-w64-windows-gnu i686-pc-windows-msvc x86_64-pc-windows-msvc)
set(what "MinGW (the project's own names)" "the platform compiler, 32-bit x86" "the platform compiler, x64")

file(STRINGS ${TABLE} rows REGEX "^[^#]")
list(LENGTH rows rowCount)
set(failures "")
foreach(column RANGE 2)
  list(GET targets ${column} target)
  list(GET what ${column} described)
  execute_process(COMMAND ${CLANG} --target=${target} -std=c++20 -S -emit-llvm -o - ${REFERENCE}
    OUTPUT_VARIABLE ir ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot compile ${REFERENCE} for ${target} with ${CLANG} (${result}): ${errors}")
  endif()
  # The functions defined out of line, in order: no inline (linkonce) function, and of the
  # Itanium destructors only the one a derived class calls (D2, not the deleting D0).
  string(REGEX MATCHALL "\ndefine [^\n]*" defines "${ir}")
  set(names "")
  foreach(line IN LISTS defines)
    if(line MATCHES "linkonce")
      continue()
    endif()
    # A decorated name is quoted in the IR, an Itanium one is not.
    set(name "")
    if(line MATCHES "@\"([^\"]+)\"\\(")
      set(name "${CMAKE_MATCH_1}")
    elseif(line MATCHES "@([^\"( ]+)\\(")
      set(name "${CMAKE_MATCH_1}")
    endif()
    if(name AND NOT name MATCHES "D0Ev$")
      list(APPEND names "${name}")
    endif()
  endforeach()
  list(LENGTH names nameCount)
  if(NOT nameCount EQUAL rowCount)
    string(APPEND failures "\n${described}: the table has ${rowCount} rows, Clang defines ${nameCount} members")
  endif()
  set(number 0)
  foreach(row IN LISTS rows)
    if(number EQUAL nameCount)
      break()
    endif()
    string(REGEX REPLACE " +" ";" fields "${row}")
    list(GET fields ${column} listed)
    list(GET names ${number} given)
    math(EXPR number "${number} + 1")
    if(NOT listed STREQUAL given)
      string(APPEND failures "\n${described}, row ${number}: the table has ${listed}, Clang gives ${given}")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "${TABLE}:${failures}")
endif()
