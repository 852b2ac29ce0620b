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

// Whether two streams of one stride (at least the output's size) whose spans meet have an
// output and an input element in common. Output i and input j meet when the offset of the
// input from the output, d + stride * (j - i), lies in (-inSize, outSize). As the spans
// meet, the progression over the indices the streams have passes that interval on both
// sides, so any index difference that lands in it has a pair within the streams: the offset
// modulo the stride decides. Within one stride the only candidates are that remainder r
// (an input starting r bytes into an output) and r - stride (an input ending stride - r bytes
// into the next output).
bool elementsMeet(uintptr_t out, uintptr_t in, uint32_t stride, size_t outSize, size_t inSize) {
  const uintptr_t r = in >= out ? (in - out) % stride : (stride - (out - in) % stride) % stride;
  return r < outSize || stride - r < inSize;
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
  if (out == in && (n == 1 || (outStride == inStride && inStride >= inSize))) return true;
  // One element each: the spans are the elements, and they meet.
  if (n == 1) return false;
  // Interleaved streams of one stride, such as two fields of one array of vertices. Streams
  // of different strides whose spans meet are refused without looking at their elements.
  return outStride == inStride && !elementsMeet(outFirst, inFirst, outStride, outSize, inSize);
}

}  // namespace mx::stream
