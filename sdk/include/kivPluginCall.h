// How a host calls into a plug-in it loaded. A plug-in is C++ and may throw; what it throws
// is no host's to handle, and an exception that left main would abort the process without a
// word. A call made through kivPluginCall turns what the plug-in threw into a kivPluginThrew
// that names the call, which the host reports as the run's failure. Memory that ran out
// stays a std::bad_alloc, which hosts already handle as their own failure. Either is the
// host's own exception: the plug-in's ends inside the call's catch, while its module is
// still loaded. The forced
// unwinding of a thread's end (pthread_exit, a cancellation) is no exception of the plug-in's:
// it passes through untouched, as the thread library requires.
//
// A host may check, after every call, that the call left the engine as it must
// (kivPluginCall_SetCheck: the world-matrix stack, say); a call that did not fails as a throw
// would, named the same way. A call that may not throw (a destructor, the module's
// unloading: kivPluginCall_Destroy) keeps what the check found for the next call, or for the
// host's end (kivPluginCall_TakePending).
//
// A throw out of a function that may not throw (every destructor is one) ends the process in
// std::terminate before any catch sees it; C++ gives no way to go on. A host that called
// kivPluginCall_NameOnTerminate says, before the process aborts, which plug-in and which
// call it was, in the same words. A plug-in may also end the process itself (exit(), abort(),
// a fault), or the host's thread (pthread_exit, a cancellation, in any call, a destructor's
// and the module's entry included), which would pass for the host's own end, a crash of the
// host's or go unnamed; kivPluginCall_WatchExit makes each the run's failure too, and names
// the call a request to end the process found the host in.
#pragma once

#include <cxxabi.h>
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "kivProcess.h"
#include "kivText.h"

// What a plug-in threw from a call made through kivPluginCall, in words a host prints.
struct kivPluginThrew {
  std::string message;  // "<call> threw ...", with the exception's own text where it has one
};

// What the calls share lives once in the process, in kivPlatform (kivPluginCall.cpp), not in
// inline functions' statics: a Windows DLL keeps its own copy of those, and the host's calls,
// the host library's check and the exit watch must see the same state whichever module makes
// the call.

// The plug-in call under way on this thread (its name as given to kivPluginCall), or null.
const char*& kivPluginCall_Current();

// A host's check after a call into the plug-in: empty when the call left the engine as it
// must, else what it did, in words that follow the call's name ("left 1 matrix on the
// world-matrix stack"), with the engine put right again.
using kivPluginCall_CheckFn = std::string (*)();

namespace kivPluginCall_detail {

// The host's check, run after every call into the plug-in; null until a host sets one.
kivPluginCall_CheckFn& Check();

// What a check found after a call that could not throw it, until it is thrown or taken.
std::optional<std::string>& Pending();

// How many outermost calls this thread has begun, read by other threads (see
// kivPluginCall_ReadHostCall).
std::atomic<unsigned long>& Begun();

// The call under way, named as kivPluginCall was told, for the one call of this thread.
struct Current {
  const char* outer = kivPluginCall_Current();  ///< the call this one runs inside, named again when it ends
  /// Names `name` as the call under way.
  explicit Current(const char* name) {
    if (outer == nullptr) Begun().fetch_add(1, std::memory_order_relaxed);
    kivPluginCall_Current() = name;
  }
  ~Current() { kivPluginCall_Current() = outer; }
  Current(const Current&) = delete;
  Current& operator=(const Current&) = delete;
};

// The check's finding after `call`, as the failure it is: empty when there is none.
inline std::optional<std::string> Checked(const char* call) {
  const kivPluginCall_CheckFn check = Check();
  if (check == nullptr) return std::nullopt;
  std::string what = check();
  if (what.empty()) return std::nullopt;
  return std::string(call) + " " + what;
}

inline void ThreadEnding(const char* call) noexcept;

// What `e` says of itself, for a message: a what() of null is an exception without text.
inline const char* TextOf(const std::exception& e) noexcept {
  const char* what = e.what();
  return what != nullptr ? what : "";
}

// "<call> threw an exception: <what>", or "... threw an exception without text".
inline std::string Threw(const char* call, const std::exception& e) {
  const char* what = TextOf(e);
  return std::string(call) + " threw an exception" + (*what != '\0' ? ": " : " without text") + what;
}

// Runs `run` named `call`: what it throws but std::bad_alloc and a thread's forced unwinding
// comes out as a kivPluginThrew.
template <typename Call>
decltype(auto) Run(const char* call, Call& run, bool outermost) {
  try {
    if constexpr (std::is_void_v<decltype(run())>) {
      run();
      // A cancellation the plug-in asked for and left pending is its call's doing.
      if (outermost) pthread_testcancel();
    } else {
      decltype(auto) result = run();
      if (outermost) pthread_testcancel();
      return result;
    }
  } catch (const std::bad_alloc&) {
    // The host's own, not the plug-in's object thrown on: an exception object is destroyed
    // by the code of the module that threw it, which a host may have unloaded by the time
    // its catch ends (a Windows DLL's).
    throw std::bad_alloc();
  } catch (const std::exception& e) {
    throw kivPluginThrew{Threw(call, e)};
  } catch (...) {
    // A thread's end is no exception of the plug-in's: it is passed on, never caught. Its
    // forced unwinding has no type and is never bound to a reference (its object is none).
    if (abi::__cxa_current_exception_type() == nullptr) {
      ThreadEnding(call);
      throw;
    }
    throw kivPluginThrew{std::string(call) + " threw something that is not a std::exception"};
  }
}

}  // namespace kivPluginCall_detail

