// The image reducer of the NEON instructions: eight output pixels a block. Sixteen input
// pixels of a row load as their even and their odd pixels (ld2), the four bytes of each block
// are summed in 16-bit lanes, and the rounding shift right by 2 gives (a + b + c + d + 2) / 4.
#include <arm_neon.h>

#include "../mxImage.h"

namespace mx::image {

namespace {

// The rounded averages of eight bytes of each of four vectors: widened, summed, shifted.
inline uint8x8_t average(uint8x8_t a, uint8x8_t b, uint8x8_t c, uint8x8_t d) {
  return vrshrn_n_u16(vaddq_u16(vaddl_u8(a, b), vaddl_u8(c, d)), 2);
}

}  // namespace

void halveNEON(unsigned char* out, size_t outPitch, const unsigned char* in, size_t inPitch, uint32_t width,
               uint32_t height, uint32_t set) {
  const uint8x16_t fill = vreinterpretq_u8_u32(vdupq_n_u32(set));
  halveRows<8>(out, outPitch, in, inPitch, width, height, set,
               [&](unsigned char* o, const unsigned char* a, const unsigned char* b, uint32_t j) {
                 const unsigned char *pa = a + size_t{8} * j, *pb = b + size_t{8} * j;
                 // val[0]: the even pixels, val[1]: the odd ones, as bytes.
                 const uint32x4x2_t a0 = vld2q_u32(reinterpret_cast<const uint32_t*>(pa));
                 const uint32x4x2_t a1 = vld2q_u32(reinterpret_cast<const uint32_t*>(pa + 32));
                 const uint32x4x2_t b0 = vld2q_u32(reinterpret_cast<const uint32_t*>(pb));
                 const uint32x4x2_t b1 = vld2q_u32(reinterpret_cast<const uint32_t*>(pb + 32));
                 const auto half = [](const uint32x4x2_t& x, const uint32x4x2_t& y, bool high) {
                   const uint8x16_t e = vreinterpretq_u8_u32(x.val[0]), od = vreinterpretq_u8_u32(x.val[1]);
                   const uint8x16_t f = vreinterpretq_u8_u32(y.val[0]), g = vreinterpretq_u8_u32(y.val[1]);
                   return high ? average(vget_high_u8(e), vget_high_u8(od), vget_high_u8(f), vget_high_u8(g))
                               : average(vget_low_u8(e), vget_low_u8(od), vget_low_u8(f), vget_low_u8(g));
                 };
                 const uint8x16_t r0 = vcombine_u8(half(a0, b0, false), half(a0, b0, true));
                 const uint8x16_t r1 = vcombine_u8(half(a1, b1, false), half(a1, b1, true));
                 vst1q_u8(o + size_t{4} * j, vorrq_u8(r0, fill));
                 vst1q_u8(o + size_t{4} * j + 16, vorrq_u8(r1, fill));
               });
}

}  // namespace mx::image
