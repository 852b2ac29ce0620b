# The test suite of the Windows build, under Wine (tests/CMakeLists.txt includes this for WIN32
# before its folders).
#
# Starting a program under Wine costs a fraction of a second, and a test program holds up to
# hundreds of tests: each program is one ctest entry that runs all of its tests in one process,
# where Linux builds have one entry per test. gtest_discover_tests is replaced by that here, so
# the folders declare their programs as on Linux (its TEST_PREFIX is not needed: a program is
# named by its target).
#
# Each program runs under cmake/windows/runTest.sh, which stops it after its time limit and
# names the test it had started last: one stuck test would otherwise leave only the
# program's name and the last line it printed. The limit is the TIMEOUT its folder gives
# (on Linux that of each test) or ACTTOWER_WINDOWS_TEST_SECONDS; ctest's own comes a minute
# later, for a script that could not stop the program.
set(ACTTOWER_WINDOWS_TEST_SECONDS 540 CACHE STRING "Time limit of each test program of the Windows build, in seconds")

# A test NAME that runs the program of TARGET with ARGS under runTest.sh, LIMIT seconds: also
# for a folder's own runs of a GoogleTest program (a filter of its tests).
function(acttower_windows_test name limit target)
  add_test(NAME ${name}
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/windows/runTest.sh ${name} ${limit}
      ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${target}> ${ARGN})
  math(EXPR ctestLimit "${limit} + 60")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ctestLimit})
endfunction()

function(gtest_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEST_PREFIX;TEST_SUFFIX;DISCOVERY_TIMEOUT;WORKING_DIRECTORY"
    "EXTRA_ARGS;PROPERTIES")
  set(limit ${ACTTOWER_WINDOWS_TEST_SECONDS})
  set(properties "")
  while(arg_PROPERTIES)
    list(POP_FRONT arg_PROPERTIES key value)
    if(key STREQUAL "TIMEOUT")
      set(limit ${value})
    else()
      list(APPEND properties ${key} ${value})
    endif()
  endwhile()
  acttower_windows_test(${target} ${limit} ${target} ${arg_EXTRA_ARGS})
  if(properties)
    set_tests_properties(${target} PROPERTIES ${properties})
  endif()
endfunction()