// Checks, after every outermost call made through kivPluginCall or kivPluginCall_Destroy
// (a call made inside another is the outer one's part), what `check` checks; null checks
// nothing. A host sets it once, before its first call into the plug-in.
inline void kivPluginCall_SetCheck(kivPluginCall_CheckFn check) { kivPluginCall_detail::Check() = check; }

// Runs `run` (a call into the plug-in, named `call` in the message) and returns what it
// returns; anything it throws but std::bad_alloc comes out as a kivPluginThrew, and so does
// what the host's check finds after it ("<call> left 1 matrix on the world-matrix stack").
// A finding a kivPluginCall_Destroy kept is thrown first, before the call is made.
template <typename Call>
auto kivPluginCall(const char* call, Call&& run) -> decltype(run()) {
  const bool outermost = kivPluginCall_Current() == nullptr;
  if (outermost && kivPluginCall_detail::Pending()) {
    const std::string pending = std::move(*kivPluginCall_detail::Pending());
    kivPluginCall_detail::Pending().reset();
    throw kivPluginThrew{pending};
  }
  // A call that failed is the run's failure: what it left is put right for whatever the
  // host does next, and not told.
  const auto runNamed = [&] {
    const kivPluginCall_detail::Current current(call);
    try {
      return kivPluginCall_detail::Run(call, run, outermost);
    } catch (...) {
      if (outermost) kivPluginCall_detail::Checked(call);
      throw;
    }
  };
  const auto failIfChecked = [&] {
    if (!outermost) return;
    if (std::optional<std::string> failed = kivPluginCall_detail::Checked(call)) throw kivPluginThrew{*failed};
  };
  if constexpr (std::is_void_v<decltype(run())>) {
    runNamed();
    failIfChecked();
  } else {
    // Lambdas return values; a reference would outlive nothing here.
    static_assert(!std::is_reference_v<decltype(run())>, "a plug-in call returns a value");
    std::optional<decltype(run())> result;
    result.emplace(runNamed());
    failIfChecked();
    return std::move(*result);
  }
}

// Runs `run`, a call into the plug-in that may not throw (an object's destructor, the
// module's unloading), named `call`. It never throws on its own: what the host's check finds
// after it is kept, and thrown by the next kivPluginCall or taken by kivPluginCall_TakePending.
// A throw of the plug-in's that `run` lets out (on Windows slot 0 is an ordinary function, which
// a destructor declared noexcept(false) throws through) ends the process in std::terminate
// here, inside the call, as a throw out of a destructor that may not throw does: named so by
// kivPluginCall_NameOnTerminate, never left to end the host unnamed where no call is under way.
// A cancellation it left pending is acted on here, as the call's doing: later, in the host's
// own code, it would be blamed on whatever call came next, or end the thread unnamed.
template <typename Call>
void kivPluginCall_Destroy(const char* call, Call&& run) {
  const bool outermost = kivPluginCall_Current() == nullptr;
  {
    const kivPluginCall_detail::Current current(call);
    try {
      run();
      if (outermost) pthread_testcancel();
    } catch (...) {
      if (abi::__cxa_current_exception_type() != nullptr) std::terminate();
      kivPluginCall_detail::ThreadEnding(call);
      throw;
    }
  }
  if (!outermost) return;
  std::optional<std::string> failed = kivPluginCall_detail::Checked(call);
  if (failed && !kivPluginCall_detail::Pending()) kivPluginCall_detail::Pending() = std::move(failed);
}

