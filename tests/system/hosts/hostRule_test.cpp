// The hosts' one rule, seen from outside: the same plug-ins run through towerhost, towerview
// (in an X server of the suite's own, where it is built) and engineHost. A hostile one is met
// by each with the same message after the host's name, and the same status; a sound one that
// the suite does not otherwise run (its own library beside it, a drawing that changes its
// state) runs to a clean end in each.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"
#ifdef TOWERVIEW_PROGRAM
#include "XServer.h"
#endif

namespace {

using testsupport::ChildOptions;
using testsupport::ChildResult;
using testsupport::RunChild;

struct Host {
  const char* name;
  std::vector<std::string> (*command)(const std::string& plugin, const std::string& out);
};

// Each host's run of `plugin`: two actors (three for engineHost, its own count), as few
// frames as reach their first Update and draw.
const Host kHosts[] = {
    {"towerhost",
     [](const std::string& plugin, const std::string& out) -> std::vector<std::string> {
       return {TOWERHOST_PROGRAM, "--plugin", plugin, "--towers", "2", "--frames", "2", "--out", out};
     }},
    {"engineHost",
     [](const std::string& plugin, const std::string&) -> std::vector<std::string> {
       return {ENGINE_HOST_PROGRAM, plugin, TOWER_MODELS};
     }},
#ifdef TOWERVIEW_PROGRAM
    {"towerview",
     [](const std::string& plugin, const std::string& out) -> std::vector<std::string> {
       return {TOWERVIEW_PROGRAM, "--plugin", plugin, "--towers", "2", "--frames", "2", "--out", out, "--no-vsync"};
     }},
#endif
};

class HostRule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#ifdef TOWERVIEW_PROGRAM
    x_ = std::make_unique<viewtest::XServer>(640, 480);
#endif
  }
  static void TearDownTestSuite() {
#ifdef TOWERVIEW_PROGRAM
    x_.reset();
#endif
  }

  ChildResult Run(const Host& host, const std::string& plugin, const std::string& fault,
                  ChildOptions options = {}) {
    options.timeout = std::chrono::seconds(120);
    if (!fault.empty()) options.setEnv.push_back("FAKE_ACTOR=" + fault);
#ifdef TOWERVIEW_PROGRAM
    options.setEnv.push_back(x_->DisplayEnv());
#endif
    // libdbus and Mesa leave blocks of their own at exit (docs/towerview.md). A fault is the
    // hosts' to name, as in every other build, not the address checker's to report.
    options.setEnv.push_back("ASAN_OPTIONS=detect_leaks=0:allow_user_segv_handler=1");
    return RunChild(host.command(plugin, dir_.File("out" + std::to_string(++runs_))), options);
  }

  TempDir dir_;
  int runs_ = 0;
#ifdef TOWERVIEW_PROGRAM
  static inline std::unique_ptr<viewtest::XServer> x_;
#endif
};

