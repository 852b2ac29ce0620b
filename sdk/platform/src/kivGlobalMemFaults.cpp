/*
 * Counts global memory requests and fails chosen ones on purpose, keeping every count in
 * process-wide atomics. kivGlobalMem_FailNth resets the counts and arms a failure at the nth
 * request, or also at every later one. Inject is asked on each allocation, Taken and Returned move
 * the live count, and kivGlobalMem_TakeFailureReason hands a refusal's text out only once.
 */
#include "kivGlobalMemFaults.h"

#include <atomic>

#include "kivGlobalMem.h"

namespace {

// Requests are counted from the last kivGlobalMem_FailNth.
std::atomic<unsigned long> failAt{0};  // 0: off
std::atomic<int> failLater{0};
std::atomic<unsigned long> requests{0};
std::atomic<unsigned long> injected{0};
std::atomic<unsigned long> live{0};
std::atomic<const char*> refusal{nullptr};

}  // namespace

namespace kivGlobalMemFaults {

bool Inject() {
  const unsigned long at = failAt.load(std::memory_order_relaxed);
  if (at == 0) return false;
  const unsigned long n = ++requests;
  // With at 3 and failLater 0, requests 1 and 2 pass, 3 fails and 4 on pass again; with failLater
  // set, request 3 and every later one fail.
  if (n != at && (n < at || failLater.load(std::memory_order_relaxed) == 0)) return false;
  ++injected;
  return true;
}

void Taken() { live.fetch_add(1, std::memory_order_relaxed); }

void Returned() { live.fetch_sub(1, std::memory_order_relaxed); }

void Refused(const char* why) { refusal.store(why); }

}  // namespace kivGlobalMemFaults

extern "C" void kivGlobalMem_FailNth(unsigned long nth, int andLater) {
  failAt.store(0);
  requests.store(0);
  injected.store(0);
  failLater.store(andLater != 0);
  failAt.store(nth);
}

extern "C" void kivGlobalMem_NoFaults(void) { failAt.store(0); }

extern "C" unsigned long kivGlobalMem_InjectedFailures(void) { return injected.load(); }

extern "C" unsigned long kivGlobalMem_LiveBlocks(void) { return live.load(); }

extern "C" const char* kivGlobalMem_TakeFailureReason(void) { return refusal.exchange(nullptr); }