// What the host's check found after a kivPluginCall_Destroy and no call has thrown since
// ("an actor's destructor left 1 matrix on the world-matrix stack"), taken: a host asks at
// its end, when no call follows.
inline std::optional<std::string> kivPluginCall_TakePending() {
  std::optional<std::string> pending = std::move(kivPluginCall_detail::Pending());
  kivPluginCall_detail::Pending().reset();
  return pending;
}

inline void kivPluginCall_EndWatch();

namespace kivPluginCall_detail {

// Says "<program>: the plug-in '<path>' ended <what> (<how>) during <call>" on standard error
// and ends the process with status 1. The thread may be ending by a cancellation, an
// asynchronous one too, with the host's output calls still to run: its cancellation is
// disabled and asked for once more, which then acts on nothing, so that the system's output
// neither acts on it again nor waits for its delivery, which has already happened. The
// process may be crashing in a signal handler, its heap or streams left mid-change: the line
// is made in storage of its own and written without the streams' locks.
[[noreturn]] inline void Said(const char* program, const char* path, const char* what, const char* how,
                              const char* call) {
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  pthread_cancel(pthread_self());
  static char line[8192];
  std::snprintf(line, sizeof line, "%s: the plug-in '%s' ended %s (%s) during %s\n", program, path, what, how,
                call != nullptr ? call : "the run");
  kivProcess_SayUrgently(line);
  std::_Exit(1);
}

}  // namespace kivPluginCall_detail

// Makes std::terminate, when it ends the process during a call made through kivPluginCall,
// first print "<host>: the plug-in '<plugin>' failed: <call> threw ...; the process stops"
// on standard error; when what ended it is the thread's end (pthread_exit, a cancellation)
// reaching a function that may not throw, "<host>: the plug-in '<plugin>' ended the host's
// thread (pthread_exit or a cancellation) during <call>" instead, and the process ends with
// status 1. Outside such a call the handler that was installed before runs. The texts are
// copied; a later call replaces them.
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
    const std::exception_ptr thrown = std::current_exception();
    if (thrown == nullptr && kivProcess_TerminatedByUnwinding())
      kivPluginCall_detail::Said(hostText, pluginText, "the host's thread", "pthread_exit or a cancellation", call);
    const char* what = "something that is not a std::exception";
    bool standard = false;
    if (thrown != nullptr) {
      try {
        std::rethrow_exception(thrown);
      } catch (const std::exception& e) {
        what = kivPluginCall_detail::TextOf(e);
        standard = true;
      } catch (...) {
      }
    }
    std::fflush(stdout);
    std::fprintf(stderr, "%s: the plug-in '%s' failed: %s threw %s", hostText, pluginText, call,
                 !standard ? "" : *what != '\0' ? "an exception: " : "an exception without text");
    // The plug-in's words, shown as every other plug-in message shows them: they cannot forge
    // a line nor send the terminal a control. Gathered, as standard error writes each call.
    static char shown[4096];
    size_t used = 0;
    for (size_t left = std::strlen(what), taken = 0; left > 0; what += taken, left -= taken) {
      if (used + 4 > sizeof shown) {
        std::fwrite(shown, 1, used, stderr);
        used = 0;
      }
      used += kivSettings_VisibleNext(what, left, shown + used, &taken);
    }
    std::fwrite(shown, 1, used, stderr);
    std::fputs("; the process stops\n", stderr);
    // Said: the abort is this end, not one the exit watch should tell again.
    kivPluginCall_EndWatch();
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
  bool registered = false;  // the handlers are registered (kivProcess_OnExit, kivProcess_OnStop)
  bool keyMade = false;     // `hostThread` exists
  pthread_key_t hostThread{};  // set on the host's thread only: its end calls OnThreadEnd
  const char* const* hostCall = nullptr;  // the host thread's kivPluginCall_Current, read from others
  const std::atomic<unsigned long>* hostBegun = nullptr;  // the host thread's Begun, likewise
  volatile std::sig_atomic_t* stopRequest = nullptr;  // kivPluginCall_CatchStop's flag
};

