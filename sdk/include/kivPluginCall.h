// How a host calls into a plug-in it loaded. A plug-in is C++ and may throw; what it throws
// is no host's to handle, and an exception that left main would abort the process without a
// word. A call made through kivPluginCall turns what the plug-in threw into a kivPluginThrew
// that names the call, which the host reports as the run's failure. Memory that ran out
// stays a std::bad_alloc, which hosts already handle as their own failure.
#pragma once

#include <exception>
#include <new>
#include <string>

// What a plug-in threw from a call made through kivPluginCall, in words a host prints.
struct kivPluginThrew {
  std::string message;  // "<call> threw ...", with the exception's own text where it has one
};

// Runs `run` (a call into the plug-in, named `call` in the message) and returns what it
// returns; anything it throws but std::bad_alloc comes out as a kivPluginThrew.
template <typename Call>
auto kivPluginCall(const char* call, Call&& run) -> decltype(run()) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw kivPluginThrew{std::string(call) + " threw an exception: " + e.what()};
  } catch (...) {
    throw kivPluginThrew{std::string(call) + " threw something that is not a std::exception"};
  }
}
