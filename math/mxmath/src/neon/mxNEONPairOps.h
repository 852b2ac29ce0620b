// The pair family's layer (../3dnow/mxPairOps.h) on AdvSIMD: the 64-bit registers hold two
// floats, as the MMX registers do for 3DNow, and each function of the 3DNow layer is one or two
// instructions here. Where the units differ, the NEON unit is the IEEE one: it rounds in the
// mode FPCR sets, flushes only under FPCR.FZ and makes infinities; the routines' guards, written
// for a unit that saturates and flushes, hand it the same inputs as the 3DNow set's (more than
// it needs, never fewer). The reciprocal and its square root are divisions, exact to the last
// bit, where the 3DNow layer refines an estimate.
#pragma once

#include <arm_neon.h>

#include <bit>
#include <cstdint>

#include "mxmath.h"

#define MX3D_INLINE static inline __attribute__((always_inline))
#define MX3D_LAMBDA __attribute__((always_inline))

namespace mx::pair {

// One 64-bit register: two floats, lane 0 the low one. Scalars live in lane 0.
struct R {
  float32x2_t v;
};

consteval uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }

MX3D_INLINE uint32x2_t u(R a) { return vreinterpret_u32_f32(a.v); }
MX3D_INLINE R fromU(uint32x2_t a) { return {vreinterpret_f32_u32(a)}; }

// ---- moves (bit for bit: no move quiets a signalling NaN) ----

MX3D_INLINE R load2(const float* p) { return {vld1_f32(p)}; }
// One float into lane 0, lane 1 cleared.
MX3D_INLINE R load1(const float* p) { return {vld1_lane_f32(p, vdup_n_f32(0.0f), 0)}; }
MX3D_INLINE void store2(float* p, R a) { vst1_f32(p, a.v); }
MX3D_INLINE void store1(float* p, R a) { vst1_lane_f32(p, a.v, 0); }

// Both lanes set to the same bit pattern.
MX3D_INLINE R splatBits(uint32_t bits) { return fromU(vdup_n_u32(bits)); }
// Lanes from two bit patterns.
MX3D_INLINE R pairBits(uint32_t lo, uint32_t hi) {
  return {vreinterpret_f32_u64(vcreate_u64(static_cast<uint64_t>(hi) << 32 | lo))};
}
#define MX3D_K(f) ::mx::pair::splatBits(::mx::pair::bitsOf(f))
#define MX3D_K2(lo, hi) ::mx::pair::pairBits(::mx::pair::bitsOf(lo), ::mx::pair::bitsOf(hi))

MX3D_INLINE uint32_t lane0Bits(R a) { return vget_lane_u32(u(a), 0); }

// ---- lane arrangement ----

// [a0, b0]
MX3D_INLINE R unpackLo(R a, R b) { return {vzip1_f32(a.v, b.v)}; }
// [a1, b1]
MX3D_INLINE R unpackHi(R a, R b) { return {vzip2_f32(a.v, b.v)}; }
MX3D_INLINE R splatLo(R a) { return {vdup_lane_f32(a.v, 0)}; }
MX3D_INLINE R splatHi(R a) { return {vdup_lane_f32(a.v, 1)}; }
// [a1, a0]
MX3D_INLINE R swap(R a) { return {vrev64_f32(a.v)}; }

// ---- bit operations ----

MX3D_INLINE R bitXor(R a, R b) { return fromU(veor_u32(u(a), u(b))); }
MX3D_INLINE R bitAnd(R a, R b) { return fromU(vand_u32(u(a), u(b))); }
MX3D_INLINE R bitOr(R a, R b) { return fromU(vorr_u32(u(a), u(b))); }
// ~a & b
MX3D_INLINE R bitAndNot(R a, R b) { return fromU(vbic_u32(u(b), u(a))); }

// ---- arithmetic ----

