// Shared helpers of the math tests: installing a given routine set, a double-precision
// reference, random inputs and inputs placed against a guard page.
#pragma once

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "3dnow/mx3DNow.h"
#include "avx2/mxAVX2.h"
#include "mxDebug.h"
#include "mxSelector.h"
#include "mxSets.h"
#include "mxTable.h"
#include "mxWait.h"
#include "mxX87.h"
#include "mxmath.h"

// The multiply routines of the packed sets, to tell which set a slot holds.
namespace mx::sse {
MXMATRIX* MXMatrixMultiply(MXMATRIX*, const MXMATRIX*, const MXMATRIX*);
}
namespace mx::sse2 {
MXMATRIX* MXMatrixMultiply(MXMATRIX*, const MXMATRIX*, const MXMATRIX*);
}

namespace mxtest {

// A row of the library's table of sets (mxSets.h), or Selected: whatever the selector really
// picks on this processor, with the real platform layer. X87 is the last row, the portable
// set: the x87 set on x86, "portable" on aarch64. NEON is the aarch64 build's, the others
// x86's.
enum class Set { X87, SSE, SSE2, ThreeDNow, ThreeDNowExt, AVX2, NEON, Selected };

inline std::string setName(Set s) {
  switch (s) {
    case Set::X87:
      return mx::portableSet().name;
    case Set::SSE:
      return "SSE";
    case Set::SSE2:
      return "SSE2";
    case Set::ThreeDNow:
      return "3DNow";
    case Set::ThreeDNowExt:
      return "3DNowExt";
    case Set::AVX2:
      return "AVX2";
    case Set::NEON:
      return "NEON";
    case Set::Selected:
      return "Selected";
  }
  return "?";
}

// The row of the table of sets, null where this build has no such set.
inline const mx::RoutineSet* rowOf(Set s) {
  for (const mx::RoutineSet& row : mx::routineSets())
    if (setName(s) == row.name) return &row;
  return nullptr;
}

// Every set of this build, in the table's order, the portable set last.
inline std::vector<Set> setsOfThisBuild() {
  std::vector<Set> sets;
  for (const mx::RoutineSet& row : mx::routineSets())
    for (Set s : {Set::AVX2, Set::ThreeDNowExt, Set::ThreeDNow, Set::SSE2, Set::SSE, Set::NEON, Set::X87})
      if (setName(s) == row.name) sets.push_back(s);
  return sets;
}

// The table as at load: first-call routines, not selected, threshold unread.
inline void resetToLoadState() {
  mx::installFirstCallRoutines();
  mx::g_selection.store(mx::kNotSelected);
  mx::releaseFillerMark(mx::g_filler.exchange(0));
  mx::g_debugThreshold.store(mx::kThresholdUnread);
}

// Installs one set as the selector would have, without running the selector (its row's
// installation over the portable set's routines); Selected runs the selector itself, as the
// first call of a process does.
inline void useSet(Set s) {
  if (s == Set::Selected) {
    resetToLoadState();
    mx::selectRoutines();
    return;
  }
  mx::g_selection.store(mx::kFilled);
  mx::installX87Set();
  // The 3DNow row installs nothing on a processor without the bits: the set itself here.
  if (s == Set::ThreeDNow) return mx::installPairSet(false);
  if (const mx::RoutineSet* row = rowOf(s)) row->install();
}

// The set the table holds now, told by its multiply and inverse routines.
inline Set installedSet() {
  const void* multiply = mx::slotAddress(mx::kSlot_MXMatrixMultiply);
#if defined(__i386__) || defined(__x86_64__)
  if (multiply == reinterpret_cast<void*>(&mx::sse::MXMatrixMultiply)) return Set::SSE;
  if (multiply == reinterpret_cast<void*>(&mx::sse2::MXMatrixMultiply)) return Set::SSE2;
  if (multiply == reinterpret_cast<void*>(&mx::avx2::MXMatrixMultiply)) return Set::AVX2;
  if (multiply == reinterpret_cast<void*>(&mx::amd3DNow::MXMatrixMultiply))
    return mx::slotAddress(mx::kSlot_MXMatrixInverse) == reinterpret_cast<void*>(&mx::amd3DNowExt::MXMatrixInverse)
               ? Set::ThreeDNowExt
               : Set::ThreeDNow;
#elif defined(__aarch64__)
  if (multiply == reinterpret_cast<void*>(&mx::neon::MXMatrixMultiply)) return Set::NEON;
#endif
  return Set::X87;
}

// Whether the set's routines run here: a set of this build whose instructions the processor
// has (the 3DNow sets under the emulator on most machines; the AVX2 set where the selector
// would take it).
inline bool processorRuns(Set s) {
  if (s == Set::Selected) return true;
  if (!rowOf(s)) return false;
#if defined(__i386__) || defined(__x86_64__)
  unsigned a, b, c, d;
  if (s == Set::AVX2) return mx::avx2Usable();
  if (s == Set::SSE || s == Set::SSE2) return __get_cpuid(1, &a, &b, &c, &d) && (d >> (s == Set::SSE ? 25 : 26) & 1);
  if (s != Set::ThreeDNow && s != Set::ThreeDNowExt) return true;
  if (!__get_cpuid(0x80000001u, &a, &b, &c, &d)) return false;
  const bool base = (d >> 31) & 1 && (d >> 23) & 1;
  return s == Set::ThreeDNow ? base : base && (d >> 30) & 1 && (d >> 22) & 1;
#else
  return rowOf(s)->usable();
#endif
}

// Whether the set's unit flushes results and sources below the normal range, and saturates
// overflows, whatever the caller's modes: the 3DNow unit. The NEON set, of the same family,
// computes on an IEEE unit that obeys FPCR.
inline bool unitFlushes(Set s) { return s == Set::ThreeDNow || s == Set::ThreeDNowExt; }
// The pair family's sets (src/3dnow/): their routines, and so their guards, are one.
inline bool pairFamily(Set s) { return s == Set::ThreeDNow || s == Set::ThreeDNowExt || s == Set::NEON; }

// Calls an operation of three float arguments with their exact bit patterns. On 32-bit x86
// a caller passing a float by value may load it through the x87 unit, which quiets a
// signalling NaN; there the arguments go as the 32-bit integers they are, which the calling
// convention passes in the same stack slots.
template <typename T>
T* callWithBits(T* (*operation)(T*, float, float, float), T* out, const float* f) {
#if defined(__i386__)
  using Bits = T* (*)(T*, uint32_t, uint32_t, uint32_t);
  uint32_t b[3];
  std::memcpy(b, f, sizeof b);
  return reinterpret_cast<Bits>(reinterpret_cast<void (*)()>(operation))(out, b[0], b[1], b[2]);
#else
  return operation(out, f[0], f[1], f[2]);
#endif
}

#if defined(__aarch64__)
// The unit's flush mode of the calling thread, set for a scope: FPCR.FZ, which both flushes a
// result below the normal range to 0 and takes such a source as 0, what the SSE unit's FTZ
// and DAZ do together. Asked for one of them alone, the scope changes nothing and says so.
class FlushModes {
 public:
  static constexpr uint32_t kFTZ = 0x8000, kDAZ = 0x40;
  static constexpr uint64_t kFZ = uint64_t{1} << 24;
  explicit FlushModes(uint32_t modes) {
    if (modes != 0 && modes != (kFTZ | kDAZ)) return;
    saved_ = control();
    setControl(modes ? saved_ | kFZ : saved_ & ~kFZ);
    active_ = true;
  }
  ~FlushModes() {
    if (active_) setControl(saved_);
  }
  FlushModes(const FlushModes&) = delete;
  FlushModes& operator=(const FlushModes&) = delete;
  bool active() const { return active_; }
  // The flush modes in force on the calling thread.
  static uint32_t inForce() { return control() & kFZ ? kFTZ | kDAZ : 0; }
  static uint64_t control() {
    uint64_t fpcr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    return fpcr;
  }
  static void setControl(uint64_t fpcr) { __asm__ volatile("msr fpcr, %0" : : "r"(fpcr)); }

