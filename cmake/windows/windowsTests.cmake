# The test suite of the Windows build, under Wine (tests/CMakeLists.txt includes this for WIN32
# before its folders).
#
# Starting a program under Wine costs a fraction of a second, and a test program holds up to
# hundreds of tests: each program is one ctest entry that runs all of its tests in one process,
# where Linux builds have one entry per test. gtest_discover_tests is replaced by that here, so
# the folders declare their programs as on Linux (its TEST_PREFIX is not needed: a program is
# named by its target).
function(gtest_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEST_PREFIX;TEST_SUFFIX;DISCOVERY_TIMEOUT;WORKING_DIRECTORY"
    "EXTRA_ARGS;PROPERTIES")
  add_test(NAME ${target} COMMAND ${target} ${arg_EXTRA_ARGS})
  if(arg_PROPERTIES)
    set_tests_properties(${target} PROPERTIES ${arg_PROPERTIES})
  endif()
endfunction()
