// Outputs laid over inputs. Every routine gives what it would give had its inputs been copied
// first; one that writes its output in parts must read the inputs whole first wherever the
// output lies partly over them (the same object is the case each routine handles in its own
// order).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mx::sharing {

// Whether two objects of n bytes share bytes without being the same object.
inline bool partly(const void* a, const void* b, size_t n) {
  const uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x != y && (x < y ? y - x : x - y) < n;
}

}  // namespace mx::sharing