 private:
  uint64_t saved_ = 0;
  bool active_ = false;
};
#else
// The SSE unit's flush modes of the calling thread (MXCSR), set for a scope to exactly the
// given ones (0: neither): FTZ flushes a result below the normal range to 0, DAZ takes such a
// source as 0. Only where the processor has SSE, and DAZ only where it supports it (the FXSAVE
// image's MXCSR mask says, 0 meaning the first processors', which lack it); otherwise the
// scope changes nothing and says so.
class FlushModes {
 public:
  static constexpr uint32_t kFTZ = 0x8000, kDAZ = 0x40;
  explicit FlushModes(uint32_t modes) {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !((d >> 25) & 1)) return;
    alignas(16) unsigned char image[512] = {};
    __asm__ volatile("fxsave %0" : "=m"(image));
    uint32_t mask;
    std::memcpy(&mask, image + 28, sizeof mask);
    if (mask == 0) mask = 0xFFBF;
    if ((modes & mask) != modes) return;
    __asm__ volatile("stmxcsr %0" : "=m"(saved_));
    const uint32_t set = (saved_ & ~(kFTZ | kDAZ)) | modes;
    __asm__ volatile("ldmxcsr %0" : : "m"(set));
    active_ = true;
  }
  ~FlushModes() {
    if (active_) __asm__ volatile("ldmxcsr %0" : : "m"(saved_));
  }
  FlushModes(const FlushModes&) = delete;
  FlushModes& operator=(const FlushModes&) = delete;
  bool active() const { return active_; }
  // The flush modes in force on the calling thread (0 without SSE).
  static uint32_t inForce() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !((d >> 25) & 1)) return 0;
    uint32_t csr;
    __asm__ volatile("stmxcsr %0" : "=m"(csr));
    return csr & (kFTZ | kDAZ);
  }

 private:
  uint32_t saved_ = 0;
  bool active_ = false;
};
#endif