// The watch; never destroyed: it is read while the process exits.
ExitWatch& Watch();

// Reports the end of the process, or of the host's thread, (`how`: "exit 0", "quick_exit")
// during `call` and makes it a failure.
[[noreturn]] inline void Report(const char* what, const char* how, const char* call) {
  const ExitWatch& watch = Watch();
  Said(watch.program.c_str(), watch.path.c_str(), what, how, call);
}

// The process ends (`how`: exit, quick_exit, abort, a fault, another fatal signal) while the
// plug-in runs: said once, naming the call. On the host's thread, an abort or a fault is the
// plug-in's only when it came from one of its calls; elsewhere (the host's own code) it ends
// the process as it would have. On another thread (the plug-in's own, a driver's) it is said
// as that thread's, with the call the host's thread was in, and as the plug-in's code when
// the thread's instruction lay there: the run would end by the signal without a word.
inline void Ended(const char* how, int fatal) {
  const ExitWatch& watch = Watch();
  if (watch.ended) return;
  if (fatal == kivProcess_CrashesElsewhere || fatal == kivProcess_CrashesInPlugin) {
    const char* call = watch.hostCall != nullptr ? *watch.hostCall : nullptr;
    const bool inPlugin = fatal == kivProcess_CrashesInPlugin;
    static char line[8192];
    std::snprintf(line, sizeof line, "%s: a thread other than the host's ended the process (%s) during %s%s%s%s\n",
                  watch.program.c_str(), how, call != nullptr ? call : "the run",
                  inPlugin ? ", in the code of the plug-in '" : "", inPlugin ? watch.path.c_str() : "",
                  inPlugin ? "'" : "");
    kivProcess_SayUrgently(line);
    std::_Exit(1);
  }
  const char* call = kivPluginCall_Current();
  if (fatal != kivProcess_Exits && call == nullptr) return;
  Report("the process", how, call);
}

// Says "<program>: <how> stopped the run during <call>, from which the plug-in '<path>' had
// not returned", as the process ends; the end that follows is this one, not one to tell again.
inline void SayStopped(const char* how, const char* call) {
  ExitWatch& watch = Watch();
  watch.ended = true;
  static char line[8192];
  std::snprintf(line, sizeof line, "%s: %s stopped the run during %s, from which the plug-in '%s' had not returned\n",
                watch.program.c_str(), how, call, watch.path.c_str());
  kivProcess_SayUrgently(line);
}

// The process is asked to end (`how`: "SIGTERM", "Ctrl-C"): while the host's thread is in a
// call into the plug-in, which may never return to the host's loop, it ends now, naming the
// call; between calls, a host that asked for the request (kivPluginCall_CatchStop) takes the
// first one, and ends its run its own way.
inline int Stopped(const char* how) {
  ExitWatch& watch = Watch();
  const char* call = watch.hostCall != nullptr && !watch.ended ? *watch.hostCall : nullptr;
  if (call == nullptr) {
    if (watch.stopRequest == nullptr || *watch.stopRequest != 0) return 0;
    *watch.stopRequest = 1;
    return 1;
  }
  SayStopped(how, call);
  return 0;
}

// The host's thread ends by pthread_exit or a cancellation that no call of the plug-in's saw
// begin (a cancellation another thread asked for, acted on in the host's own code): its
// unwinding has run the host's destructors, and the process would end as if the run had, or
// wait for threads that never end. Before the run ended, it is the plug-in's doing.
inline void OnThreadEnd(void*) {
  if (!Watch().ended) Report("the host's thread", "pthread_exit or a cancellation", nullptr);
}

// A forced unwinding leaves `call`: on the host's thread, the plug-in has ended it, which is
// said at once. Whatever the host would run next on a thread that is ending (code that may
// not throw, output that waits on the cancellation) has no part in it.
inline void ThreadEnding(const char* call) noexcept {
  const ExitWatch& watch = Watch();
  if (watch.keyMade && pthread_getspecific(watch.hostThread) != nullptr)
    Report("the host's thread", "pthread_exit or a cancellation", call);
}

}  // namespace kivPluginCall_detail

