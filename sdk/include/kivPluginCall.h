// How a host calls into a plug-in it loaded. A plug-in is C++ and may throw; what it throws
// is no host's to handle, and an exception that left main would abort the process without a
// word. A call made through kivPluginCall turns what the plug-in threw into a kivPluginThrew
// that names the call, which the host reports as the run's failure. Memory that ran out
// stays a std::bad_alloc, which hosts already handle as their own failure.
//
// A throw out of a function that may not throw (every destructor is one) ends the process in
// std::terminate before any catch sees it; C++ gives no way to go on. A host that called
// kivPluginCall_NameOnTerminate says, before the process aborts, which plug-in and which
// call it was, in the same words. A plug-in may also end the process itself (exit()),
// which would pass for the host's own end; kivPluginCall_WatchExit makes that the run's
// failure too.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "kivProcess.h"

// What a plug-in threw from a call made through kivPluginCall, in words a host prints.
struct kivPluginThrew {
  std::string message;  // "<call> threw ...", with the exception's own text where it has one
};

// The plug-in call under way (its name as given to kivPluginCall), or null.
inline const char*& kivPluginCall_Current() {
  static thread_local const char* call = nullptr;
  return call;
}

// Runs `run` (a call into the plug-in, named `call` in the message) and returns what it
// returns; anything it throws but std::bad_alloc comes out as a kivPluginThrew.
template <typename Call>
auto kivPluginCall(const char* call, Call&& run) -> decltype(run()) {
  struct Current {
    const char* outer = kivPluginCall_Current();
    explicit Current(const char* name) { kivPluginCall_Current() = name; }
    ~Current() { kivPluginCall_Current() = outer; }
  } current(call);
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

// Makes std::terminate, when it ends the process during a call made through kivPluginCall,
// first print "<host>: the plug-in '<plugin>' failed: <call> threw ...; the process stops"
// on standard error. Outside such a call the handler that was installed before runs. The
// texts are copied; a later call replaces them.
inline void kivPluginCall_NameOnTerminate(const char* host, const char* plugin) {
  static char hostText[64], pluginText[4096];
  static std::terminate_handler previous = nullptr;
  std::snprintf(hostText, sizeof hostText, "%s", host);
  std::snprintf(pluginText, sizeof pluginText, "%s", plugin);
  const std::terminate_handler named = [] {
    const char* call = kivPluginCall_Current();
    if (call == nullptr) {
      if (previous != nullptr) previous();
      std::abort();
    }
    // No allocation here: the process may be out of memory.
    const char* what = "something that is not a std::exception";
    bool standard = false;
    if (const std::exception_ptr thrown = std::current_exception()) {
      try {
        std::rethrow_exception(thrown);
      } catch (const std::exception& e) {
        what = e.what();
        standard = true;
      } catch (...) {
      }
    }
    std::fflush(stdout);
    std::fprintf(stderr, "%s: the plug-in '%s' failed: %s threw %s%s; the process stops\n", hostText, pluginText,
                 call, standard ? "an exception: " : "", what);
    std::abort();
  };
  const std::terminate_handler old = std::set_terminate(named);
  if (old != named) previous = old;
}

namespace kivPluginCall_detail {

// What kivPluginCall_WatchExit was told, for the exit handler.
struct ExitWatch {
  std::string program;      // the host's name, first on the line
  std::string path;         // the plug-in's path as the user gave it
  bool ended = false;       // the run has ended: an exit is the host's own
  bool registered = false;  // the handler is registered (kivProcess_OnExit)
};

// Never destroyed: it is read while the process exits.
inline ExitWatch& Watch() {
  static auto* watch = new ExitWatch;
  return *watch;
}

// An end of the process before the run ended is reported (`how`: "exit 0", "quick_exit")
// and made a failure.
inline void Ended(const char* how) {
  const ExitWatch& watch = Watch();
  if (watch.ended) return;
  std::fflush(stdout);
  std::fprintf(stderr, "%s: the plug-in '%s' ended the process (%s) during %s\n", watch.program.c_str(),
               watch.path.c_str(), how, kivPluginCall_Current() != nullptr ? kivPluginCall_Current() : "the run");
  std::_Exit(1);
}

}  // namespace kivPluginCall_detail

// From here until kivPluginCall_EndWatch, an exit() of the process (a plug-in's, say) is
// reported on standard error as "<program>: the plug-in '<path>' ended the process (exit N)
// during <call>" and ends the process with status 1 instead. A host calls it before it
// loads the plug-in at `path`, and kivPluginCall_EndWatch when its run has ended.
inline void kivPluginCall_WatchExit(const std::string& program, const std::string& path) {
  kivPluginCall_detail::ExitWatch& watch = kivPluginCall_detail::Watch();
  watch.program = program;
  watch.path = path;
  watch.ended = false;
  if (!watch.registered) watch.registered = kivProcess_OnExit(kivPluginCall_detail::Ended) != 0;
}

// Ends the watch kivPluginCall_WatchExit started: the process may exit as it will.
inline void kivPluginCall_EndWatch() { kivPluginCall_detail::Watch().ended = true; }
