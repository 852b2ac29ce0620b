// The rows of the table of routine sets, one list per processor family.
#include "mxSets.h"

#include "3dnow/mx3DNow.h"
#include "mxPlatform.h"
#include "mxSelector.h"
#include "mxTable.h"

namespace mx {

namespace {

bool always() { return true; }
// The portable set's routines are what the selector installs first.
void nothing() {}

#if defined(__i386__) || defined(__x86_64__)

// The AVX2 set goes over the SSE2 set, so whatever keeps SSE2 out keeps it out too.
bool avx2Selectable() { return avx2Usable() && featureUsable(kFeatureSSE2); }
bool sse2Usable() { return featureUsable(kFeatureSSE2); }
bool sseUsable() { return featureUsable(kFeatureSSE); }

// No vendor test: the extension set goes in on any processor that reports extended 3DNow and
// extended MMX, whoever made it. The bits say what the processor runs; comparing the vendor
// text would only turn a working set away on another maker's compatible part.
bool amd3DNowExtUsable() {
  const ProcessorBits3DNow bits = gather3DNowBits();
  return featureUsable(kFeature3DNow) && bits.mmx && bits.amd3DNow && bits.amd3DNowExt && bits.mmxExt;
}
void installWith3DNowExt() { installPairSet(true); }
// The system's answer decides the set and its message; the processor's bits, whether its
// routines go in (a processor that reports 3DNow without MMX keeps the x87 routines).
bool amd3DNowUsable() { return featureUsable(kFeature3DNow); }
void install3DNowIfPresent() {
  const ProcessorBits3DNow bits = gather3DNowBits();
  if (bits.mmx && bits.amd3DNow) installPairSet(false);
}

constexpr RoutineSet kSets[] = {
    {"AVX2", "AVX2 and FMA Instructions", "DisableMXAVX2", avx2Selectable, installAVX2Set},
    {"3DNowExt", "3DNow Instructions", nullptr, amd3DNowExtUsable, installWith3DNowExt},
    {"3DNow", "3DNow Instructions", nullptr, amd3DNowUsable, install3DNowIfPresent},
    {"SSE2", "SSE2 Instructions", nullptr, sse2Usable, installSSE2Set},
    {"SSE", "SSE Instructions", nullptr, sseUsable, installSSESet},
    {"x87", "x87 Instructions", nullptr, always, nothing},
};

#elif defined(__aarch64__)

constexpr RoutineSet kSets[] = {
    {"NEON", "NEON Instructions", "DisableMXNEON", neonUsable, installNEONSet},
    {"portable", "portable routines", nullptr, always, nothing},
};

#else

constexpr RoutineSet kSets[] = {
    {"portable", "portable routines", nullptr, always, nothing},
};

#endif

}  // namespace

std::span<const RoutineSet> routineSets() { return kSets; }

const RoutineSet& portableSet() { return kSets[std::size(kSets) - 1]; }

}  // namespace mx
