#include "newFailure.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace towerhost {
namespace {

// 0: never fail; otherwise the calls left before failing, 1 meaning this one.
std::atomic<unsigned long> g_untilFailure{0};

void* Allocate(std::size_t size) {
  unsigned long left = g_untilFailure.load();
  if (left == 1) return nullptr;
  if (left > 1) g_untilFailure.store(left - 1);
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void NewFailsFrom(unsigned long nth) { g_untilFailure.store(nth == 0 ? 1 : nth); }
void NewNeverFails() { g_untilFailure.store(0); }

}  // namespace towerhost

// Every plain form goes to malloc and free, so that a replaced new is never paired with the
// runtime's (or a sanitizer's) delete.
void* operator new(std::size_t size) {
  if (void* p = towerhost::Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return towerhost::Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return towerhost::Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
