// Many threads making their first calls at once: one selection, one message, correct
// results, and every first call ends. Run under ThreadSanitizer by the tsan preset.
//
// Every wait of these tests is bounded: a thread that never finishes is named, with the call
// it was in, and the program ends there (such a thread cannot be joined). The racing test
// runs MXMATH_RACE_ROUNDS rounds (100 unless set; scripts/stressFirstCalls.sh runs 10,000
// under load), each from the load state again: first-call routines in every slot, not
// selected, threshold unread.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#elif defined(_WIN32)
#include <windows.h>
#endif

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mxFakePlatform.h"
#include "mxTestSupport.h"
#include "mxWait.h"
#include "mxX87.h"

using namespace mxtest;

namespace {

// Far beyond what a round takes on a loaded machine under the emulator, Wine or
// ThreadSanitizer; only a thread that is stuck reaches it.
constexpr auto kLimit = std::chrono::seconds(120);

// Each first call checks its own result. The checks come in both ways a caller has: the
// exported entries and the inline forms of C++ callers (mxInline), which read the slots
// themselves.
struct Check {
  const char* name;
  bool (*run)();
};

bool multiply() {
  MXMATRIX t, s, m;
  mxInline::MXMatrixTranslation(&t, 1, 2, 3);
  MXMatrixScaling(&s, 2, 2, 2);
  mxInline::MXMatrixMultiply(&m, &t, &s);
  return m.m[3][0] == 2 && m.m[3][1] == 4 && m.m[3][2] == 6 && m.m[0][0] == 2;
}
bool transformCoord() {
  MXMATRIX m;
  MXMatrixTranslation(&m, 1, 2, 3);
  m.m[3][3] = 2;
  const MXVECTOR3 v = {1, 2, 3};
  MXVECTOR3 o;
  mxInline::MXVec3TransformCoord(&o, &v, &m);
  return std::fabs(o.x - 1) < 1e-6 && std::fabs(o.y - 2) < 1e-6 && std::fabs(o.z - 3) < 1e-6;
}
bool normalize() {
  const MXVECTOR3 v = {3, 4, 0};
  MXVECTOR3 o;
  mxInline::MXVec3Normalize(&o, &v);
  return std::fabs(o.x - 0.6) < 2e-6 && std::fabs(o.y - 0.8) < 2e-6 && o.z == 0;
}
bool yawPitchRoll() {
  MXMATRIX m;
  mxInline::MXMatrixRotationYawPitchRoll(&m, 1.57079633f, 0, 0);
  return std::fabs(m.m[0][2] + 1) < 1e-6 && std::fabs(m.m[2][0] - 1) < 1e-6;
}
bool determinant() {
  MXMATRIX m;
  MXMatrixScaling(&m, 2, 3, 4);
  return std::fabs(MXMatrixDeterminant(&m) - 24) < 1e-5;
}
bool quaternion() {
  MXQUATERNION a = {0, 0, 0, 1}, o;
  MXQuaternionMultiply(&o, &a, &a);
  return o.w == 1 && o.x == 0;
}
bool inverse() {
  MXMATRIX m, inv;
  MXMatrixScaling(&m, 2, 4, 8);
  return MXMatrixInverse(&inv, nullptr, &m) && std::fabs(inv.m[1][1] - 0.25) < 1e-6;
}
bool splines() {
  const MXVECTOR2 a = {0, 0}, b = {1, 1}, c = {2, 0};
  MXVECTOR2 o;
  MXVec2BaryCentric(&o, &a, &b, &c, 0.5f, 0.25f);
  return std::fabs(o.x - 1) < 1e-6 && std::fabs(o.y - 0.5) < 1e-6;
}

constexpr Check kChecks[] = {{"multiply", multiply},         {"transformCoord", transformCoord},
                             {"normalize", normalize},       {"yawPitchRoll", yawPitchRoll},
                             {"determinant", determinant},   {"quaternion", quaternion},
                             {"inverse", inverse},           {"splines", splines}};
constexpr int kCallsPerThread = 50;

// Ends the program with a report: a thread that never finished cannot be joined, and it
// still uses the test's state.
[[noreturn]] void Stuck(const std::string& report) {
  ADD_FAILURE() << report;
  std::fflush(nullptr);
  std::_Exit(1);
}

// Threads that run a body together, round after round: each round they are released at
// once from a gate, so that their first calls meet, and Run returns when every one has
// finished it, or ends the program naming those that have not. The threads live as long as
// the race: starting sixteen threads a round would cost far more than the round itself,
// under Wine most of all. Every wait spins with a yield, bounded by the limit; no wait
// here uses the primitive under test or a library's wait that could lose a wake-up.
class Race {
 public:
  // What a thread is doing, for the report: the call under way.
  struct Progress {
    std::atomic<int> call{-1};
    std::atomic<const char*> what{"starting"};
    std::atomic<bool> finished{true};
  };
  using Body = std::function<void(int thread, Progress& progress)>;

