#include "rxModelJson.h"

namespace rxmodel {

namespace {

thread_local JsonTeardownReserve* t_innermost = nullptr;

// The teardown vector holds at most every value of the tree, and grows by doubling: the
// blocks it takes over one teardown add up to less than four times the values (a reserve
// is taken from front to back and is whole again once all its blocks are back).
std::size_t ReserveBytes(std::size_t values) {
  const std::size_t perValue = 4 * sizeof(Json);
  if (values > (std::size_t(-1) - 64 * perValue) / perValue) throw std::bad_alloc();
  return (values + 64) * perValue;
}

}  // namespace

JsonTeardownReserve::JsonTeardownReserve(std::size_t values)
    : base_(static_cast<unsigned char*>(::operator new(ReserveBytes(values)))),
      capacity_(ReserveBytes(values)),
      outer_(t_innermost) {
  t_innermost = this;
}

JsonTeardownReserve::~JsonTeardownReserve() {
  t_innermost = outer_;
  ::operator delete(base_);
}

Json* JsonTeardownReserve::Allocate(std::size_t n) {
  if (n > std::size_t(-1) / sizeof(Json)) throw std::bad_alloc();
  const std::size_t bytes = n * sizeof(Json);
  if (void* p = ::operator new(bytes, std::nothrow)) return static_cast<Json*>(p);
  JsonTeardownReserve* r = t_innermost;
  if (r == nullptr || r->capacity_ - r->used_ < bytes) throw std::bad_alloc();
  void* p = r->base_ + r->used_;
  r->used_ += bytes;
  ++r->live_;
  return static_cast<Json*>(p);
}

void JsonTeardownReserve::Deallocate(Json* p) noexcept {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  for (JsonTeardownReserve* r = t_innermost; r != nullptr; r = r->outer_) {
    const auto base = reinterpret_cast<std::uintptr_t>(r->base_);
    if (at < base || at - base >= r->capacity_) continue;
    if (--r->live_ == 0) r->used_ = 0;
    return;
  }
  ::operator delete(p);
}

}  // namespace rxmodel
