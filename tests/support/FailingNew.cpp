/*
 * Replaces the global operator new and delete so that a chosen allocation request fails. FailNth
 * arms a request counter, and every new form goes through Take, where ShouldFail counts the
 * request and decides. Blocks come from malloc and go back through free, so each delete form can
 * release a block from any new form.
 */
#include "FailingNew.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<unsigned long> failAt{0};  // 0: off
std::atomic<bool> failLater{false};
std::atomic<unsigned long> requests{0};
std::atomic<unsigned long> injected{0};

bool ShouldFail() {
  const unsigned long at = failAt.load(std::memory_order_relaxed);
  if (at == 0) return false;
  // Requests are counted only while armed. With failAt 3, requests 1 and 2 succeed, 3 fails, and 4
  // on fail only when failLater is set.
  const unsigned long n = ++requests;
  if (n == at || (n > at && failLater.load(std::memory_order_relaxed))) {
    ++injected;
    return true;
  }
  return false;
}

void* Take(std::size_t bytes) noexcept {
  if (ShouldFail()) return nullptr;
  // malloc(0) may return null, which would read as a failure, so zero bytes ask for one.
  return std::malloc(bytes != 0 ? bytes : 1);
}

}  // namespace

namespace failingNew {

void FailNth(unsigned long nth, bool andLater) {
  failAt.store(0);
  requests.store(0);
  injected.store(0);
  failLater.store(andLater);
  // failAt is stored last, so ShouldFail sees it armed only after the counters and failLater are
  // set.
  failAt.store(nth);
}

void NoFaults() { failAt.store(0); }

unsigned long Injected() { return injected.load(); }

}  // namespace failingNew

void* operator new(std::size_t bytes) {
  if (void* block = Take(bytes)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) {
  if (void* block = Take(bytes)) return block;
  throw std::bad_alloc();
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return Take(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return Take(bytes); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