  explicit Race(int threads) : progress_(threads) {
    for (int t = 0; t < threads; ++t)
      threads_.emplace_back([this, t] {
        for (int seen = 0;;) {
          progress_[t].what = "waiting at the gate";
          while (generation_.load() == seen) std::this_thread::yield();
          seen = generation_.load();
          if (stopping_) return;
          (*body_)(t, progress_[t]);
          progress_[t].what = "finished";
          progress_[t].finished = true;
          finished_.fetch_add(1);
        }
      });
  }
  ~Race() {
    stopping_ = true;
    generation_.fetch_add(1);
    for (auto& th : threads_) th.join();
  }
  Race(const Race&) = delete;
  Race& operator=(const Race&) = delete;

  void Run(const std::string& round, const Body& body) {
    body_ = &body;
    finished_ = 0;
    for (auto& p : progress_) p.finished = false, p.call = -1;
    generation_.fetch_add(1);
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    const int count = static_cast<int>(progress_.size());
    while (finished_.load() < count) {
      if (std::chrono::steady_clock::now() >= deadline) {
        std::string report = round + ": " + std::to_string(count - finished_.load()) + " of " + std::to_string(count) +
                             " threads never finished within " + std::to_string(kLimit.count()) + " s:";
        for (int t = 0; t < count; ++t)
          if (!progress_[t].finished)
            report += "\n  thread " + std::to_string(t) + ": call " + std::to_string(progress_[t].call.load()) + " (" +
                      progress_[t].what.load() + ")";
        Stuck(report);
      }
      std::this_thread::yield();
    }
  }

  int Finished() const { return finished_.load(); }

 private:
  std::vector<Progress> progress_;
  std::vector<std::thread> threads_;
  std::atomic<int> generation_{0};
  std::atomic<int> finished_{0};
  std::atomic<bool> stopping_{false};
  const Body* body_ = nullptr;
};

// Each thread's calls, starting at a check of its own, so that the first calls differ.
void RunChecks(int first, Race::Progress& progress, std::atomic<int>& failures) {
  for (int i = 0; i < kCallsPerThread; ++i) {
    const Check& check = kChecks[(first + i) % std::size(kChecks)];
    progress.what = check.name;
    progress.call = i;
    if (!check.run()) failures.fetch_add(1);
  }
}

int Rounds() {
  const char* text = std::getenv("MXMATH_RACE_ROUNDS");
  const int rounds = text ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : 100;
}

// Counts the selection messages a host's sink receives.
void CountSelectionLines(const char* line, void* count) {
  if (std::string(line).rfind("MX: (INFO) ", 0) == 0) static_cast<std::atomic<int>*>(count)->fetch_add(1);
}

// Each test starts from the load state, selecting through the fake layer of an SSE2
// processor (on aarch64, one with NEON), and leaves the system's layer and the load state behind it.
class Threads : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.sse2Processor();
    g_fake = &fake;
    mx::setPlatform(&fakePlatform());
    resetToLoadState();
  }
  void TearDown() override {
    MXSetDebugSink(nullptr, nullptr);
    resetToLoadState();
    mx::setPlatform(nullptr);
    g_fake = nullptr;
  }

  FakeState fake;
};