// The flush modes this unit has, each run besides none: FTZ alone, DAZ alone and both on
// x86-64; FTZ alone on 32-bit x86, whose x87 set and references compute on the x87 unit, which
// no flush mode reaches (there DAZ would make a denormal argument 0 to the other sets alone);
// FPCR.FZ on aarch64, which is both.
inline std::vector<uint32_t> flushModesOfThisUnit() {
#if defined(__i386__)
  return {FlushModes::kFTZ};
#elif defined(__aarch64__)
  return {FlushModes::kFTZ | FlushModes::kDAZ};
#else
  return {FlushModes::kFTZ, FlushModes::kDAZ, FlushModes::kFTZ | FlushModes::kDAZ};
#endif
}

// ---- double-precision reference ----

struct DMat {
  double m[4][4];
};

inline DMat toD(const MXMATRIX& a) {
  DMat d;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) d.m[r][c] = a.m[r][c];
  return d;
}

inline DMat mul(const DMat& a, const DMat& b) {
  DMat p{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) p.m[r][c] += a.m[r][k] * b.m[k][c];
  return p;
}

inline DMat identityD() {
  DMat d{};
  for (int i = 0; i < 4; ++i) d.m[i][i] = 1;
  return d;
}

inline void rowTimes(const double v[4], const DMat& m, double out[4]) {
  for (int c = 0; c < 4; ++c) out[c] = v[0] * m.m[0][c] + v[1] * m.m[1][c] + v[2] * m.m[2][c] + v[3] * m.m[3][c];
}

// Gauss-Jordan with partial pivoting; false when singular.
inline bool invert(const DMat& a, DMat* inv, double* det) {
  double w[4][8];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 8; ++c) w[r][c] = c < 4 ? a.m[r][c] : (c - 4 == r ? 1.0 : 0.0);
  double d = 1;
  for (int col = 0; col < 4; ++col) {
    int piv = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(w[r][col]) > std::fabs(w[piv][col])) piv = r;
    if (w[piv][col] == 0) {
      *det = 0;
      return false;
    }
    if (piv != col) {
      for (int c = 0; c < 8; ++c) std::swap(w[piv][c], w[col][c]);
      d = -d;
    }
    d *= w[col][col];
    const double k = 1.0 / w[col][col];
    for (int c = 0; c < 8; ++c) w[col][c] *= k;
    for (int r = 0; r < 4; ++r) {
      if (r == col) continue;
      const double f = w[r][col];
      for (int c = 0; c < 8; ++c) w[r][c] -= f * w[col][c];
    }
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) inv->m[r][c] = w[r][c + 4];
  *det = d;
  return true;
}

