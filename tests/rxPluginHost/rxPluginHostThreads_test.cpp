// A thread's end passing through a plug-in call untouched, except the host's own, which
// fails the run, as the process's end does: POSIX threads, their cancellation and fork().
#include "rxPluginHost.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "PluginHostFixture.h"

namespace {

// A thread's end (pthread_exit, a cancellation acted on, one the plug-in left pending) is no
// exception of the plug-in's: it passes through the call untouched and the thread ends, with
// nothing after the call run. Caught, it would abort the process ("exception not rethrown").
TEST_F(PluginHost, AThreadsEndPassesThroughUntouched) {
  const struct {
    const char* name;
    void (*end)();
  } cases[] = {
      {"pthread_exit", [] { pthread_exit(nullptr); }},
      {"cancelled at a cancellation point",
       [] {
         pthread_cancel(pthread_self());
         pthread_testcancel();
       }},
      {"cancellation left pending", [] { pthread_cancel(pthread_self()); }},
  };
  for (const auto& c : cases) {
    struct Thread {
      void (*end)();
      bool after = false;
      bool unwound = false;
    } thread{c.end};
    pthread_t id;
    ASSERT_EQ(pthread_create(
                  &id, nullptr,
                  [](void* data) -> void* {
                    auto* t = static_cast<Thread*>(data);
                    struct Unwound {
                      Thread* t;
                      ~Unwound() { t->unwound = true; }
                    } unwound{t};
                    kivPluginCall("an actor's Update", [t] { t->end(); });
                    t->after = true;
                    return nullptr;
                  },
                  &thread),
              0);
    void* result = nullptr;
    ASSERT_EQ(pthread_join(id, &result), 0) << c.name;
    EXPECT_FALSE(thread.after) << c.name;
    EXPECT_TRUE(thread.unwound) << c.name;
    EXPECT_EQ(kivPluginCall_Current(), nullptr) << c.name;
  }
}

// Runs `body` in a child process, on a thread of its own (whose end, unlike the test's own
// thread, unwinds no test framework that would catch it): the child's status and what it wrote
// on standard error.
struct ChildEnd {
  int status = -1;
  std::string err;
};
ChildEnd InChild(void (*body)()) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeEnds[1], STDERR_FILENO);
    pthread_t thread;
    if (pthread_create(
            &thread, nullptr,
            [](void* run) -> void* {
              reinterpret_cast<void (*)()>(run)();
              return nullptr;
            },
            reinterpret_cast<void*>(body)) != 0)
      _exit(90);
    pthread_join(thread, nullptr);
    _exit(91);
  }
  ::close(pipeEnds[1]);
  ChildEnd end;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) end.err.append(buffer, static_cast<size_t>(n));
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return end;
}

// On the host's own thread, the plug-in ending the thread or the process fails the run with
// status 1, naming the call; the process ends there.
TEST_F(PluginHost, EndingTheHostsThreadOrProcessFailsTheRun) {
  const struct {
    const char* name;
    void (*body)();
    int status;
    const char* message;
  } cases[] = {
      {"exit",
       [] {
         kivPluginHost_Begin("host", "x.so");
         kivPluginCall("an actor's Update", [] { std::exit(0); });
       },
       1, "host: the plug-in 'x.so' ended the process (exit 0) during an actor's Update\n"},
      {"quick_exit",
       [] {
         kivPluginHost_Begin("host", "x.so");
         kivPluginCall("an actor's Update", [] { std::quick_exit(3); });
       },
       1, "host: the plug-in 'x.so' ended the process (quick_exit) during an actor's Update\n"},
      {"pthread_exit",
       [] {
         kivPluginHost_Begin("host", "x.so");
         kivPluginCall("an actor's Update", [] { pthread_exit(nullptr); });
       },
       1,
       "host: the plug-in 'x.so' ended the host's thread (pthread_exit or a cancellation) during an actor's "
       "Update\n"},
      {"a cancellation left pending",
       [] {
         kivPluginHost_Begin("host", "x.so");
         kivPluginCall("an actor's SelectLOD", [] { pthread_cancel(pthread_self()); });
       },
       1,
       "host: the plug-in 'x.so' ended the host's thread (pthread_exit or a cancellation) during an actor's "
       "SelectLOD\n"},
      // Once the run has ended, the process and the thread end as they will.
      {"an exit after the run",
       [] {
         kivPluginHost_Begin("host", "x.so");
         kivPluginHost_End();
         std::exit(4);
       },
       4, ""},
      {"the host's thread ended after the run",
       [] {
         kivPluginHost_Begin("host", "x.so");
         kivPluginHost_End();
         pthread_exit(nullptr);
       },
       91, ""},
  };
  for (const auto& c : cases) {
    const ChildEnd end = InChild(c.body);
    EXPECT_EQ(end.status, c.status) << c.name << "\n" << end.err;
    EXPECT_EQ(end.err, c.message) << c.name;
  }
}

}  // namespace