// Even rounds select through the fake layer (kFakeSelectedSet); odd ones through the
// system's own (the registry and the debugger output on Windows, the environment on Linux),
// whose message a sink counts.
TEST_F(Threads, RacingFirstCallsSelectOnce) {
  fake.profileDebug = 0;
  std::atomic<int> systemLines{0};
  MXSetDebugSink(CountSelectionLines, &systemLines);
  constexpr int kThreads = 16;
  const int rounds = Rounds();
  Race race(kThreads);
  for (int round = 0; round < rounds; ++round) {
    const bool system = round % 2 == 1;
    mx::setPlatform(system ? nullptr : &fakePlatform());
    resetToLoadState();
    fake.lines.clear();
    systemLines = 0;
    std::atomic<int> failures{0}, first{round};
    const std::string name = "round " + std::to_string(round) + (system ? " (system layer)" : " (fake layer)");
    race.Run(name, [&](int, Race::Progress& progress) { RunChecks(first.fetch_add(1), progress, failures); });
    ASSERT_EQ(failures.load(), 0) << name;
    if (system) {
      ASSERT_EQ(systemLines.load(), 1) << name;
    } else {
      ASSERT_EQ(fake.lines, std::vector<std::string>{kFakeSelectionLine}) << name;
      ASSERT_EQ(installedSet(), kFakeSelectedSet) << name;
    }
    for (int slot = 0; slot < mx::kSlotCount; ++slot) ASSERT_FALSE(mx::holdsFirstCall(slot)) << name << ", slot " << slot;
  }
  std::printf("%d threads made their first calls together in %d rounds, each a fresh selection\n", kThreads, rounds);
}