// A plug-in's fault in any call every host makes: the same words from each, status 1.
TEST_F(HostRule, EveryHostMeetsAHostilePluginTheSameWay) {
#ifdef TOWERVIEW_PROGRAM
  ASSERT_FALSE(x_->display().empty()) << x_->error();
#endif
  const std::string actor = FAKE_ACTOR_MODULE;
  const std::string failed = "the plug-in '" + actor + "' failed: ";
  const std::string ended = "the plug-in '" + actor + "' ended ";
  const struct {
    std::string plugin, fault, message;
  } cases[] = {
      {FAKE_THROW4_MODULE, "",
       std::string("the plug-in '") + FAKE_THROW4_MODULE + "' failed: an actor's Update threw an exception: no update "
                                                           "today"},
      {FAKE_EXITS_MODULE, "",
       std::string("the plug-in '") + FAKE_EXITS_MODULE + "' ended the process (exit 0) during an actor's Update"},
      {actor, "quick-exit-update", ended + "the process (quick_exit) during an actor's Update"},
      {actor, "pthread-exit-update", ended + "the host's thread (pthread_exit or a cancellation) during an actor's Update"},
      {actor, "cancel-selectlod",
       ended + "the host's thread (pthread_exit or a cancellation) during an actor's SelectLOD"},
      // Acted on at once: what the host then prints must not wait on it.
      {actor, "cancel-async-update",
       ended + "the host's thread (pthread_exit or a cancellation) during an actor's Update"},
      {actor, "cancel-async-createobj",
       ended + "the host's thread (pthread_exit or a cancellation) during the class's CreateObj"},
      {actor, "cancel-async-destructor",
       ended + "the host's thread (pthread_exit or a cancellation) during an actor's destructor"},
      // Acted on in the model library, as CreateObj loads the actor's models.
      {actor, "cancel-createobj",
       ended + "the host's thread (pthread_exit or a cancellation) during the class's CreateObj"},
      // Left pending, or the thread ended, by a call that may not throw: named with that call.
      {actor, "cancel-destructor",
       ended + "the host's thread (pthread_exit or a cancellation) during an actor's destructor"},
      {actor, "pthread-exit-destructor",
       ended + "the host's thread (pthread_exit or a cancellation) during an actor's destructor"},
      {actor, "cancel-classdestructor",
       ended + "the host's thread (pthread_exit or a cancellation) during the class's destructor"},
      {actor, "pthread-exit-classdestructor",
       ended + "the host's thread (pthread_exit or a cancellation) during the class's destructor"},
      {actor, "pthread-exit-load", ended + "the host's thread (pthread_exit or a cancellation) during the module's entry"},
      {actor, "cancel-unload", ended + "the host's thread (pthread_exit or a cancellation) during the module's entry"},
      {actor, "pthread-exit-unload",
       ended + "the host's thread (pthread_exit or a cancellation) during the module's entry"},
      {actor, "push-in-update", failed + "an actor's Update left 1 matrix on the world-matrix stack"},
      {actor, "push-in-selectlod", failed + "an actor's SelectLOD left 1 matrix on the world-matrix stack"},
      {actor, "push-in-create", failed + "the class's Create left 1 matrix on the world-matrix stack"},
      {actor, "push-in-createobj", failed + "the class's CreateObj left 1 matrix on the world-matrix stack"},
      {actor, "push-in-destructor", failed + "an actor's destructor left 1 matrix on the world-matrix stack"},
      {actor, "left-matrix", failed + "an actor's RenderActor left 1 matrix on the world-matrix stack"},
      {actor, "extra-pop", failed + "an actor's RenderActor popped 1 matrix more than it pushed"},
      {actor, "nan-matrix", failed + "an actor's RenderActor drew with a matrix that is not a finite number"},
      // Garbage in what the plug-in gives back: never read past its end, nor as a string.
      {actor, "nullwhat-update", failed + "an actor's Update threw an exception without text"},
      {actor, "clear-draws",
       failed + "an actor's RenderActor cleared the host's draw list, which is no plug-in's to clear"},
      // A crash in a call: named with the call, as on Windows, rather than a signal's silent end.
      {actor, "abort-update", ended + "the process (abort) during an actor's Update"},
      {actor, "fault-update", ended + "the process (segmentation fault) during an actor's Update"},
      {actor, "trap-selectlod", ended + "the process (illegal instruction) during an actor's SelectLOD"},
      {actor, "abort-createobj", ended + "the process (abort) during the class's CreateObj"},
      {actor, "fault-destructor", ended + "the process (segmentation fault) during an actor's destructor"},
      {actor, "abort-classdestructor", ended + "the process (abort) during the class's destructor"},
      {actor, "fault-load", ended + "the process (segmentation fault) during the module's entry"},
      {actor, "abort-unload", ended + "the process (abort) during the module's entry"},
      // Any other signal whose default ends the process, raised in a call.
      {actor, "raise-usr1-update", ended + "the process (SIGUSR1) during an actor's Update"},
      {actor, "alarm-update", ended + "the process (SIGALRM) during an actor's Update"},
      // A thread of the plug-in's own: named with the call the host's thread was in, and with
      // the plug-in when the thread crashed in its code (an abort's is the C library's).
      {actor, "thread-fault-update",
       "a thread other than the host's ended the process (segmentation fault) during an actor's Update, in the "
       "code of the plug-in '" + actor + "'"},
      {actor, "thread-abort-update", "a thread other than the host's ended the process (abort) during an actor's Update"},
      {actor, "later-fault",
       "a thread other than the host's ended the process (segmentation fault) during an actor's Update, in the "
       "code of the plug-in '" + actor + "'"},
      // SIGSEGV's default put back in the class's Create: the host's handler is back before
      // an actor's Update faults.
      {actor, "default-segv-then-fault", ended + "the process (segmentation fault) during an actor's Update"},
  };
  for (const auto& c : cases) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's runtime stops on a check of its own when a cancellation acted on deep
    // in the model library's reading unwinds the instrumented frames above it; the case is
    // judged by the other builds.
    if (c.fault == "cancel-createobj") continue;
#endif
    for (const Host& host : kHosts) {
      const ChildResult r = Run(host, c.plugin, c.fault);
      const std::string said = std::string(host.name) + ": " + c.message + "\n";
      EXPECT_EQ(r.Status(), 1) << host.name << ", " << c.fault << "\n" << r.Describe();
      EXPECT_NE(r.err.find(said), std::string::npos) << host.name << ", " << c.fault << "\n" << r.Describe();
      // One message: no second word of the same fault, no abort's.
      EXPECT_EQ(r.err.find(said), r.err.rfind(said)) << host.name << ", " << c.fault << "\n" << r.Describe();
      EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << host.name << "\n" << r.Describe();
    }
  }
}

