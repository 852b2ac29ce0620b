// Differential fuzzing of the math library's routine sets. The input picks an operation,
// how its output overlaps its inputs, and its arguments as raw float bit patterns (every
// pattern: denormals, huge values, NaNs, infinities). Every set this processor runs is
// compared with the x87 set and with a double-precision reference (mxDifferential.h);
// a disagreement is printed and aborts the run, which keeps the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mxDifferential.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<mxtest::Set> sets = mxdiff::setsOfThisProcessor();
  const std::string report = mxdiff::compare(data, size, sets);
  if (!report.empty()) {
    std::fputs(report.c_str(), stderr);
    std::abort();
  }
  return 0;
}
