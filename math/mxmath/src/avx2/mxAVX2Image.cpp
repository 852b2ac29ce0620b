// The image reducer of the AVX2 instructions: eight output pixels a block.
#include <immintrin.h>

#include "../mxImage.h"

namespace mx::image {

namespace {

inline __m256 load(const unsigned char* p) { return _mm256_loadu_ps(reinterpret_cast<const float*>(p)); }

}  // namespace

// As halveSSE2, on 32-byte registers: the even and odd pixels of each 128-bit half, whose
// order a last permutation of 64-bit pairs restores.
void halveAVX2(unsigned char* out, size_t outPitch, const unsigned char* in, size_t inPitch, uint32_t width,
               uint32_t height, uint32_t set) {
  const __m256i ones = _mm256_set1_epi8(1), fill = _mm256_set1_epi32(static_cast<int>(set));
  halveRows<8>(out, outPitch, in, inPitch, width, height, set,
               [&](unsigned char* o, const unsigned char* a, const unsigned char* b, uint32_t j) {
                 const unsigned char *pa = a + size_t{8} * j, *pb = b + size_t{8} * j;
                 const __m256 a0 = load(pa), a1 = load(pa + 32), b0 = load(pb), b1 = load(pb + 32);
                 const __m256i ae = _mm256_castps_si256(_mm256_shuffle_ps(a0, a1, _MM_SHUFFLE(2, 0, 2, 0)));
                 const __m256i ao = _mm256_castps_si256(_mm256_shuffle_ps(a0, a1, _MM_SHUFFLE(3, 1, 3, 1)));
                 const __m256i be = _mm256_castps_si256(_mm256_shuffle_ps(b0, b1, _MM_SHUFFLE(2, 0, 2, 0)));
                 const __m256i bo = _mm256_castps_si256(_mm256_shuffle_ps(b0, b1, _MM_SHUFFLE(3, 1, 3, 1)));
                 const __m256i t1 = _mm256_avg_epu8(ae, ao), t2 = _mm256_avg_epu8(be, bo);
                 const __m256i oddSums = _mm256_or_si256(_mm256_xor_si256(ae, ao), _mm256_xor_si256(be, bo));
                 const __m256i excess = _mm256_and_si256(_mm256_and_si256(_mm256_xor_si256(t1, t2), oddSums), ones);
                 const __m256i r = _mm256_or_si256(_mm256_sub_epi8(_mm256_avg_epu8(t1, t2), excess), fill);
                 // Pixels 0 1 4 5 | 2 3 6 7 of the block, as 64-bit pairs: back to 0 1 2 3 | 4 5 6 7.
                 _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + size_t{4} * j), _mm256_permute4x64_epi64(r, 0xD8));
               });
}

}  // namespace mx::image
