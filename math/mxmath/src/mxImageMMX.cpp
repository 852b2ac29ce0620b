// The image reducer of the MMX instructions: two output pixels a block, written as assembly
// (newer compilers carry MMX intrinsics out on the SSE registers), clearing the MMX state
// before it returns so that x87 code can follow.
#include <cstdint>

#include "mxImage.h"

namespace mx::image {

namespace {

// Eight bytes of any type, for the 64-bit moves.
typedef uint64_t __attribute__((may_alias)) Bits64;

constexpr uint64_t kTwos = 0x0002000200020002u;

}  // namespace

// Each byte widened to 16 bits: the four pixels of a block summed channel by channel, 2
// added, shifted down by 2 and packed back.
void halveMMX(unsigned char* out, size_t outPitch, const unsigned char* in, size_t inPitch, uint32_t width,
              uint32_t height, uint32_t set) {
  const uint64_t fill = uint64_t{set} << 32 | set;
  halveRows<2>(out, outPitch, in, inPitch, width, height, set,
               [&](unsigned char* o, const unsigned char* a, const unsigned char* b, uint32_t j) {
                 const Bits64* pa = reinterpret_cast<const Bits64*>(a + size_t{8} * j);
                 const Bits64* pb = reinterpret_cast<const Bits64*>(b + size_t{8} * j);
                 __asm__ volatile(
                     "pxor %%mm7, %%mm7\n\t"
                     "movq %1, %%mm0\n\tmovq %%mm0, %%mm4\n\tpunpcklbw %%mm7, %%mm0\n\tpunpckhbw %%mm7, %%mm4\n\t"
                     "paddw %%mm4, %%mm0\n\t"
                     "movq %2, %%mm1\n\tmovq %%mm1, %%mm5\n\tpunpcklbw %%mm7, %%mm1\n\tpunpckhbw %%mm7, %%mm5\n\t"
                     "paddw %%mm5, %%mm1\n\t"
                     "movq %3, %%mm2\n\tmovq %%mm2, %%mm4\n\tpunpcklbw %%mm7, %%mm2\n\tpunpckhbw %%mm7, %%mm4\n\t"
                     "paddw %%mm4, %%mm2\n\t"
                     "movq %4, %%mm3\n\tmovq %%mm3, %%mm5\n\tpunpcklbw %%mm7, %%mm3\n\tpunpckhbw %%mm7, %%mm5\n\t"
                     "paddw %%mm5, %%mm3\n\t"
                     "paddw %%mm2, %%mm0\n\tpaddw %%mm3, %%mm1\n\t"
                     "paddw %5, %%mm0\n\tpaddw %5, %%mm1\n\t"
                     "psrlw $2, %%mm0\n\tpsrlw $2, %%mm1\n\t"
                     "packuswb %%mm1, %%mm0\n\t"
                     "por %6, %%mm0\n\t"
                     "movq %%mm0, %0"
                     : "=m"(*reinterpret_cast<Bits64*>(o + size_t{4} * j))
                     : "m"(pa[0]), "m"(pa[1]), "m"(pb[0]), "m"(pb[1]), "m"(kTwos), "m"(fill)
                     : "mm0", "mm1", "mm2", "mm3", "mm4", "mm5", "mm7");
               });
  __asm__ volatile("emms");
}

}  // namespace mx::image
