// Failing operator new on purpose: a program that links testFailingNew replaces the global
// operator new (and delete) with one that can fail the nth request from now, alone or with
// every later one, the way kivGlobalMem_FailNth fails the platform's global memory. The
// reference libraries allocate through operator new, so this reaches them too.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>

namespace failingNew {

// The `nth` request from now fails (1 = the next one), every later one too with `andLater`.
void FailNth(unsigned long nth, bool andLater);
void NoFaults();
// Requests that failed on purpose since the last FailNth.
unsigned long Injected();

}  // namespace failingNew

// Makes each operator new request of `call` fail in turn, alone and with every later one,
// until a run sees no failure. `call` runs with the switch on, so it must do nothing but
// the call under test (keeping its result in variables made before); `check` runs after
// each call with the switch off. No exception may leave `call`. Returns the runs made.
inline int SweepNewFailures(const std::function<void()>& call, const std::function<void()>& check,
                            unsigned long maxRequests = 10000) {
  int runs = 0;
  for (unsigned long nth = 1; nth <= maxRequests; ++nth) {
    for (bool andLater : {false, true}) {
      SCOPED_TRACE(testing::Message() << "operator new request " << nth << " fails"
                                      << (andLater ? " and every later one" : ""));
      bool escaped = false;
      failingNew::FailNth(nth, andLater);
      try {
        call();
      } catch (...) {
        escaped = true;
      }
      const unsigned long injected = failingNew::Injected();
      failingNew::NoFaults();
      ++runs;
      EXPECT_FALSE(escaped) << "an exception left the call";
      check();
      if (injected == 0) return runs;
    }
  }
  ADD_FAILURE() << "the call kept allocating beyond " << maxRequests << " requests";
  return runs;
}