MX3D_INLINE R operator+(R a, R b) { return {vadd_f32(a.v, b.v)}; }
MX3D_INLINE R operator-(R a, R b) { return {vsub_f32(a.v, b.v)}; }
MX3D_INLINE R operator*(R a, R b) { return {vmul_f32(a.v, b.v)}; }
MX3D_INLINE R operator-(R a) { return {vneg_f32(a.v)}; }
// [a0 + a1, b0 + b1]
MX3D_INLINE R hadd(R a, R b) { return {vpadd_f32(a.v, b.v)}; }
MX3D_INLINE R hsum(R a) { return hadd(a, a); }
// [a0 - a1, b0 - b1]
MX3D_INLINE R hsub(R a, R b) { return {vsub_f32(vuzp1_f32(a.v, b.v), vuzp2_f32(a.v, b.v))}; }
// [a0 - a1, b0 + b1]
MX3D_INLINE R hsubAdd(R a, R b) {
  const float32x2_t firsts = vuzp1_f32(a.v, b.v), seconds = vuzp2_f32(a.v, b.v);
  return {vcopy_lane_f32(vadd_f32(firsts, seconds), 0, vsub_f32(firsts, seconds), 0)};
}
// [p0 q1 - p1 q0, r0 s1 - r1 s0]: two 2x2 determinants of rows (p, q) and (r, s).
MX3D_INLINE R det2x2(R p, R q, R r, R s) { return hsub(p * swap(q), r * swap(s)); }
MX3D_INLINE R max(R a, R b) { return {vmax_f32(a.v, b.v)}; }
MX3D_INLINE R min(R a, R b) { return {vmin_f32(a.v, b.v)}; }
// All bits set in each lane where the comparison holds (never for NaN).
MX3D_INLINE R cmpGE(R a, R b) { return fromU(vcge_f32(a.v, b.v)); }
MX3D_INLINE R cmpGT(R a, R b) { return fromU(vcgt_f32(a.v, b.v)); }
MX3D_INLINE R cmpEQ(R a, R b) { return fromU(vceq_f32(a.v, b.v)); }
// Lane 0 tests, for branches.
MX3D_INLINE bool ge(R a, R b) { return lane0Bits(cmpGE(a, b)) != 0; }
MX3D_INLINE bool gt(R a, R b) { return lane0Bits(cmpGT(a, b)) != 0; }
MX3D_INLINE bool eq(R a, R b) { return lane0Bits(cmpEQ(a, b)) != 0; }

// Truncation toward zero to 32-bit integers (saturating, as pf2id), and back.
MX3D_INLINE R toInt(R a) { return {vreinterpret_f32_s32(vcvt_s32_f32(a.v))}; }
MX3D_INLINE R toFloat(R a) { return {vcvt_f32_s32(vreinterpret_s32_f32(a.v))}; }
// Unsigned 32-bit integers to floats, rounded once.
MX3D_INLINE R toFloatUnsigned(R a) { return {vcvt_f32_u32(u(a))}; }

// 1/a0 in both lanes.
MX3D_INLINE R rcp(R a) { return {vdiv_f32(vdup_n_f32(1.0f), vdup_lane_f32(a.v, 0))}; }
// 1/sqrt(|a0|) in both lanes, with the sign of a0, as the 3DNow estimate gives it.
MX3D_INLINE R rsqrt(R a) {
  const float32x2_t a0 = vdup_lane_f32(a.v, 0);
  const float32x2_t r = vdiv_f32(vdup_n_f32(1.0f), vsqrt_f32(vabs_f32(a0)));
  return fromU(vorr_u32(vreinterpret_u32_f32(r), vand_u32(vreinterpret_u32_f32(a0), vdup_n_u32(0x80000000u))));
}
// Lane-wise reciprocal of two different values.
MX3D_INLINE R rcp2(R a) { return {vdiv_f32(vdup_n_f32(1.0f), a.v)}; }

// Nothing to clear: the NEON registers are not shared with another unit.
MX3D_INLINE void femms() {}

// ---- composites ----

MX3D_INLINE R abs(R a) { return {vabs_f32(a.v)}; }
MX3D_INLINE bool isZero(R a) { return (lane0Bits(a) & 0x7FFFFFFFu) == 0; }
// sqrt(a0) for a0 >= 0 in both lanes, exactly 0 for 0 and for denormals, as the family's
// other unit takes them.
MX3D_INLINE R sqrt(R a) {
  if ((lane0Bits(a) & 0x7F800000u) == 0) return splatBits(0);
  return {vsqrt_f32(vdup_lane_f32(a.v, 0))};
}
// [a0 + a1, a0 + a1] of a product: the dot product of two 2-vectors.
MX3D_INLINE R dot2(R a, R b) { return hsum(a * b); }
// Dot product of two 4-vectors given as (xy, zw) pairs, in both lanes.
MX3D_INLINE R dot4(R axy, R azw, R bxy, R bzw) { return hsum(axy * bxy + azw * bzw); }
// Dot product of two 3-vectors given as (xy, z) with z alone in lane 0 (lane 1 cleared).
MX3D_INLINE R dot3(R axy, R az, R bxy, R bz) { return hsum(axy * bxy) + az * bz; }

}  // namespace mx::pair