// A request to end the process (SIGTERM, SIGINT) while a call into the plug-in never returns:
// each host ends, as the request would have it, naming the call it left. towerview, whose
// loop the hung call holds, would otherwise never end.
TEST_F(HostRule, EveryHostNamesTheCallARequestToEndLeft) {
#ifdef TOWERVIEW_PROGRAM
  ASSERT_FALSE(x_->display().empty()) << x_->error();
#endif
  const std::string plugin = FAKE_ACTOR_MODULE;
  const struct {
    const char* fault;
    int signal;
    const char* name;
    const char* call;
  } cases[] = {
      {"hang-update", SIGTERM, "SIGTERM", "an actor's Update"},
      {"hang-update", SIGINT, "SIGINT", "an actor's Update"},
      {"hang-createobj", SIGTERM, "SIGTERM", "the class's CreateObj"},
      {"hang-destructor", SIGHUP, "SIGHUP", "an actor's destructor"},
  };
  for (const auto& c : cases) {
    for (const Host& host : kHosts) {
      ChildOptions options;
      options.signalWhen = {"fake plug-in: hanging", c.signal};
      const ChildResult r = Run(host, plugin, c.fault, options);
      const std::string said = std::string(host.name) + ": " + c.name + " stopped the run during " + c.call +
                               ", from which the plug-in '" + plugin + "' had not returned\n";
      EXPECT_EQ(r.Status(), 128 + c.signal) << host.name << ", " << c.fault << "\n" << r.Describe();
      EXPECT_FALSE(r.timedOut) << host.name << ", " << c.fault << "\n" << r.Describe();
      EXPECT_NE(r.err.find(said), std::string::npos) << host.name << ", " << c.fault << "\n" << r.Describe();
    }
  }
}

// A parent that starts the host with the signals it handles blocked: a crash is still named,
// and a request to end still ends a hung call (blocked, a fault's signal would end the process
// unnamed, and a request to end would wait for ever).
TEST_F(HostRule, EveryHostTakesTheSignalsItsParentLeftBlocked) {
#ifdef TOWERVIEW_PROGRAM
  ASSERT_FALSE(x_->display().empty()) << x_->error();
#endif
  const std::string plugin = FAKE_ACTOR_MODULE;
  const struct {
    const char* fault;
    int status;
    std::string said;  // after the host's name
  } cases[] = {
      {"fault-update", 1, "the plug-in '" + plugin + "' ended the process (segmentation fault) during an actor's Update"},
      {"hang-update", 128 + SIGTERM,
       "SIGTERM stopped the run during an actor's Update, from which the plug-in '" + plugin + "' had not returned"},
  };
  for (const auto& c : cases) {
    for (const Host& host : kHosts) {
      ChildOptions options;
      options.blocked = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTERM, SIGINT, SIGHUP};
      options.signalWhen = {"fake plug-in: hanging", SIGTERM};
      const ChildResult r = Run(host, plugin, c.fault, options);
      EXPECT_EQ(r.Status(), c.status) << host.name << ", " << c.fault << "\n" << r.Describe();
      EXPECT_FALSE(r.timedOut) << host.name << ", " << c.fault << "\n" << r.Describe();
      EXPECT_NE(r.err.find(std::string(host.name) + ": " + c.said + "\n"), std::string::npos)
          << host.name << ", " << c.fault << "\n" << r.Describe();
    }
  }
}

