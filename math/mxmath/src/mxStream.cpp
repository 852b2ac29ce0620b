// The argument test of the stream forms.
#include "mxStream.h"

namespace mx::stream {

namespace {

// The bytes [first, last) a stream touches; false when they wrap around the address space.
bool span(const void* base, uint32_t stride, size_t size, uint32_t n, uintptr_t* first, uintptr_t* last) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(base);
  const uint64_t extent = static_cast<uint64_t>(n - 1) * stride + size;
  if (extent > UINTPTR_MAX - start) return false;
  *first = start;
  *last = start + static_cast<uintptr_t>(extent);
  return true;
}

}  // namespace

bool valid(const void* out, uint32_t outStride, size_t outSize, const void* in, uint32_t inStride, size_t inSize,
           uint32_t n) {
  if (outStride % 4 != 0 || inStride % 4 != 0) return false;
  if (n == 0) return true;
  uintptr_t outFirst, outLast, inFirst, inLast;
  if (!span(out, outStride, outSize, n, &outFirst, &outLast) || !span(in, inStride, inSize, n, &inFirst, &inLast))
    return false;
  if (n > 1 && outStride < outSize) return false;
  if (outLast <= inFirst || inLast <= outFirst) return true;
  // In place: element i is read whole before it is written, and touches no other element.
  return out == in && outStride == inStride && outStride >= outSize && outStride >= inSize;
}

}  // namespace mx::stream