// A caller may read a slot before the selection fills it and call what it read after: the
// first-call routine, while the selection hands its message to the debugger and the host's
// sink, which may wait for a lock that caller holds. Fifteen threads do so here while the
// sink waits for all of them: each call must end without the rest of the selection.
TEST_F(Threads, FirstCallsEndWhileTheSelectionsMessageIsHeld) {
  const auto multiplyAsRead = MXOpTable->MXMatrixMultiply;
  const auto normalizeAsRead = MXOpTable->MXVec3Normalize;
  constexpr int kThreads = 16;
  Race race(kThreads);
  std::atomic<bool> messageUnderWay{false};
  bool othersEnded = false;
  fake.onLine = [&](const std::string&) {
    messageUnderWay = true;
    // Half the race's limit: a call that waits for this message is reported as such.
    const auto deadline = std::chrono::steady_clock::now() + kLimit / 2;
    while (race.Finished() < kThreads - 1 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    othersEnded = race.Finished() == kThreads - 1;
  };
  std::atomic<int> failures{0};
  race.Run("the held message", [&](int t, Race::Progress& progress) {
    if (t == 0) {
      progress.what = "the first call, which selects";
      MXMATRIX m;
      MXMatrixTranslation(&m, 1, 2, 3);
      return;
    }
    progress.what = "waiting for the selection's message";
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (!messageUnderWay && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    progress.what = "calling the first-call routines it read";
    MXMATRIX t1, s1, product;
    mx::x87::MXMatrixTranslation(&t1, 1, 2, 3);
    mx::x87::MXMatrixScaling(&s1, 2, 2, 2);
    multiplyAsRead(&product, &t1, &s1);
    const MXVECTOR3 v{3, 4, 0};
    MXVECTOR3 n;
    normalizeAsRead(&n, &v);
    if (product.m[3][0] != 2 || product.m[3][2] != 6 || std::fabs(n.x - 0.6) > 2e-6) failures.fetch_add(1);
  });
  EXPECT_TRUE(messageUnderWay.load());
  EXPECT_TRUE(othersEnded) << "first calls waited for the selection's message";
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(fake.lines, std::vector<std::string>{kFakeSelectionLine});
  fake.onLine = nullptr;
}

#if defined(__linux__)
// The scheduler's view of a thread: its state letter and its voluntary context switches.
struct TaskState {
  char state = '?';
  long voluntarySwitches = -1;
};
TaskState ReadTask(pid_t tid) {
  TaskState task;
  const std::string dir = "/proc/self/task/" + std::to_string(tid);
  std::ifstream stat(dir + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The name in parentheses may hold spaces: the state follows the last ')'.
  const auto close = text.rfind(')');
  if (close != std::string::npos && close + 2 < text.size()) task.state = text[close + 2];
  std::ifstream status(dir + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) task.voluntarySwitches = std::stol(line.substr(24));
  return task;
}
#endif

// Another thread has begun the selection and not yet filled the table. A first call waits,
// asleep (on Linux: blocked in the kernel, not woken again while it waits, so neither
// spinning nor polling), and only until the x87 set is in place; then it calls the routine
// its slot holds, without selecting.
TEST_F(Threads, FirstCallDuringAnotherThreadsFillingSleepsUntilTheX87Set) {
  mx::g_selection.store(mx::kFilling);
  MXMATRIX t, s, product;
  mx::x87::MXMatrixTranslation(&t, 1, 2, 3);
  mx::x87::MXMatrixScaling(&s, 2, 2, 2);
#if defined(__linux__)
  std::atomic<pid_t> tid{0};
#endif
  std::atomic<bool> calling{false}, returned{false};
  std::thread caller([&] {
#if defined(__linux__)
    tid = gettid();
#endif
    calling = true;
    MXMatrixMultiply(&product, &t, &s);
    returned = true;
  });
  while (!calling) std::this_thread::yield();
#if defined(__linux__)
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  TaskState before = ReadTask(tid.load());
  while (before.state != 'S' && !returned && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    before = ReadTask(tid.load());
  }
  EXPECT_EQ(before.state, 'S') << "the waiting caller never slept";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const TaskState after = ReadTask(tid.load());
  EXPECT_EQ(after.state, 'S');
  EXPECT_EQ(after.voluntarySwitches, before.voluntarySwitches) << "the waiting caller woke while nothing changed";
#else
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
#endif
  EXPECT_FALSE(returned.load()) << "the first call returned before the table was filled";
  mx::installX87Set();
  mx::g_selection.store(mx::kFilled, std::memory_order_release);
  mx::wakeAll(mx::g_selection);
  const auto limit = std::chrono::steady_clock::now() + kLimit;
  while (!returned && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!returned) Stuck("the waiting first call never woke after the table was filled");
  caller.join();
  EXPECT_EQ(product.m[3][0], 2.0f);
  EXPECT_EQ(product.m[3][2], 6.0f);
  EXPECT_TRUE(fake.lines.empty()) << "the waiting caller selected";
  EXPECT_EQ(installedSet(), Set::X87);
}

#if defined(_WIN32)
// A Windows thread can end inside the fill and never finish it: by TerminateThread, which
// Windows documents as leaving whatever the thread was changing as it was, or by
// ExitProcess, which ends every other thread before the DLLs' detach runs, where a first
// call may come. Here a thread claims the selection as the selector does and is terminated
// before it fills; first calls after that must end, right, on the x87 set, with no message
// (nobody is left to select), whether the ended thread's handle is still open or not, and
// after a new thread has taken the ended one's id if the system gives that id again (Wine
// does within a few hundred new threads): the filler is known by what it recorded of
// itself, not by its id. Wine ends the thread as Windows documents.
DWORD WINAPI ClaimSelectionAndHang(void* claimedEvent) {
  mx::g_selection.store(mx::kFilling);
  mx::g_filler.store(mx::fillerMark());
  SetEvent(claimedEvent);
  Sleep(INFINITE);
  return 0;
}

// Lives on while it has the id it is given: a new thread that took the ended filler's id.
std::atomic<DWORD> g_endedFillerId{0};
std::atomic<bool> g_releaseIdHolder{false};
DWORD WINAPI HoldIfGivenTheEndedFillersId(void*) {
  if (GetCurrentThreadId() != g_endedFillerId) return 0;
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (!g_releaseIdHolder && std::chrono::steady_clock::now() < deadline) Sleep(1);
  return 0;
}

// Makes threads one after another, up to `count`, until one has the ended filler's id; that
// one lives on until released. Returns it, or nullptr.
HANDLE ThreadWithTheEndedFillersId(DWORD id, int count) {
  g_endedFillerId = id;
  g_releaseIdHolder = false;
  for (int i = 0; i < count; ++i) {
    DWORD made = 0;
    const HANDLE thread = CreateThread(nullptr, 0, HoldIfGivenTheEndedFillersId, nullptr, 0, &made);
    if (!thread) return nullptr;
    if (made == id) return thread;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  return nullptr;
}

TEST_F(Threads, FirstCallsEndAfterTheFillingThreadIsTerminated) {
  enum class After { HandleOpen, HandleClosed, IdTakenAgain };
  const struct {
    After after;
    const char* name;
  } cases[] = {{After::HandleOpen, "the terminated thread's handle open"},
               {After::HandleClosed, "the terminated thread's handle closed"},
               {After::IdTakenAgain, "2,000 new threads made after it, one kept if it has the terminated thread's id"}};
  for (const auto& c : cases) {
    const std::string name = c.name;
    resetToLoadState();
    fake.lines.clear();
    const HANDLE claimed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(claimed, nullptr);
    DWORD fillerId = 0;
    const HANDLE filler = CreateThread(nullptr, 0, ClaimSelectionAndHang, claimed, 0, &fillerId);
    ASSERT_NE(filler, nullptr);
    ASSERT_EQ(WaitForSingleObject(claimed, 120000), WAIT_OBJECT_0) << name;
    ASSERT_TRUE(TerminateThread(filler, 1)) << name;
    ASSERT_EQ(WaitForSingleObject(filler, 120000), WAIT_OBJECT_0) << name;
    if (c.after != After::HandleOpen) CloseHandle(filler);
    const HANDLE idHolder = c.after == After::IdTakenAgain ? ThreadWithTheEndedFillersId(fillerId, 2000) : nullptr;
    std::atomic<int> failures{0};
    Race race(4);
    race.Run(name, [&](int thread, Race::Progress& progress) { RunChecks(thread, progress, failures); });
    if (c.after == After::HandleOpen) CloseHandle(filler);
    if (idHolder) {
      g_releaseIdHolder = true;
      WaitForSingleObject(idHolder, INFINITE);
      CloseHandle(idHolder);
    }
    CloseHandle(claimed);
    EXPECT_EQ(failures.load(), 0) << name;
    EXPECT_TRUE(fake.lines.empty()) << name;
    EXPECT_EQ(installedSet(), Set::X87) << name;
    for (int slot = 0; slot < mx::kSlotCount; ++slot) EXPECT_FALSE(mx::holdsFirstCall(slot)) << name << ", slot " << slot;
  }
}
#endif

#if defined(__linux__)
// What runs on the selecting thread between its compare-and-exchange and its first store of
// the x87 set: the build links mxmath_threads_tests with the selector's call of installX87Set
// wrapped (-Wl,--wrap), so a test can stop or interrupt the real selection inside its fill.
std::atomic<void (*)()> g_duringFill{nullptr};

}  // namespace

extern "C" void __real__ZN2mx13installX87SetEv();
extern "C" void __wrap__ZN2mx13installX87SetEv() {
  if (void (*during)() = g_duringFill.exchange(nullptr)) during();
  __real__ZN2mx13installX87SetEv();
}

namespace {

// A first call made by the filling thread itself, from a signal handler that interrupted the
// fill (a profiler's, a timer's): it cannot wait for the fill, which waits for it to return.
// It must end, right, and the interrupted selection must go on to its one message and set.
std::atomic<bool> g_handlerRight{false};
void CallFromHandler(int) {
  const MXVECTOR3 v{3, 4, 0};
  MXVECTOR3 n;
  MXVec3Normalize(&n, &v);
  g_handlerRight = std::fabs(n.x - 0.6) < 2e-6 && std::fabs(n.y - 0.8) < 2e-6;
}

TEST_F(Threads, ASignalHandlersCallInTheFillEndsOnTheFillingThread) {
  struct sigaction handler {}, old{};
  handler.sa_handler = CallFromHandler;
  sigemptyset(&handler.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &handler, &old), 0);
  g_handlerRight = false;
  g_duringFill = [] { pthread_kill(pthread_self(), SIGUSR1); };
  Race race(1);
  race.Run("a signal handler's first call on the filling thread", [](int, Race::Progress& progress) {
    progress.what = "the first call, whose fill a signal handler interrupts";
    MXMATRIX m;
    MXMatrixTranslation(&m, 1, 2, 3);
  });
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_TRUE(g_handlerRight.load());
  EXPECT_EQ(fake.lines, std::vector<std::string>{kFakeSelectionLine});
  EXPECT_EQ(installedSet(), kFakeSelectedSet);
}

// fork() copies the calling thread alone. A child made while another thread fills the table
// has nobody to finish that fill: its first calls must not wait for it, and must give the
// right results, whether the child ran the fork handlers (fork) or not (_Fork, or the bare
// clone of a runtime's own process creation). A child of the filling thread itself goes on
// with the fill.
enum class Fork { ByAnotherThread, WithoutHandlers, ByBareClone, ByTheFillingThread };
std::atomic<Fork> g_forkHow{Fork::ByAnotherThread};
std::atomic<pid_t> g_child{0};
std::atomic<bool> g_fillHeld{false};

// The child's calls: a first call of its own, then one through every kind of entry.
[[noreturn]] void ChildCalls() {
  MXMATRIX t, s, m;
  MXMatrixTranslation(&t, 1, 2, 3);
  mxInline::MXMatrixScaling(&s, 2, 2, 2);
  MXMatrixMultiply(&m, &t, &s);
  _exit(m.m[3][0] == 2 && m.m[3][2] == 6 ? 0 : 1);
}

// The child's end, or its kill past the limit: -1 when it never ended.
int WaitChild(pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  int status = 0;
  for (;;) {
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

pid_t MakeChild(Fork how) {
  switch (how) {
    case Fork::WithoutHandlers:
      return _Fork();
    case Fork::ByBareClone:
      return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
    default:
      return fork();
  }
}

TEST_F(Threads, AChildForkedDuringTheFillMakesItsFirstCalls) {
  const struct {
    Fork how;
    const char* name;
  } cases[] = {{Fork::ByAnotherThread, "a fork by another thread during the fill"},
               {Fork::WithoutHandlers, "a _Fork (no fork handlers) by another thread during the fill"},
               {Fork::ByBareClone, "a bare clone by another thread during the fill"},
               {Fork::ByTheFillingThread, "a fork by the filling thread"}};
  for (const auto& c : cases) {
    const std::string name = c.name;
    resetToLoadState();
    fake.lines.clear();
    g_forkHow = c.how;
    g_child = 0;
    g_fillHeld = false;
    g_duringFill = [] {
      if (g_forkHow == Fork::ByTheFillingThread) {
        const pid_t child = fork();
        if (child == 0) ChildCalls();
        g_child = child;
        return;
      }
      // Held in the fill until the other thread has forked.
      g_fillHeld = true;
      const auto deadline = std::chrono::steady_clock::now() + kLimit;
      while (g_child == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    };
    std::thread forker;
    if (c.how != Fork::ByTheFillingThread)
      forker = std::thread([] {
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        while (!g_fillHeld && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        const pid_t child = MakeChild(g_forkHow);
        if (child == 0) ChildCalls();
        g_child = child;
      });
    Race race(1);
    race.Run(name, [](int, Race::Progress& progress) {
      progress.what = "the first call, during whose fill the process forks";
      MXMATRIX m;
      MXMatrixTranslation(&m, 1, 2, 3);
    });
    if (forker.joinable()) forker.join();
    ASSERT_GT(g_child.load(), 0) << name << ": no child was made";
    EXPECT_EQ(WaitChild(g_child), 0) << name << " (-1: the child's first call never ended)";
    EXPECT_EQ(fake.lines, std::vector<std::string>{kFakeSelectionLine}) << name;
    EXPECT_EQ(installedSet(), kFakeSelectedSet) << name;
  }
}

// A thread cancelled while it selects (its host's sink writes the message, a cancellation
// point) is cancelled once the selection has ended: the set is installed and the message
// given, and no cancellation unwinds through the first-call routines.
TEST_F(Threads, CancellingTheSelectingThreadLeavesTheSelectionWhole) {
  fake.onLine = [](const std::string&) {
    pthread_cancel(pthread_self());
    pthread_testcancel();
  };
  std::atomic<bool> returned{false};
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, nullptr,
                [](void* returnedFlag) -> void* {
                  MXMATRIX m;
                  MXMatrixTranslation(&m, 1, 2, 3);
                  static_cast<std::atomic<bool>*>(returnedFlag)->store(m.m[3][1] == 2);
                  pthread_testcancel();
                  return nullptr;
                },
                &returned),
            0);
  void* result = nullptr;
  pthread_join(thread, &result);
  fake.onLine = nullptr;
  EXPECT_EQ(result, PTHREAD_CANCELED);
  EXPECT_TRUE(returned.load()) << "the first call did not return: the selection was cancelled";
  EXPECT_EQ(fake.lines, std::vector<std::string>{kFakeSelectionLine});
  EXPECT_EQ(installedSet(), kFakeSelectedSet);
}

// The selecting thread leaves its selection while another thread's first call sleeps on the
// fill: a handler of a signal that came during the fill siglongjmps out of the first call or
// ends the thread (the signal is held back until the fill is done, so the handler runs
// once the sleeper has been woken: the selection ends there, on the x87 set, with no
// message); or the thread has asynchronous cancellation and is cancelled in its fill (held
// off until the selection is whole; glibc 2.36 then drops an asynchronous request that came
// while cancellation was off). The sleeper must return, right.
enum class Leave { HandlerJumps, HandlerEndsThread, AsynchronousCancel };
std::atomic<Leave> g_leave{Leave::HandlerJumps};
std::atomic<pid_t> g_sleeperTid{0};
std::atomic<bool> g_inFill{false}, g_cancelSent{false};
sigjmp_buf g_leaveJump;

void LeaveFromHandler(int) {
  if (g_leave == Leave::HandlerJumps) siglongjmp(g_leaveJump, 1);
  pthread_exit(nullptr);
}

// Waits, at most the limit, until the thread sleeps.
bool AwaitAsleep(pid_t tid) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (ReadTask(tid).state != 'S') {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void* SelectAndLeave(void*) {
  if (g_leave == Leave::AsynchronousCancel) {
    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
    g_duringFill = [] {
      g_inFill = true;
      // Computing in the fill until the cancellation has been sent, and a while after.
      const auto deadline = std::chrono::steady_clock::now() + kLimit;
      while (!g_cancelSent && std::chrono::steady_clock::now() < deadline) {}
      const auto after = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
      while (std::chrono::steady_clock::now() < after) {}
    };
  } else {
    g_duringFill = [] {
      AwaitAsleep(g_sleeperTid);
      pthread_kill(pthread_self(), SIGUSR2);
      g_inFill = true;
    };
  }
  if (sigsetjmp(g_leaveJump, 1) == 0) {
    MXMATRIX m;
    MXMatrixTranslation(&m, 1, 2, 3);
    pthread_testcancel();
  }
  return nullptr;
}

TEST_F(Threads, TheSelectingThreadLeavingItsSelectionLeavesNoFirstCallAsleep) {
  const struct {
    Leave how;
    const char* name;
    bool selectionWhole;  // the message given and the set installed
  } cases[] = {{Leave::HandlerJumps, "a handler for a signal in the fill siglongjmps", false},
#if !defined(__SANITIZE_THREAD__)
               // ThreadSanitizer runs a handler from inside its own interceptor of
               // pthread_sigmask, through which pthread_exit's unwinding cannot pass.
               {Leave::HandlerEndsThread, "a handler for a signal in the fill calls pthread_exit", false},
#endif
               {Leave::AsynchronousCancel, "asynchronous cancellation in the fill", true}};
  struct sigaction handler {}, old{};
  handler.sa_handler = LeaveFromHandler;
  sigemptyset(&handler.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR2, &handler, &old), 0);
  for (const auto& c : cases) {
    const std::string name = c.name;
    resetToLoadState();
    fake.lines.clear();
    g_leave = c.how;
    g_sleeperTid = 0;
    g_inFill = g_cancelSent = false;
    std::atomic<bool> sleeperReturned{false}, sleeperRight{false};
    std::thread sleeper([&] {
      g_sleeperTid = gettid();
      while (mx::g_selection.load() != mx::kFilling) std::this_thread::yield();
      MXMATRIX t, s, m;
      MXMatrixTranslation(&t, 1, 2, 3);
      MXMatrixScaling(&s, 2, 2, 2);
      MXMatrixMultiply(&m, &t, &s);
      sleeperRight = m.m[3][0] == 2 && m.m[3][2] == 6;
      sleeperReturned = true;
    });
    while (g_sleeperTid == 0) std::this_thread::yield();
    pthread_t selecting;
    ASSERT_EQ(pthread_create(&selecting, nullptr, SelectAndLeave, nullptr), 0) << name;
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (!g_inFill && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (!g_inFill) Stuck(name + ": the selecting thread never reached its fill");
    if (c.how == Leave::AsynchronousCancel) {
      if (!AwaitAsleep(g_sleeperTid)) Stuck(name + ": the other first call never slept");
      pthread_cancel(selecting);
      g_cancelSent = true;
    }
    while (!sleeperReturned && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!sleeperReturned)
      Stuck(name + ": the sleeping first call never returned (state " + std::to_string(mx::g_selection.load()) + ")");
    pthread_join(selecting, nullptr);
    sleeper.join();
    EXPECT_TRUE(sleeperRight.load()) << name;
    EXPECT_EQ(fake.lines.size(), c.selectionWhole ? 1u : 0u) << name;
    EXPECT_EQ(installedSet(), c.selectionWhole ? kFakeSelectedSet : Set::X87) << name;
    for (int slot = 0; slot < mx::kSlotCount; ++slot) EXPECT_FALSE(mx::holdsFirstCall(slot)) << name << ", slot " << slot;
  }
  sigaction(SIGUSR2, &old, nullptr);
}
#endif

}  // namespace