// A plug-in that changes the host's signals in one call and returns (a mask left blocking the
// requests to end, as its workers would inherit it, a handler put back to the default): each
// host puts them back before the next calls could suffer it, and says so once.
TEST_F(HostRule, EveryHostPutsBackTheSignalsAPluginChanged) {
#ifdef TOWERVIEW_PROGRAM
  ASSERT_FALSE(x_->display().empty()) << x_->error();
#endif
  const std::string plugin = FAKE_ACTOR_MODULE;
  const std::string warning = "warning: the host's signals were changed during the run (";
  const std::string by = "), by the plug-in '" + plugin + "' or a library it called; put back as they were\n";
  const struct {
    const char* fault;
    const char* changed;
    int status;
    const char* said;  // what follows, after the host's name; null: nothing
  } cases[] = {
      // Left deaf to SIGTERM, the host would wait for ever in the hung call.
      {"block-stops-then-hang", "SIGTERM was blocked, SIGINT was blocked, SIGHUP was blocked", 128 + SIGTERM,
       "SIGTERM stopped the run during an actor's Update"},
      {"ignore-stops-then-hang", "SIGTERM was ignored, SIGINT was ignored, SIGHUP was ignored", 128 + SIGTERM,
       "SIGTERM stopped the run during an actor's Update"},
      // Ignored again, the SIGPIPE raised later goes by.
      {"default-pipe-then-raise-pipe", "SIGPIPE was put back to its default", 0, nullptr},
  };
  for (const auto& c : cases) {
    for (const Host& host : kHosts) {
      ChildOptions options;
      options.signalWhen = {"fake plug-in: hanging", SIGTERM};
      const ChildResult r = Run(host, plugin, c.fault, options);
      const std::string name = std::string(host.name) + ": ";
      const std::string told = name + warning + c.changed + by;
      EXPECT_EQ(r.Status(), c.status) << host.name << ", " << c.fault << "\n" << r.Describe();
      EXPECT_FALSE(r.timedOut) << host.name << ", " << c.fault << "\n" << r.Describe();
      EXPECT_NE(r.err.find(told), std::string::npos) << host.name << ", " << c.fault << "\n" << r.Describe();
      EXPECT_EQ(r.err.find(told), r.err.rfind(told)) << host.name << ", " << c.fault << "\n" << r.Describe();
      if (c.said != nullptr) {
        EXPECT_NE(r.err.find(name + c.said), std::string::npos) << host.name << ", " << c.fault << "\n"
                                                                  << r.Describe();
      }
    }
  }
}

// A module file whose name holds a line break and an escape sequence: every host names it
// escaped, in its listing and its failure, so that no line is forged and no terminal is
// driven.
TEST_F(HostRule, AModulesFileNameCannotForgeLines) {
#ifdef TOWERVIEW_PROGRAM
  ASSERT_FALSE(x_->display().empty()) << x_->error();
#endif
  const std::string module = dir_.File("act\x1b[31mX\nforged: line.so");
  std::filesystem::copy_file(FAKE_ACTOR_MODULE, module);
  const std::string shown = dir_.File("act\\x1B[31mX\\nforged: line.so");
  // A failure the host tells, and a thread's end the watch tells as the process ends.
  const struct {
    const char* fault;
    const char* message;
  } cases[] = {
      {"push-in-update", "failed: an actor's Update left 1 matrix on the world-matrix stack"},
      {"pthread-exit-update", "ended the host's thread (pthread_exit or a cancellation) during an actor's Update"},
  };
  for (const auto& c : cases) {
    for (const Host& host : kHosts) {
      const ChildResult r = Run(host, module, c.fault);
      EXPECT_EQ(r.Status(), 1) << host.name << ", " << c.fault << "\n" << r.Describe();
      EXPECT_NE(r.err.find(std::string(host.name) + ": the plug-in '" + shown + "' " + c.message + "\n"),
                std::string::npos)
          << host.name << "\n" << r.Describe();
      for (const std::string* said : {&r.out, &r.err}) {
        EXPECT_EQ(said->find('\x1b'), std::string::npos) << host.name << ", " << c.fault << "\n" << r.Describe();
        EXPECT_EQ(said->find("\nforged: line"), std::string::npos) << host.name << ", " << c.fault << "\n"
                                                                   << r.Describe();
      }
    }
  }
}

// Sound plug-ins each host must run to a clean end: one whose own library sits beside it,
// found through $ORIGIN, and one whose drawing changes its state (a draw counter), which
// loads and saves back what it saved.
TEST_F(HostRule, EveryHostRunsSoundPluginsToACleanEnd) {
#ifdef TOWERVIEW_PROGRAM
  ASSERT_FALSE(x_->display().empty()) << x_->error();
#endif
  const struct {
    std::string plugin, fault;
  } cases[] = {{FAKE_ORIGIN_MODULE, ""}, {FAKE_ACTOR_MODULE, "draw-counter"}};
  for (const auto& c : cases) {
    for (const Host& host : kHosts) {
      const ChildResult r = Run(host, c.plugin, c.fault);
      EXPECT_EQ(r.Status(), 0) << host.name << ", " << c.plugin << " " << c.fault << "\n" << r.Describe();
      EXPECT_NE(r.out.find("kivMemLeak: no leaks"), std::string::npos) << host.name << "\n" << r.Describe();
    }
  }
}

}  // namespace
