// The image reducer of the SSE2 instructions: four output pixels a block.
#include <emmintrin.h>

#include "mxImage.h"

namespace mx::image {

namespace {

inline __m128 load(const unsigned char* p) { return _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }

}  // namespace

// The rounded average of four bytes from rounding averages of two: avg(avg(a, b), avg(c, d))
// rounds up twice where the exact (a + b + c + d + 2) / 4 rounds once, one too many exactly
// where an inner sum is odd and the outer one is too (the low bit of t1 ^ t2).
void halveSSE2(unsigned char* out, size_t outPitch, const unsigned char* in, size_t inPitch, uint32_t width,
               uint32_t height, uint32_t set) {
  const __m128i ones = _mm_set1_epi8(1), fill = _mm_set1_epi32(static_cast<int>(set));
  halveRows<4>(out, outPitch, in, inPitch, width, height, set,
               [&](unsigned char* o, const unsigned char* a, const unsigned char* b, uint32_t j) {
                 const unsigned char *pa = a + size_t{8} * j, *pb = b + size_t{8} * j;
                 const __m128 a0 = load(pa), a1 = load(pa + 16), b0 = load(pb), b1 = load(pb + 16);
                 const __m128i ae = _mm_castps_si128(_mm_shuffle_ps(a0, a1, _MM_SHUFFLE(2, 0, 2, 0)));
                 const __m128i ao = _mm_castps_si128(_mm_shuffle_ps(a0, a1, _MM_SHUFFLE(3, 1, 3, 1)));
                 const __m128i be = _mm_castps_si128(_mm_shuffle_ps(b0, b1, _MM_SHUFFLE(2, 0, 2, 0)));
                 const __m128i bo = _mm_castps_si128(_mm_shuffle_ps(b0, b1, _MM_SHUFFLE(3, 1, 3, 1)));
                 const __m128i t1 = _mm_avg_epu8(ae, ao), t2 = _mm_avg_epu8(be, bo);
                 const __m128i oddSums = _mm_or_si128(_mm_xor_si128(ae, ao), _mm_xor_si128(be, bo));
                 const __m128i excess = _mm_and_si128(_mm_and_si128(_mm_xor_si128(t1, t2), oddSums), ones);
                 const __m128i r = _mm_or_si128(_mm_sub_epi8(_mm_avg_epu8(t1, t2), excess), fill);
                 _mm_storeu_si128(reinterpret_cast<__m128i*>(o + size_t{4} * j), r);
               });
}

}  // namespace mx::image
