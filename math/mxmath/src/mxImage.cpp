// The image reducers' public entries, the check of their arguments, the choice of the routine
// they run and the portable routine.
#include "mxImage.h"

#include <atomic>

#include "mxPlatform.h"
#include "mxSelector.h"
#include "mxmath.h"

namespace mx::image {

#if defined(__i386__) || defined(__x86_64__)
void halveMMX(unsigned char*, size_t, const unsigned char*, size_t, uint32_t, uint32_t, uint32_t);
void halveSSE2(unsigned char*, size_t, const unsigned char*, size_t, uint32_t, uint32_t, uint32_t);
void halveAVX2(unsigned char*, size_t, const unsigned char*, size_t, uint32_t, uint32_t, uint32_t);
#endif
#if defined(__aarch64__)
void halveNEON(unsigned char*, size_t, const unsigned char*, size_t, uint32_t, uint32_t, uint32_t);
#endif

namespace {

void halvePortable(unsigned char* out, size_t outPitch, const unsigned char* in, size_t inPitch, uint32_t width,
                   uint32_t height, uint32_t set) {
  const uint32_t outWidth = width / 2 + width % 2, outHeight = height / 2 + height % 2;
  for (uint32_t r = 0; r < outHeight; ++r) {
    const unsigned char* a = in + size_t{2} * r * inPitch;
    halveRowTail(out + size_t{r} * outPitch, a, 2 * r + 1 < height ? a + inPitch : a, width, 0, outWidth, set);
  }
}

bool hasMMX() {
  uint32_t r[4];
  return platform().cpuid(0, r) && r[0] >= 1 && platform().cpuid(1, r) && (r[3] >> 23 & 1);
}

bool capped(const char* setting) {
  uint32_t value;
  return platform().readSetting(setting, &value) && value != 0;
}

Kind choose() {
  if (capped("DisableMMX")) return Kind::Portable;
  const bool avx2Capped = capped("DisableMXAVX2"), neonCapped = capped("DisableMXNEON");
  for (const Kind kind : {Kind::AVX2, Kind::SSE2, Kind::MMX, Kind::NEON})
    if (!(kind == Kind::AVX2 && avx2Capped) && !(kind == Kind::NEON && neonCapped) && processorRuns(kind)) return kind;
  return Kind::Portable;
}

// The choice plus one, 0 before the first use. Two threads using the reducers first make the
// same choice, so no lock is needed.
std::atomic<int> g_choice{0};

// The bytes [first, last) a region of rows touches; false when they wrap around the address
// space.
bool span(const void* base, uint64_t pitch, uint64_t rowBytes, uint64_t rows, uintptr_t* first, uintptr_t* last) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(base);
  uint64_t extent;
  if (__builtin_mul_overflow(rows - 1, pitch, &extent) || __builtin_add_overflow(extent, rowBytes, &extent) ||
      extent > UINTPTR_MAX - start)
    return false;
  *first = start;
  *last = start + static_cast<uintptr_t>(extent);
  return true;
}

void* halve(void* pOut, uint32_t outPitch, const void* pIn, uint32_t inPitch, uint32_t width, uint32_t height,
            uint32_t set) {
  if (!pOut || !pIn) return nullptr;
  if (width == 0 || height == 0) return pOut;
  const uint64_t outWidth = width / 2 + width % 2, outHeight = height / 2 + height % 2;
  const uint64_t inRowBytes = uint64_t{4} * width, outRowBytes = 4 * outWidth;
  // Output rows that overlap one another have no defined result.
  if (outHeight > 1 && outPitch < outRowBytes) return nullptr;
  uintptr_t inFirst, inLast, outFirst, outLast;
  if (!span(pIn, inPitch, inRowBytes, height, &inFirst, &inLast) ||
      !span(pOut, outPitch, outRowBytes, outHeight, &outFirst, &outLast))
    return nullptr;
  const bool apart = outLast <= inFirst || inLast <= outFirst;
  // In place, each output row lies at or before the input rows it comes from, and every
  // routine reads a block before it writes it; input rows must not overlap one another then.
  const bool inPlace = pOut == pIn && outPitch == inPitch && (height == 1 || inPitch >= inRowBytes);
  if (!apart && !inPlace) return nullptr;
  routine(selected())(static_cast<unsigned char*>(pOut), outPitch, static_cast<const unsigned char*>(pIn), inPitch,
                      width, height, set);
  return pOut;
}

}  // namespace

const char* kindName(Kind kind) {
  static const char* const names[kKindCount] = {"portable", "MMX", "SSE2", "AVX2", "NEON"};
  return names[static_cast<int>(kind)];
}

Routine routine(Kind kind) {
  switch (kind) {
    case Kind::Portable:
      return &halvePortable;
#if defined(__i386__) || defined(__x86_64__)
    case Kind::MMX:
      return &halveMMX;
    case Kind::SSE2:
      return &halveSSE2;
    case Kind::AVX2:
      return &halveAVX2;
#endif
#if defined(__aarch64__)
    case Kind::NEON:
      return &halveNEON;
#endif
    default:
      return nullptr;
  }
}

bool processorRuns(Kind kind) {
  if (!routine(kind)) return false;
  switch (kind) {
    case Kind::Portable:
      return true;
    case Kind::MMX:
      return hasMMX();
    case Kind::SSE2:
      return featureUsable(kFeatureSSE2);
    case Kind::AVX2:
      return avx2Usable() && featureUsable(kFeatureSSE2);
    case Kind::NEON:
      return neonUsable();
  }
  return false;
}

Kind selected() {
  int choice = g_choice.load(std::memory_order_relaxed);
  if (choice == 0) {
    choice = static_cast<int>(choose()) + 1;
    g_choice.store(choice, std::memory_order_relaxed);
  }
  return static_cast<Kind>(choice - 1);
}

void forgetSelection() { g_choice.store(0, std::memory_order_relaxed); }

}  // namespace mx::image

extern "C" MXAPI void* MXImageHalveARGB(void* pOut, uint32_t outPitch, const void* pIn, uint32_t inPitch,
                                        uint32_t width, uint32_t height) {
  return mx::image::halve(pOut, outPitch, pIn, inPitch, width, height, 0);
}

extern "C" MXAPI void* MXImageHalveXRGB(void* pOut, uint32_t outPitch, const void* pIn, uint32_t inPitch,
                                        uint32_t width, uint32_t height) {
  return mx::image::halve(pOut, outPitch, pIn, inPitch, width, height, 0xFF000000u);
}
