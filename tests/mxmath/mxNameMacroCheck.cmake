# A row of mxmathOps.h without its name macro must stop the build of every C++ caller:
# compiles a caller against a copy of the public headers with one name macro taken out,
# which must fail naming the operation, and against the real headers, which must build, in
# every standard a client may use.
# Arguments: -DCOMPILER=... -DINCLUDE_DIR=... -DWORK_DIR=...
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/include")
file(GLOB headers "${INCLUDE_DIR}/*.h")
file(COPY ${headers} DESTINATION "${WORK_DIR}/include")
file(READ "${WORK_DIR}/include/mxmathInline.h" inline_header)
string(REGEX REPLACE "#define MXMatrixScaling\\([^\n]*\n" "" stripped "${inline_header}")
if(stripped STREQUAL inline_header)
  message(FATAL_ERROR "mxmathInline.h: no name macro of MXMatrixScaling to take out")
endif()
file(WRITE "${WORK_DIR}/include/mxmathInline.h" "${stripped}")
file(WRITE "${WORK_DIR}/caller.cpp" "#include \"mxmath.h\"\nint main() { return 0; }\n")

# Every standard from C++11 on (the check is a C++11 constexpr function); C++98 with GNU
# extensions builds without the check.
execute_process(COMMAND "${COMPILER}" -std=gnu++98 -fsyntax-only -I "${INCLUDE_DIR}" "${WORK_DIR}/caller.cpp"
  RESULT_VARIABLE old_result ERROR_VARIABLE old_error)
if(NOT old_result EQUAL 0)
  message(FATAL_ERROR "a C++98 caller of the intact headers does not compile:\n${old_error}")
endif()
foreach(standard c++11 c++14 c++17 c++20)
  execute_process(COMMAND "${COMPILER}" -std=${standard} -pedantic-errors -fsyntax-only -I "${INCLUDE_DIR}"
      "${WORK_DIR}/caller.cpp"
    RESULT_VARIABLE intact_result ERROR_VARIABLE intact_error)
  if(NOT intact_result EQUAL 0)
    message(FATAL_ERROR "a ${standard} caller of the intact headers does not compile:\n${intact_error}")
  endif()
  execute_process(COMMAND "${COMPILER}" -std=${standard} -fsyntax-only -I "${WORK_DIR}/include" "${WORK_DIR}/caller.cpp"
    RESULT_VARIABLE stripped_result ERROR_VARIABLE stripped_error)
  if(stripped_result EQUAL 0)
    message(FATAL_ERROR "a ${standard} caller compiles although MXMatrixScaling has no name macro")
  endif()
  if(NOT stripped_error MATCHES "MXMatrixScaling has no name macro")
    message(FATAL_ERROR "the missing name macro fails without naming it (${standard}):\n${stripped_error}")
  endif()
endforeach()

# A call through a table pointer, which the name macro rewrites, compiles wherever a C++
# client may write it: plainly, in a template whose table type is a parameter and in a
# generic lambda, in every standard, with each compiler given (COMPILER, and CLANG if set).
file(WRITE "${WORK_DIR}/tableCall.cpp" [[
#include "mxmath.h"
template <typename Table>
MXMATRIX* translateThrough(const Table* t, MXMATRIX* m) { return t->MXMatrixTranslation(m, 1, 2, 3); }
int main() {
  MXMATRIX m;
  MXOpTable->MXMatrixTranslation(&m, 1, 2, 3);
  translateThrough(MXOpTable, &m);
  MXMatrixTranslation(&m, 1, 2, 3);
#if __cplusplus >= 201402L
  auto generic = [](const auto* t, MXMATRIX* out) { return t->MXMatrixTranslation(out, 1, 2, 3); };
  generic(MXOpTable, &m);
#endif
  return 0;
}
]])
set(compilers "${COMPILER}")
if(CLANG)
  list(APPEND compilers "${CLANG}")
endif()
foreach(compiler IN LISTS compilers)
  foreach(standard c++98 c++03 gnu++98 c++11 c++14 c++17 c++20)
    execute_process(COMMAND "${compiler}" -std=${standard} -fsyntax-only -I "${INCLUDE_DIR}" "${WORK_DIR}/tableCall.cpp"
      RESULT_VARIABLE call_result ERROR_VARIABLE call_error)
    if(NOT call_result EQUAL 0)
      message(FATAL_ERROR "a call through the table does not compile (${compiler}, ${standard}):\n${call_error}")
    endif()
  endforeach()
endforeach()