// From here until kivPluginCall_EndWatch, an exit() or quick_exit() of the process (a
// plug-in's, say) is reported on standard error as "<program>: the plug-in '<path>' ended the
// process (exit N) during <call>"; so is an abort() or a fault in a call into the plug-in
// ("(abort)", "(segmentation fault)"; on Windows "(access violation)"; on Linux any other
// signal whose default ends the process, "(SIGUSR1)"), on the thread that made the call; a
// crash on any other thread as "<program>: a thread other than the host's ended the process
// (segmentation fault) during <call>, in the code of the plug-in '<path>'" (that last part
// when the thread's instruction lay in the module kivModuleLoad_Open loaded, "during the run"
// between calls); and the end of the calling thread by pthread_exit or a
// cancellation (whose unwinding began in a plug-in call, whenever, or came before the watch
// ended) as "... ended the host's thread (pthread_exit or a cancellation) during <call>";
// each ends the process with status 1 instead. A request to end the process (SIGTERM, SIGINT,
// SIGHUP; Ctrl-C on Windows) while the calling thread is in a call into the plug-in says
// "<program>: SIGTERM stopped the run during <call>, from which the plug-in '<path>' had not
// returned" and ends the process as the request would have. A host calls it on its own thread
// before it loads the plug-in at `path`, and kivPluginCall_EndWatch when its run has ended.
inline void kivPluginCall_WatchExit(const std::string& program, const std::string& path) {
  kivPluginCall_detail::ExitWatch& watch = kivPluginCall_detail::Watch();
  watch.program = program;
  watch.path = path;
  watch.ended = false;
  watch.hostCall = &kivPluginCall_Current();
  watch.hostBegun = &kivPluginCall_detail::Begun();
  if (!watch.registered)
    watch.registered = kivProcess_OnExit(kivPluginCall_detail::Ended) != 0 &&
                       kivProcess_OnStop(kivPluginCall_detail::Stopped) != 0;
  if (!watch.keyMade) watch.keyMade = pthread_key_create(&watch.hostThread, kivPluginCall_detail::OnThreadEnd) == 0;
  if (watch.keyMade) pthread_setspecific(watch.hostThread, &watch);
}

// A request to end the process that comes between calls into the plug-in sets `*requested`
// to 1, for the host to end its run its own way (a window's loop), rather than ending the
// process; a second one while `*requested` is still set ends it as it would have. Without it,
// every request ends the process.
inline void kivPluginCall_CatchStop(volatile std::sig_atomic_t* requested) {
  kivPluginCall_detail::Watch().stopRequest = requested;
}

// The call into the plug-in that the thread of kivPluginCall_WatchExit is in (null between
// calls, and outside the watch) and how many calls that thread had begun. Read on another
// thread: the same pair read again later is one call that has not returned meanwhile.
struct kivPluginCall_HostCall {
  // The call under way, named as kivPluginCall was told; null between calls.
  const char* call = nullptr;
  // How many calls the thread had begun.
  unsigned long begun = 0;
  // The same call when both fields are.
  bool operator==(const kivPluginCall_HostCall&) const = default;
};
// Reads the pair above on any thread; empty before kivPluginCall_WatchExit and after
// kivPluginCall_EndWatch.
inline kivPluginCall_HostCall kivPluginCall_ReadHostCall() {
  const kivPluginCall_detail::ExitWatch& watch = kivPluginCall_detail::Watch();
  if (watch.hostCall == nullptr || watch.hostBegun == nullptr || watch.ended) return {};
  kivPluginCall_HostCall seen;
  seen.begun = watch.hostBegun->load(std::memory_order_relaxed);
  seen.call = *watch.hostCall;
  return seen;
}

// Ends the process, from any thread, as a request to end it does while the host's thread is
// in `call` (kivPluginCall_ReadHostCall), for a request that comes other than by a signal (a
// window's close): "<program>: <how> stopped the run during <call>, from which the plug-in
// '<path>' had not returned", status 1.
[[noreturn]] inline void kivPluginCall_StopInCall(const char* how, const char* call) {
  kivPluginCall_detail::SayStopped(how, call);
  std::_Exit(1);
}

// Ends the watch kivPluginCall_WatchExit started: the process may exit as it will. Called on
// the run's ordinary way out, never from a destructor, which a thread's unwinding runs too.
inline void kivPluginCall_EndWatch() { kivPluginCall_detail::Watch().ended = true; }
