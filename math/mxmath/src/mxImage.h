// The image reducers: the routines that halve an image of 32-bit pixels, and the choice of
// the one the public entries run, made on their first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mx::image {

// Halves an image whose arguments the entry has checked: output row r from input rows 2r and
// min(2r + 1, height - 1), output pixel j from input pixels 2j and min(2j + 1, width - 1), each
// byte the rounded average (a + b + c + d + 2) / 4, or'ed with `set` (0xFF000000 where the
// fourth byte is unused and written as 255). Left to right, top to bottom, each block's
// inputs read before its output is written, so the output may be the input itself.
using Routine = void (*)(unsigned char* out, size_t outPitch, const unsigned char* in, size_t inPitch,
                         uint32_t width, uint32_t height, uint32_t set);

enum class Kind { Portable, MMX, SSE2, AVX2, NEON };
constexpr int kKindCount = 5;
const char* kindName(Kind kind);

// The routine of a kind, null where this build has none.
Routine routine(Kind kind);
// Whether this processor and its operating system run the routine of a kind.
bool processorRuns(Kind kind);

// The routine the entries run, chosen on the first use: the portable one when the setting
// "DisableMMX" is a non-zero DWORD, else the fastest the processor runs (AVX2 unless
// "DisableMXAVX2" caps it, then SSE2, then MMX; on aarch64 NEON unless "DisableMXNEON" does).
Kind selected();
// Forgets the choice, so that the next use chooses again (for tests).
void forgetSelection();

// ---- what every routine shares ----

inline uint32_t load32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

// The rounded average of four pixels, byte by byte: the even and the odd bytes summed in
// 16-bit fields, which hold 4 * 255 + 2.
inline uint32_t average4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  constexpr uint32_t kEven = 0x00FF00FFu, kTwo = 0x00020002u;
  const uint32_t even = ((a & kEven) + (b & kEven) + (c & kEven) + (d & kEven) + kTwo) >> 2 & kEven;
  const uint32_t odd = ((a >> 8 & kEven) + (b >> 8 & kEven) + (c >> 8 & kEven) + (d >> 8 & kEven) + kTwo) >> 2 & kEven;
  return even | odd << 8;
}

// Output pixels [from, count) of one output row, from input rows a and b: the portable way,
// which the accelerated routines use beyond their last whole block (an odd width's last
// pixel averages its input pixel with itself).
inline void halveRowTail(unsigned char* out, const unsigned char* a, const unsigned char* b, uint32_t width,
                         uint32_t from, uint32_t count, uint32_t set) {
  for (uint32_t j = from; j < count; ++j) {
    const size_t left = size_t{2} * j * 4, right = 2 * j + 1 < width ? left + 4 : left;
    store32(out + size_t{j} * 4, average4(load32(a + left), load32(a + right), load32(b + left), load32(b + right)) | set);
  }
}

// The rows of an accelerated routine: blocks of Block output pixels by block(out, a, b, j),
// while they lie within the row, then the tail.
template <uint32_t Block, typename Kernel>
inline void halveRows(unsigned char* out, size_t outPitch, const unsigned char* in, size_t inPitch, uint32_t width,
                      uint32_t height, uint32_t set, Kernel block) {
  const uint32_t outWidth = width / 2 + width % 2, outHeight = height / 2 + height % 2;
  const uint32_t blocks = width / (2 * Block);
  for (uint32_t r = 0; r < outHeight; ++r) {
    const unsigned char* a = in + size_t{2} * r * inPitch;
    const unsigned char* b = 2 * r + 1 < height ? a + inPitch : a;
    unsigned char* o = out + size_t{r} * outPitch;
    for (uint32_t k = 0; k < blocks; ++k) block(o, a, b, k * Block);
    halveRowTail(o, a, b, width, blocks * Block, outWidth, set);
  }
}

}  // namespace mx::image