// Sines and cosines reduced to nearest in every mode, as the library reduces a huge angle.
inline DMat rotX(double a) {
  DMat d = identityD();
  d.m[1][1] = mx::x87::cosNearest(a), d.m[1][2] = mx::x87::sinNearest(a), d.m[2][1] = -mx::x87::sinNearest(a), d.m[2][2] = mx::x87::cosNearest(a);
  return d;
}
inline DMat rotY(double a) {
  DMat d = identityD();
  d.m[0][0] = mx::x87::cosNearest(a), d.m[0][2] = -mx::x87::sinNearest(a), d.m[2][0] = mx::x87::sinNearest(a), d.m[2][2] = mx::x87::cosNearest(a);
  return d;
}
inline DMat rotZ(double a) {
  DMat d = identityD();
  d.m[0][0] = mx::x87::cosNearest(a), d.m[0][1] = mx::x87::sinNearest(a), d.m[1][0] = -mx::x87::sinNearest(a), d.m[1][1] = mx::x87::cosNearest(a);
  return d;
}

// The rotation matrix of a unit quaternion (row vectors).
inline DMat quatMatrix(double x, double y, double z, double w) {
  DMat d = identityD();
  d.m[0][0] = 1 - 2 * y * y - 2 * z * z, d.m[0][1] = 2 * x * y + 2 * w * z, d.m[0][2] = 2 * x * z - 2 * w * y;
  d.m[1][0] = 2 * x * y - 2 * w * z, d.m[1][1] = 1 - 2 * x * x - 2 * z * z, d.m[1][2] = 2 * y * z + 2 * w * x;
  d.m[2][0] = 2 * x * z + 2 * w * y, d.m[2][1] = 2 * y * z - 2 * w * x, d.m[2][2] = 1 - 2 * x * x - 2 * y * y;
  return d;
}

// ---- random inputs ----

struct Rng {
  std::mt19937 gen{12345};
  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); }
  float any() { return uniform(-2.0f, 2.0f); }
  MXMATRIX matrix() {
    MXMATRIX m;
    for (auto& row : m.m)
      for (auto& v : row) v = any();
    return m;
  }
  // Well away from singular: a random matrix plus 5 times the identity.
  MXMATRIX invertible() {
    MXMATRIX m = matrix();
    for (int i = 0; i < 4; ++i) m.m[i][i] += 5.0f;
    return m;
  }
  MXVECTOR2 v2() { return {any(), any()}; }
  MXVECTOR3 v3() { return {any(), any(), any()}; }
  MXVECTOR4 v4() { return {any(), any(), any(), any()}; }
  MXQUATERNION unitQuat() {
    double x = any(), y = any(), z = any(), w = any();
    const double n = std::sqrt(x * x + y * y + z * z + w * w);
    return {static_cast<float>(x / n), static_cast<float>(y / n), static_cast<float>(z / n), static_cast<float>(w / n)};
  }
};

// ---- inputs against a guard page ----

// Two pages, the second PROT_NONE: an object placed with at(), or bytes taken with last(),
// end at the first page's end, so any read or write past them faults.
class GuardPage {
 public:
  // The system's own calls, one source per platform (mxGuardPage.cpp, windows/).
  GuardPage();
  ~GuardPage();
  GuardPage(const GuardPage&) = delete;
  GuardPage& operator=(const GuardPage&) = delete;

  template <typename T>
  T* at(const T& value) {
    T* p = reinterpret_cast<T*>(last(sizeof(T)));
    std::memcpy(static_cast<void*>(p), &value, sizeof(T));
    return p;
  }
  // The last `bytes` (at most a page) before the guard.
  unsigned char* last(size_t bytes) { return reinterpret_cast<unsigned char*>(base_ + page_ - bytes); }

 private:
  size_t page_ = 0;
  char* base_ = nullptr;
};

}  // namespace mxtest
