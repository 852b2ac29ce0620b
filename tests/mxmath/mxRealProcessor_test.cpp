// What the emulator and a comfortable caller hide: every set against the x87 set where a
// real processor's estimates differ from the exact values the emulator computes (run also
// against the modelled estimates, mxmath_modelled_tests), where single-precision
// intermediates leave the float range, under every rounding mode, and called from a stack
// that is not 16-byte aligned.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "mxDifferential.h"
#include "mxEverySlot.h"
#include "mxTestSupport.h"
#include "mxX87.h"

using namespace mxtest;

namespace {

// got agrees with ref: the same NaN-ness, the same infinity, or within rel of the larger.
bool agrees(float got, float ref, double rel) {
  if (std::isnan(got) || std::isnan(ref)) return std::isnan(got) && std::isnan(ref);
  if (std::isinf(got) || std::isinf(ref)) return got == ref;
  const double d = std::fabs(double(got) - double(ref));
  return d <= rel * std::max(std::fabs(double(got)), std::fabs(double(ref))) || d <= 1e-37;
}

std::string vec(const float* f, int n) {
  std::string s = "(";
  for (int i = 0; i < n; ++i) s += (i ? ", " : "") + std::to_string(f[i]);
  return s + ")";
}

void expectAgree(const float* got, const float* ref, int n, double rel, const std::string& what) {
  bool ok = true;
  for (int i = 0; i < n; ++i) ok &= agrees(got[i], ref[i], rel);
  EXPECT_TRUE(ok) << what << ": got " << vec(got, n) << ", the x87 set " << vec(ref, n);
}

constexpr double kRel = 2e-6;

class RealProcessor : public ::testing::TestWithParam<Set> {
 protected:
  void SetUp() override {
    if (!processorRuns(GetParam())) GTEST_SKIP() << "this processor lacks the set's instructions";
    useSet(GetParam());
  }
  void TearDown() override {
    std::fesetround(FE_TONEAREST);
    useSet(Set::X87);
  }
};

// The reciprocal estimate refines each lane against that lane's own input: a routine that
// wants 1/a in both lanes must give a in both (slerp's division by the sine, the inverse's
// by the determinant).
TEST_P(RealProcessor, ReciprocalsHoldInBothLanes) {
  const float h = float(std::sin(std::numbers::pi / 6)), c = float(std::cos(std::numbers::pi / 6));
  const MXQUATERNION identity = {0, 0, 0, 1}, turn = {0, h, 0, c};
  MXQUATERNION q;
  ASSERT_NE(MXQuaternionSlerp(&q, &identity, &turn, 0.5f), nullptr);
  const float half[4] = {0, float(std::sin(std::numbers::pi / 12)), 0, float(std::cos(std::numbers::pi / 12))};
  expectAgree(&q.x, half, 4, 1e-5, "slerp(identity, 60 degrees about y, 0.5)");
  const MXQUATERNION far = {h, 0, 0, c};
  MXQuaternionBaryCentric(&q, &identity, &turn, &far, 0.25f, 0.25f);
  MXQUATERNION ref;
  mx::x87::MXQuaternionBaryCentric(&ref, &identity, &turn, &far, 0.25f, 0.25f);
  expectAgree(&q.x, &ref.x, 4, 1e-5, "barycentric");

  MXMATRIX m, inv, product;
  MXMatrixRotationYawPitchRoll(&m, 0.3f, -0.7f, 1.1f);
  m.m[3][0] = 2, m.m[3][1] = -3, m.m[3][2] = 5;
  m.m[0][0] *= 3;
  ASSERT_NE(MXMatrixInverse(&inv, nullptr, &m), nullptr);
  mx::x87::MXMatrixMultiply(&product, &inv, &m);
  MXMATRIX id;
  mx::x87::MXMatrixScaling(&id, 1, 1, 1);
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(product.m[r][k], id.m[r][k], 1e-5) << r << k;
}

// Divisors the estimate cannot invert: the x87 result, in sign too.
TEST_P(RealProcessor, PointTransformsAtTheFloatLimits) {
  struct Case {
    float x, y, z, w;
  };
  const Case cases[] = {{0x1p127f, 0x1p126f, 0x1p125f, 0x1p127f},
                        {3e38f, 1.5e38f, 0.75e38f, 3e38f},
                        {1, 2, 3, 1e-39f},
                        {-1, 2, 0, -1e-39f},
                        {1e-30f, 1, 1, 0x1p-100f},
                        {1, 1, 1, 0x1p126f},
                        {1e30f, -1e30f, 1, 1e-15f}};  // a quotient beyond the float range
  for (const Case& c : cases) {
    // v = (x, y, z) through the identity but with w' from row 4's fourth column.
    MXMATRIX m;
    mx::x87::MXMatrixScaling(&m, 1, 1, 1);
    m.m[3][3] = c.w;
    const MXVECTOR3 v = {c.x, c.y, c.z};
    MXVECTOR3 got, ref;
    ASSERT_NE(MXVec3TransformCoord(&got, &v, &m), nullptr);
    mx::x87::MXVec3TransformCoord(&ref, &v, &m);
    expectAgree(&got.x, &ref.x, 3, kRel, "3-vector at w' = " + std::to_string(c.w));
    const MXVECTOR2 v2 = {c.x, c.y};
    MXVECTOR2 got2, ref2;
    ASSERT_NE(MXVec2TransformCoord(&got2, &v2, &m), nullptr);
    mx::x87::MXVec2TransformCoord(&ref2, &v2, &m);
    expectAgree(&got2.x, &ref2.x, 2, kRel, "2-vector at w' = " + std::to_string(c.w));
  }
}

TEST_P(RealProcessor, LineAndPlaneAtTheFloatLimits) {
  struct Case {
    MXPLANE p;
    MXVECTOR3 a, b;
  };
  const Case cases[] = {
      {{1e-30f, 0, 0, -1e-30f}, {0, 0, 0}, {1e-20f, 0, 0}},      // the denominator underflows in single precision
      {{1, 0, 0, -1}, {0, 0, 0}, {1e-39f, 0, 0}},                 // a denormal denominator
      {{0x1p63f, 0, 0, -0x1p63f}, {0, 0, 0}, {0x1p63f, 0, 0}},   // 2^126
      {{1, 0, 0, -1e30f}, {0, 0, 0}, {0x1p-100f, 1, 0}},          // a numerator far beyond the denominator
      {{1e30f, 1e30f, 0, 0}, {1, 0, 0}, {1e20f, -1e20f, 0}},      // terms that overflow and cancel
      {{1, 0, 0, -1e20f}, {0, 0, 0}, {1e-19f, 1e-19f, 1e-19f}},   // a quotient beyond the float range
      {{1e-30f, 0, 0, -2e-38f}, {0, 0, 0}, {1e38f, 1e38f, 1e38f}},  // a quotient below the normal range
      {{1e-20f, 0, 0, -1e-30f}, {0, 0, 0}, {1e30f, 1e30f, 1e30f}},  // a denormal quotient
  };
  for (const Case& c : cases) {
    MXVECTOR3 got = {7, 7, 7}, ref = {7, 7, 7};
    const bool hit = MXPlaneIntersectLine(&got, &c.p, &c.a, &c.b) != nullptr;
    const bool refHit = mx::x87::MXPlaneIntersectLine(&ref, &c.p, &c.a, &c.b) != nullptr;
    const std::string what = "plane " + vec(&c.p.a, 4) + ", line to " + vec(&c.b.x, 3);
    EXPECT_EQ(hit, refHit) << what;
    if (hit && refHit) expectAgree(&got.x, &ref.x, 3, kRel, what);
  }
}

// Quotients of exactly 2^128 from mantissas other than 1, beyond the float range by less than
// the refined reciprocal's error: a plane's d over its normal's length, the point where a
// line meets a plane, a coordinate transform. The x87 set gives infinity (the largest float
// under rounding toward zero), never a value just below it.
TEST_P(RealProcessor, QuotientsOf2To128FromEveryMantissa) {
  for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    for (uint32_t step = 0; step < 256; ++step) {
      const float m = std::bit_cast<float>(0x3F800000u | step * 0x7FFFu), s = step & 1 ? -1.0f : 1.0f;
      const std::string what = "mantissa " + std::to_string(m) + ", rounding mode " + std::to_string(mode);
      ASSERT_EQ(std::fesetround(mode), 0);
      const MXPLANE plane = {std::ldexp(m, -9), 0, 0, s * std::ldexp(m, 119)};
      MXPLANE got, ref;
      MXPlaneNormalize(&got, &plane);
      mx::x87::MXPlaneNormalize(&ref, &plane);
      const MXPLANE y1 = {0, 1, 0, -1};
      const MXVECTOR3 origin = {0, 0, 0}, to = {s * -std::ldexp(m, 98), std::ldexp(m, -30), 0};
      MXVECTOR3 hit = {7, 7, 7}, refHit = {7, 7, 7};
      const bool met = MXPlaneIntersectLine(&hit, &y1, &origin, &to) != nullptr;
      const bool refMet = mx::x87::MXPlaneIntersectLine(&refHit, &y1, &origin, &to) != nullptr;
      MXMATRIX rows;
      mx::x87::MXMatrixScaling(&rows, 1, 1, 0);
      rows.m[2][3] = s * -std::ldexp(m, -22), rows.m[3][3] = 0, rows.m[2][2] = -std::ldexp(m, 106);
      const MXVECTOR3 point = {0, 0, 1};
      MXVECTOR3 coord, refCoord;
      MXVec3TransformCoord(&coord, &point, &rows);
      mx::x87::MXVec3TransformCoord(&refCoord, &point, &rows);
      std::fesetround(FE_TONEAREST);
      expectAgree(&got.a, &ref.a, 4, kRel, "plane normalise, " + what);
      EXPECT_EQ(met, refMet) << "line and plane, " << what;
      if (met && refMet) expectAgree(&hit.x, &refHit.x, 3, kRel, "line and plane, " + what);
      expectAgree(&coord.x, &refCoord.x, 3, kRel, "coordinate transform, " + what);
    }
  }
}

// The 3- and 2-vector coordinate transforms of v (its x and y for the latter) agree with
// the x87 set's under each rounding mode, and so do the stream form and the projection of v
// by m as the world (the routines that reach the 3-vector transform).
void expectPointTransformsAgree(const MXMATRIX& m, const MXVECTOR3& v) {
  MXMATRIX id;
  mx::x87::MXMatrixScaling(&id, 1, 1, 1);
  const MXVIEWPORT vp = {0, 0, 2, 2, 0, 1};
  for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    const MXVECTOR2 v2 = {v.x, v.y};
    const MXVECTOR3 stream[2] = {v, v};
    MXVECTOR3 got, ref, gotStream[2], projected, refProjected;
    MXVECTOR2 got2, ref2;
    ASSERT_EQ(std::fesetround(mode), 0);
    MXVec3TransformCoord(&got, &v, &m);
    mx::x87::MXVec3TransformCoord(&ref, &v, &m);
    MXVec2TransformCoord(&got2, &v2, &m);
    mx::x87::MXVec2TransformCoord(&ref2, &v2, &m);
    MXVec3TransformCoordArray(gotStream, sizeof(MXVECTOR3), stream, sizeof(MXVECTOR3), &m, 2);
    MXVec3Project(&projected, &v, &vp, &id, &id, &m);
    mx::x87::projectByOwnRoutines(&refProjected, &v, &vp, &id, &id, &m);
    std::fesetround(FE_TONEAREST);
    const std::string in = ", rounding mode " + std::to_string(mode);
    expectAgree(&got.x, &ref.x, 3, kRel, "3-vector" + in);
    expectAgree(&got2.x, &ref2.x, 2, kRel, "2-vector" + in);
    for (const MXVECTOR3& g : gotStream) expectAgree(&g.x, &ref.x, 3, kRel, "stream of 3-vectors" + in);
    expectAgree(&projected.x, &refProjected.x, 3, kRel, "projection" + in);
  }
}

// Under the directed rounding modes an overflowed product is the largest float, not infinity:
// 1.6 times 3e38 plus -3.4e38 must not come out finite and 500 times too small.
// So is a sum of two products below it: 1.5 * 2^127 twice, less 1.9 * 2^127, is 1.1 * 2^127,
// not the largest float less 1.9 * 2^127.
TEST_P(RealProcessor, PointTransformsWhoseProductsOverflowInEveryRoundingMode) {
  expectPointTransformsAgree({{{1, 0, 0, 0}, {0, 3e38f, 0, 0}, {0, 0, 1, 0}, {0, -3.4e38f, 0, 1}}}, {0, 1.6f, 0});
  expectPointTransformsAgree(
      {{{0x1.8p127f, 0, 0, 0}, {0x1.8p127f, 0, 0, 0}, {-0x1.e666p127f, 0, 0, 0}, {0, 0, 0, 1}}}, {1, 1, 1});
  expectPointTransformsAgree({{{0x1.8p127f, 0, 0, 0}, {0x1.8p127f, 0, 0, 0}, {0, 0, 0, 0}, {-0x1.e666p127f, 0, 0, 1}}},
                             {1, 1, 0});
}

// A w' that cancels leaves single precision, fused or not, little or nothing but rounding
// error where the x87 sums keep the value.
TEST_P(RealProcessor, PointTransformsWhoseWCancelsInEveryRoundingMode) {
  struct Case {
    const char* what;
    MXMATRIX m;
    MXVECTOR3 v;
  };
  const Case cases[] = {
      // 1e-20 * 0.5 - 0.5 + 0.5: 2^-25 under rounding up or toward zero, where the x87 sums
      // keep 5e-21, and 2^100 over it overflows in the x87 set only.
      {"w' of 5e-21 under x' of 2^100",
       {{{0, 0, 0, 0.5f}, {-0x1p100f, 0, 0, 0.5f}, {0, 0, 1, 0}, {0, 0, 0, 0.5f}}},
       {1e-20f, -1, 0}},
      // Terms up to 0.56 summing to -9.4e-9: the fused sums' w' is off by a factor of -7.
      {"w' of -9.4e-9 of terms up to 0.56",
       {{{0x1.f808eap-1f, 0, 0, 0x1.0455a8p-2f},
         {-0x1.24a558p-1f, 0, 0, 0x1.d66d16p-1f},
         {0x1.7d3134p-2f, 0, 0, 0x1.0ce5b4p-2f},
         {-0x1.63263ap-1f, 0, 0, 0x1.cbcf2ep-2f}}},
       {0x1.64e486p-1f, -0x1.395fccp-1f, -0x1.f24208p-3f}},
      // 0.5 + 0x1.00008p-25 - 0.5: the fused sum rounds the middle term up to 2^-24, twice it.
      {"w' of 0x1.00008p-25 between -0.5 and 0.5",
       {{{1, 0, 0, -0.5f}, {0, 1, 0, 0x1.00008p-25f}, {0, 0, 1, 0}, {0, 0, 0, 0.5f}}},
       {1, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectPointTransformsAgree(c.m, c.v);
  }
}

// The 2-vector is (x, y, 0, 1): an infinite or NaN third row makes the x87 set's point NaN.
TEST_P(RealProcessor, PointTransformsOfANonFiniteThirdRow) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  expectPointTransformsAgree({{{1, 0, 0, 0}, {0, 1, 0, 0}, {inf, 0, 0, 0}, {0, 0, 0, 1}}}, {2, 3, 0});
  expectPointTransformsAgree({{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, nan}, {0, 0, 0, 1}}}, {2, 3, 0});
}

// A plane through points whose edges multiply past the float range: 1e37 * 1e22 and
// 1e22 * 1e22 are both the largest float under rounding down or toward zero (and on the
// 3DNow unit, which saturates), and their difference 0, where the normal is (0, 0, 1).
TEST_P(RealProcessor, PlaneThroughPointsWhoseEdgesMultiplyPastTheFloatRange) {
  const MXVECTOR3 a = {0, 0, 0}, b = {-1e37f, -1e22f, 1e-32f}, c = {-1e22f, -1e22f, 1e-37f};
  for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    MXPLANE got, ref;
    ASSERT_EQ(std::fesetround(mode), 0);
    ASSERT_NE(MXPlaneFromPoints(&got, &a, &b, &c), nullptr);
    mx::x87::MXPlaneFromPoints(&ref, &a, &b, &c);
    std::fesetround(FE_TONEAREST);
    expectAgree(&got.a, &ref.a, 4, 1e-5, "rounding mode " + std::to_string(mode));
  }
}

// A composed projection whose single-precision product is not finite where the x87 set's is:
// never null, nor NaN, where the x87 set gives a point.
TEST_P(RealProcessor, ProjectionsComposedBeyondSinglePrecision) {
  const MXMATRIX world = {{{1e20f, 1e20f, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  const MXMATRIX view = {{{1e20f, 1e-20f, 0, 0}, {-1e20f, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  MXMATRIX id;
  mx::x87::MXMatrixScaling(&id, 1, 1, 1);
  const MXVIEWPORT vp = {0, 0, 640, 480, 0, 1};
  const MXVECTOR3 screen = {320, 240, 0.5f}, point = {1, 1, 1};
  MXVECTOR3 ref, refProjected;
  useSet(Set::X87);
  ASSERT_NE(MXVec3Unproject(&ref, &screen, &vp, &id, &view, &world), nullptr);
  ASSERT_NE(MXVec3Project(&refProjected, &point, &vp, &id, &view, &world), nullptr);
  useSet(GetParam());
  MXVECTOR3 got;
  ASSERT_NE(MXVec3Unproject(&got, &screen, &vp, &id, &view, &world), nullptr) << "the x87 set gives " << vec(&ref.x, 3);
  expectAgree(&got.x, &ref.x, 3, kRel, "unproject");
  ASSERT_NE(MXVec3Project(&got, &point, &vp, &id, &view, &world), nullptr);
  expectAgree(&got.x, &refProjected.x, 3, kRel, "project");
}

// Products of several entries that single precision cannot hold, where the x87 set's
// double-precision sums can.
TEST_P(RealProcessor, ProductsBeyondSinglePrecision) {
  MXMATRIX d;
  mx::x87::MXMatrixScaling(&d, 1e30f, 1e30f, 1e-30f);
  d.m[3][3] = 1e-30f;
  EXPECT_NEAR(MXMatrixDeterminant(&d), 1.0f, 1e-6f);
  MXMATRIX inv;
  float det = 0;
  ASSERT_NE(MXMatrixInverse(&inv, &det, &d), nullptr);
  EXPECT_NEAR(det, 1.0f, 1e-6f);
  EXPECT_EQ(det, MXMatrixDeterminant(&d)) << "the inverse and the determinant disagree";

  const MXVECTOR4 a = {0, 0, 1e-30f, 0}, b = {1e30f, 0, 0, 0}, c = {0, 1e30f, 0, 0};
  MXVECTOR4 cross, ref;
  ASSERT_NE(MXVec4Cross(&cross, &a, &b, &c), nullptr);
  mx::x87::MXVec4Cross(&ref, &a, &b, &c);
  expectAgree(&cross.x, &ref.x, 4, kRel, "4-D cross product of 1e-30, 1e30, 1e30");

  // Squares and products of two components beyond the float range.
  const MXQUATERNION q = {2e38f, 0, 1e-30f, 0};
  MXMATRIX rot, rotRef;
  ASSERT_NE(MXMatrixRotationQuaternion(&rot, &q), nullptr);
  mx::x87::MXMatrixRotationQuaternion(&rotRef, &q);
  expectAgree(&rot.m[0][0], &rotRef.m[0][0], 16, kRel, "rotation of the quaternion (2e38, 0, 1e-30, 0)");

  // Entries of any magnitude between 1e-15 and 1e15.
  std::mt19937 gen(20);
  std::uniform_real_distribution<float> exponent(-15, 15), unit(-1, 1);
  for (int i = 0; i < 2000; ++i) {
    MXMATRIX m;
    for (float& e : reinterpret_cast<float(&)[16]>(m.m)) e = unit(gen) * std::pow(10.0f, exponent(gen));
    const float got = MXMatrixDeterminant(&m), want = mx::x87::MXMatrixDeterminant(&m);
    ASSERT_TRUE(agrees(got, want, 1e-4)) << "determinant " << got << ", the x87 set " << want << " (case " << i << ")";
  }
}

// The viewport's fields are unsigned: 3,000,000,000 is not -1,294,967,296.
TEST_P(RealProcessor, ViewportFieldsAreUnsigned) {
  MXMATRIX id;
  mx::x87::MXMatrixScaling(&id, 1, 1, 1);
  const MXVIEWPORT vp = {3000000000u, 4000000000u, 3000000000u, 100, 0, 1};
  const MXVECTOR3 v = {0.5f, -0.5f, 0.5f};
  MXVECTOR3 got, ref;
  ASSERT_NE(MXVec3Project(&got, &v, &vp, &id, &id, &id), nullptr);
  mx::x87::MXVec3Project(&ref, &v, &vp, &id, &id, &id);
  expectAgree(&got.x, &ref.x, 3, kRel, "project");
  const MXVECTOR3 screen = {4.1e9f, 4.0e9f + 50, 0.25f};
  ASSERT_NE(MXVec3Unproject(&got, &screen, &vp, &id, &id, &id), nullptr);
  mx::x87::MXVec3Unproject(&ref, &screen, &vp, &id, &id, &id);
  expectAgree(&got.x, &ref.x, 3, 1e-5, "unproject");
}

// Spline parameters whose square lies below the normal range, or whose cube would overflow:
// a tangent of 2^100 at s = 2^-70 weighs s^3 - s^2, about -2^-140, which a denormal keeps to
// a few bits and the 3DNow unit flushes; every set gives the x87 set's double-precision
// weights' result, without any flush mode.
TEST_P(RealProcessor, SplinesOfAParameterWhosePowersLeaveTheNormalRange) {
  const MXVECTOR3 z = {0, 0, 0}, far = {0x1p100f, -0x1.8p90f, 0}, one = {1, 2, 3};
  for (const float s : {0x1p-70f, 0x1.3333p-70f, -0x1.8p-66f, 0x1p-63f, 0x1p43f, -0x1.1p50f}) {
    const std::string at = " at s = " + std::to_string(std::log2(std::fabs(double(s)))) + " (log2)";
    MXVECTOR3 got, ref;
    ASSERT_NE(MXVec3Hermite(&got, &z, &one, &z, &far, s), nullptr);
    mx::x87::MXVec3Hermite(&ref, &z, &one, &z, &far, s);
    expectAgree(&got.x, &ref.x, 3, 1e-5, "Hermite" + at);
    ASSERT_NE(MXVec3CatmullRom(&got, &one, &z, &z, &far, s), nullptr);
    mx::x87::MXVec3CatmullRom(&ref, &one, &z, &z, &far, s);
    expectAgree(&got.x, &ref.x, 3, 1e-5, "Catmull-Rom" + at);
  }
}

// A composition that is singular only through an entry below the normal range (row 1 of the
// projection twice row 0, which holds 2^-127): unprojection gives null, as the inverse of the
// projection does, in every set; a unit that flushes the entry while composing would find the
// composition regular and give a point near the largest float.
TEST_P(RealProcessor, UnprojectionThroughASingularProjectionIsNull) {
  MXMATRIX projection, id;
  mx::x87::MXMatrixScaling(&id, 1, 1, 1);
  projection = id;
  projection.m[0][0] = 0x1p-127f, projection.m[0][1] = 1, projection.m[1][0] = 0x1p-126f, projection.m[1][1] = 2;
  const MXVIEWPORT vp = {0, 0, 640, 480, 0, 1};
  MXMATRIX inverse;
  ASSERT_EQ(MXMatrixInverse(&inverse, nullptr, &projection), nullptr);
  for (const MXVECTOR3& v : {MXVECTOR3{100, 200, 0.5f}, MXVECTOR3{480, 240, 0.5f}, MXVECTOR3{0, 0, 0}}) {
    MXVECTOR3 got;
    EXPECT_EQ(MXVec3Unproject(&got, &v, &vp, &projection, &id, &id), nullptr)
        << "(" << v.x << ", " << v.y << ", " << v.z << ") gave (" << got.x << ", " << got.y << ", " << got.z << ")";
    EXPECT_EQ(MXVec3Unproject(&got, &v, &vp, &id, &projection, &id), nullptr) << "the singular matrix as the view";
  }
}

// A reflection's last column is (0, 0, 0, 1) whatever the plane, as in the x87 set: not
// NaN where the plane is infinite or NaN, not -0 under rounding down.
TEST_P(RealProcessor, ReflectionKeepsItsLastColumn) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const MXPLANE planes[] = {{1, 0, 0, inf}, {0, 3, 4, -inf}, {nan, 0, 1, 2}, {0.6f, 0.8f, 0, 5}};
  for (const int mode : {FE_TONEAREST, FE_DOWNWARD}) {
    for (const MXPLANE& p : planes) {
      MXMATRIX m;
      ASSERT_EQ(std::fesetround(mode), 0);
      ASSERT_NE(MXMatrixReflect(&m, &p), nullptr);
      std::fesetround(FE_TONEAREST);
      const uint32_t want[4] = {0, 0, 0, 0x3F800000u};
      for (int r = 0; r < 4; ++r)
        EXPECT_EQ(std::bit_cast<uint32_t>(m.m[r][3]), want[r])
            << "row " << r << " of the reflection in " << vec(&p.a, 4) << ": " << m.m[r][3] << ", rounding mode " << mode;
    }
  }
}

#if defined(__i386__) || defined(__x86_64__)
// Slerp takes the arc the x87 set takes whatever precision the caller's x87 control word
// sets (the 32-bit x87 routine sums at that precision): cosines that single precision, or
// double precision, sums to the other side of 0.
TEST_P(RealProcessor, SlerpTakesTheX87ArcAtEveryX87Precision) {
  struct Keys {
    MXQUATERNION a, b;
  };
  const Keys keys[] = {
      {{1, 0x1p-12f, 1, 0x1p-13f}, {1, 0x1p-13f, -1, -0x1p-13f}},  // the cosine 2^-26
      {{0.70710677f, 0x1p-30f, 0.70710677f, 0x1p-30f}, {0.70710677f, 0x1p-30f, -0.70710677f, -0x1p-31f}},  // 2^-61
  };
  unsigned short saved;
  __asm__ volatile("fnstcw %0" : "=m"(saved));
  for (const unsigned precision : {0u, 2u, 3u}) {  // 24, 53 and 64 bits
    const unsigned short control = static_cast<unsigned short>((saved & ~0x300u) | precision << 8);
    for (const Keys& k : keys) {
      MXQUATERNION got, ref;
      __asm__ volatile("fldcw %0" : : "m"(control));
      MXQuaternionSlerp(&got, &k.a, &k.b, 0.3f);
      mx::x87::MXQuaternionSlerp(&ref, &k.a, &k.b, 0.3f);
      __asm__ volatile("fldcw %0" : : "m"(saved));
      expectAgree(&got.x, &ref.x, 4, 1e-5, "slerp of " + vec(&k.a.x, 4) + " and " + vec(&k.b.x, 4) +
                                               ", x87 precision control " + std::to_string(precision));
    }
  }
}

// A coordinate transform whose quotient is near the largest float agrees with the x87 set's
// whatever rounding mode the caller's x87 control word sets (the 32-bit x87 routine rounds at
// it, apart from the SSE unit's mode).
TEST_P(RealProcessor, CoordinateTransformNearTheLargestFloatAtEveryX87RoundingMode) {
  MXMATRIX rows;
  mx::x87::MXMatrixScaling(&rows, 1, 1, 0x1p-7f);
  rows.m[2][3] = 0x1p-135f, rows.m[3][3] = 0;
  const MXVECTOR3 point = {0, 0, std::bit_cast<float>(0xEEEEEEEEu)};
  unsigned short saved;
  __asm__ volatile("fnstcw %0" : "=m"(saved));
  for (const unsigned rounding : {0u, 1u, 2u, 3u}) {  // nearest, down, up, toward zero
    const unsigned short control = static_cast<unsigned short>((saved & ~0xC00u) | rounding << 10);
    MXVECTOR3 got, ref, stream;
    __asm__ volatile("fldcw %0" : : "m"(control));
    MXVec3TransformCoord(&got, &point, &rows);
    MXVec3TransformCoordArray(&stream, sizeof stream, &point, sizeof point, &rows, 1);
    mx::x87::MXVec3TransformCoord(&ref, &point, &rows);
    __asm__ volatile("fldcw %0" : : "m"(saved));
    const std::string what = "x87 rounding control " + std::to_string(rounding);
    expectAgree(&got.x, &ref.x, 3, kRel, what);
    expectAgree(&stream.x, &ref.x, 3, kRel, "stream form, " + what);
  }
}
#endif

// Rotations are right whatever rounding mode the caller has set.
TEST_P(RealProcessor, RotationsInEveryRoundingMode) {
  for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    double worst = 0;
    float worstAngle = 0;
    for (float a = -7.4f; a <= 7.4f; a += 0.00123f) {
      MXMATRIX m, rx;
      MXMatrixRotationYawPitchRoll(&m, a, 0, 0);
      MXMatrixRotationX(&rx, a);
      const double c = std::cos(double(a)), s = std::sin(double(a));
      const double err = std::max({std::fabs(m.m[0][0] - c), std::fabs(m.m[0][2] + s), std::fabs(m.m[2][0] - s),
                                   std::fabs(m.m[2][2] - c), std::fabs(rx.m[1][1] - c), std::fabs(rx.m[1][2] - s)});
      if (err > worst) worst = err, worstAngle = a;
    }
    std::fesetround(FE_TONEAREST);
    EXPECT_LE(worst, 2e-6) << "rounding mode " << mode << ": off by " << worst << " at " << worstAngle;
  }
}

// ---- every operation ----

// A bank whose every object holds the given values in turn.
SlotInputs bankOf(std::initializer_list<float> values, uint32_t seed) {
  SlotInputs in{};
  std::mt19937 gen(seed);
  std::vector<float> v(values);
  std::uniform_int_distribution<size_t> pick(0, v.size() - 1);
  for (float& f : reinterpret_cast<float(&)[48]>(in.m)) f = v[pick(gen)];
  for (auto& o : in.v)
    for (float& f : o) f = v[pick(gen)];
  for (float& f : in.s) f = std::fabs(v[pick(gen)]) < 8 ? v[pick(gen)] : 0.5f;
  in.viewport = {10, 20, 640, 480, 0, 1};
  return in;
}

void runEverySlot(Set set, const SlotInputs& in, SlotResults& out) {
  std::memset(&out, 0, sizeof out);
  useSet(set);
  callEverySlot(in, out);
}

// The operations whose accelerated routines divide, take square roots or multiply more than
// two factors, and hand what single precision cannot hold to the x87 routine. The others sum
// products of two factors in single precision (transforms, products, splines, shadow and
// reflection, the quaternion product, the plane from point and normal, the 3DNow
// interpolations): there a product beyond the float range is not finite, as the packed
// arithmetic gives it, where the x87 set's double-precision sums may cancel it.
bool guarded(int slot) {
  switch (slot) {
    case 7: case 8: case 9: case 10: case 11: case 13: case 16: case 18: case 20: case 21: case 22:
    case 23: case 24: case 44: case 46: case 55: case 56: case 57:
      return true;
  }
  return false;
}

// Every operation of the set, on inputs whose single-precision products or quotients leave
// the float range where the x87 set's do not, agrees with the x87 set in null, and in kind
// where the routines guard their range; under the rounding mode given, which both sets run in.
// Finite, and where an overflow may be the largest float also below it: under a directed
// rounding mode in the x87 and packed sets, and in every mode on the 3DNow unit, which
// saturates (where the emulator gives infinity, rounding to nearest).
bool inRange(float f, bool saturates) {
  return saturates ? std::fabs(f) < std::numeric_limits<float>::max() : std::isfinite(f);
}

void compareAtTheExtremes(Set set, int mode) {
  const std::initializer_list<float> extremes[] = {
      {1e30f, -1e30f, 1e-30f, -1e-30f, 0, 1},
      {0x1p126f, 0x1p-126f, 1e-39f, -0x1p127f, 1, 0},
      {1e20f, -1e20f, 1e-20f, 3e38f, 0.5f, -1},
  };
  const std::string rounding = "rounding mode " + std::to_string(mode);
  const bool saturates = mode != FE_TONEAREST || unitFlushes(set);
  int bank = 0;
  for (const auto& values : extremes) {
    for (uint32_t seed = 0; seed < 40; ++seed, ++bank) {
      const SlotInputs in = bankOf(values, seed);
      static SlotResults got, ref;
      ASSERT_EQ(std::fesetround(mode), 0);
      runEverySlot(Set::X87, in, ref);
      runEverySlot(set, in, got);
      std::fesetround(FE_TONEAREST);
      for (int slot = 0; slot < kEverySlotCount; ++slot) {
        EXPECT_EQ(got.returned[slot], ref.returned[slot]) << "slot " << slot << ", bank " << bank << ", " << rounding;
        if (!guarded(slot)) continue;
        bool kind = true;
        for (int i = 0; i < 20; ++i)
          kind &= inRange(got.out[slot][i], saturates) == inRange(ref.out[slot][i], saturates);
        EXPECT_TRUE(kind) << "slot " << slot << ", bank " << bank << ", " << rounding << ": got "
                          << vec(got.out[slot], 16) << ", the x87 set " << vec(ref.out[slot], 16);
      }
    }
  }
}

TEST_P(RealProcessor, EveryOperationAtTheExtremes) { compareAtTheExtremes(GetParam(), FE_TONEAREST); }

// The caller may have set any rounding mode: an overflow is then the largest float rather
// than infinity, a quotient rounds the other way at a threshold, and still no operation is
// null, nor leaves the float range, where the x87 set does not.
TEST_P(RealProcessor, EveryOperationAtTheExtremesInEveryRoundingMode) {
  for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    compareAtTheExtremes(GetParam(), mode);
    if (HasFatalFailure()) return;
  }
}

// ---- a caller that changes its modes between calls, at any alignment ----

// The control state a caller sets: FPCR on aarch64 (RMode, FZ, DN, the trap enables); on x86
// the x87 control word and MXCSR's control bits, not its sticky exception flags, which any
// arithmetic raises.
uint64_t callersControl() {
#if defined(__aarch64__)
  return FlushModes::control();
#else
  unsigned short x87;
  __asm__ volatile("fnstcw %0" : "=m"(x87));
  uint64_t control = x87;
#if defined(__x86_64__)
  uint32_t csr;
  __asm__ volatile("stmxcsr %0" : "=m"(csr));
  control |= uint64_t{csr & ~0x3Fu} << 16;
#endif
  return control;
#endif
}

struct CallerMode {
  int rounding;
  uint32_t flush;  // FlushModes, 0 for none
};

// Every mode a caller can set here: the four rounding modes, without and with each flush mode.
std::vector<CallerMode> everyCallerMode() {
  std::vector<CallerMode> modes;
  for (const int rounding : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    modes.push_back({rounding, 0});
    for (const uint32_t flush : flushModesOfThisUnit()) modes.push_back({rounding, flush});
  }
  return modes;
}

// Banks of ordinary values, of values beside the range's ends and of denormals, whose results
// each mode changes.
std::vector<SlotInputs> modeBanks() {
  return {bankOf({0.5f, -1.25f, 3.0f, 0.1f, -0.7f, 2.0f}, 1), bankOf({1e30f, -1e-30f, 3e38f, 0x1p-126f, 1, 0}, 2),
          bankOf({1e-39f, -1e-40f, 0x1p-149f, 0.5f, 1, -2}, 3)};
}

// The same bits, NaNs with their payloads included.
bool sameResults(const SlotResults& a, const SlotResults& b, int slot) {
  return a.returned[slot] == b.returned[slot] && std::memcmp(a.out[slot], b.out[slot], sizeof a.out[slot]) == 0;
}

// A caller that changes its rounding and flush modes between calls gets from each call what a
// caller that had always been in that mode gets, and no call changes the caller's modes: the
// routines read the modes at every call and keep nothing of them.
TEST_P(RealProcessor, ModesChangedBetweenCallsAsIfAlwaysSet) {
  const std::vector<CallerMode> modes = everyCallerMode();
  const std::vector<SlotInputs> banks = modeBanks();
  std::vector<SlotResults> alone(modes.size() * banks.size());
  const auto enter = [](const CallerMode& m) {
    std::fesetround(m.rounding);
    return std::make_unique<FlushModes>(m.flush);
  };
  for (size_t k = 0; k < modes.size(); ++k) {
    for (size_t b = 0; b < banks.size(); ++b) {
      const auto flush = enter(modes[k]);
      const uint64_t before = callersControl();
      runEverySlot(GetParam(), banks[b], alone[k * banks.size() + b]);
      EXPECT_EQ(callersControl(), before) << "a call changed the caller's modes, mode " << k;
    }
  }
  std::fesetround(FE_TONEAREST);
  // Every mode after every other, the set installed once.
  static SlotResults got;
  for (size_t first = 0; first < modes.size(); ++first) {
    for (size_t then = 0; then < modes.size(); ++then) {
      for (size_t b = 0; b < banks.size(); ++b) {
        {
          const auto flush = enter(modes[first]);
          callEverySlot(banks[b], got);
        }
        const auto flush = enter(modes[then]);
        std::memset(&got, 0, sizeof got);
        callEverySlot(banks[b], got);
        for (int slot = 0; slot < kEverySlotCount; ++slot)
          EXPECT_TRUE(sameResults(got, alone[then * banks.size() + b], slot))
              << "slot " << slot << ", bank " << b << ", mode " << then << " after mode " << first << ": "
              << vec(got.out[slot], 16) << ", always in that mode " << vec(alone[then * banks.size() + b].out[slot], 16);
      }
      if (HasFailure()) return;
    }
  }
  std::fesetround(FE_TONEAREST);
}

// Every operation with its arguments and outputs 4, 8 and 12 bytes off a 16-byte boundary (a
// float needs only 4) gives the aligned call's bits, in every mode.
TEST_P(RealProcessor, EveryOperationAtEveryFloatAlignment) {
  struct alignas(16) Aligned {
    unsigned char bytes[sizeof(SlotInputs) + sizeof(SlotResults) + 64];
  };
  static Aligned buffer;
  const std::vector<SlotInputs> banks = modeBanks();
  for (const CallerMode& m : everyCallerMode()) {
    std::fesetround(m.rounding);
    const FlushModes flush(m.flush);
    for (size_t b = 0; b < banks.size(); ++b) {
      static SlotResults aligned;
      runEverySlot(GetParam(), banks[b], aligned);
      for (const size_t skew : {4u, 8u, 12u}) {
        auto* in = new (buffer.bytes + skew) SlotInputs(banks[b]);
        auto* out = new (buffer.bytes + skew + ((sizeof(SlotInputs) + 15) & ~size_t{15})) SlotResults{};
        callEverySlot(*in, *out);
        for (int slot = 0; slot < kEverySlotCount; ++slot)
          EXPECT_TRUE(sameResults(*out, aligned, slot)) << "slot " << slot << ", bank " << b << ", " << skew
                                                        << " bytes off 16, rounding " << m.rounding << ", flush "
                                                        << m.flush;
      }
    }
    if (HasFailure()) break;
  }
  std::fesetround(FE_TONEAREST);
}

// The selection made under any mode the caller has set installs the same routines, and leaves
// the caller's modes as they were.
TEST(CallerModes, TheSelectionUnderAnyModeInstallsTheSameTable) {
  std::vector<void*> plain;
  useSet(Set::Selected);
  for (int s = 0; s < mx::kSlotCount; ++s) plain.push_back(mx::slotAddress(s));
  for (const CallerMode& m : everyCallerMode()) {
    std::fesetround(m.rounding);
    const FlushModes flush(m.flush);
    resetToLoadState();
    const uint64_t before = callersControl();
    MXMATRIX out;
    MXMatrixTranslation(&out, 1, 2, 3);
    EXPECT_EQ(callersControl(), before) << "rounding " << m.rounding << ", flush " << m.flush;
    for (int s = 0; s < mx::kSlotCount; ++s)
      EXPECT_EQ(mx::slotAddress(s), plain[s]) << "slot " << s << ", rounding " << m.rounding << ", flush " << m.flush;
  }
  std::fesetround(FE_TONEAREST);
  useSet(Set::X87);
}

// ---- the caller's flush modes ----

// The flush modes a caller may set (flushModesOfThisUnit): flush-to-zero alone (a denormal
// argument is used as it is, and only a result below the normal range is 0),
// denormals-are-zero alone (such an argument, and such an intermediate where the next
// instruction reads it, is 0) and both.
std::string flushName(uint32_t modes) {
  return modes == FlushModes::kFTZ ? "flush-to-zero" : modes == FlushModes::kDAZ ? "denormals-are-zero" : "both flush modes";
}

// The smallest cases of a normal result lost to an intermediate below the normal range that a
// later step scaled up (a weight, a quotient, a normalisation, a composition), each with the
// component the x87 set keeps: every set keeps it under every flush mode. (Under
// denormals-are-zero an argument below the normal range is 0 to every set: the cases of such
// arguments are held to the x87 set's result there, not to the value.)
struct FlushCase {
  const char* name;
  int n;                     // components written
  int at;                    // the component the x87 set keeps
  double want;               // its value
  bool denormalArguments;
  void* (*run)(float* out);  // through the table, into out
};

// A matrix whose w' for (0, 2^-100, 0) is 2^-138, x' 2^-102 and y' 2^-100: the point
// (2^36, 2^38, 0), every step of it from normal floats.
MXMATRIX tinyProductW() {
  MXMATRIX m;
  mx::x87::MXMatrixScaling(&m, 1, 1, 1);
  m.m[1][3] = 0x1p-38f, m.m[3][3] = 0, m.m[3][0] = 0x1p-102f;
  return m;
}

const FlushCase kFlushCases[] = {
    {"Hermite of a tangent of 2^100 at s = 2^-70", 3, 0, -0x1p-40, false,
     [](float* o) -> void* {
       const MXVECTOR3 z = {0, 0, 0}, t = {0x1p100f, 0, 0};
       return MXVec3Hermite(reinterpret_cast<MXVECTOR3*>(o), &z, &z, &z, &t, 0x1p-70f);
     }},
    {"2-vector Hermite", 2, 0, -0x1p-40, false,
     [](float* o) -> void* {
       const MXVECTOR2 z = {0, 0}, t = {0x1p100f, 0};
       return MXVec2Hermite(reinterpret_cast<MXVECTOR2*>(o), &z, &z, &z, &t, 0x1p-70f);
     }},
    {"4-vector Hermite", 4, 0, -0x1p-40, false,
     [](float* o) -> void* {
       const MXVECTOR4 z = {0, 0, 0, 0}, t = {0x1p100f, 0, 0, 0};
       return MXVec4Hermite(reinterpret_cast<MXVECTOR4*>(o), &z, &z, &z, &t, 0x1p-70f);
     }},
    {"Catmull-Rom of a last point of 2^100 at s = 2^-70", 3, 0, -0x1p-41, false,
     [](float* o) -> void* {
       const MXVECTOR3 z = {0, 0, 0}, t = {0x1p100f, 0, 0};
       return MXVec3CatmullRom(reinterpret_cast<MXVECTOR3*>(o), &z, &z, &z, &t, 0x1p-70f);
     }},
    {"2-vector coordinate transform, 2^-130 over a w' of 2^-40", 2, 0, 0x1p-90, false,
     [](float* o) -> void* {
       MXMATRIX m;
       mx::x87::MXMatrixScaling(&m, 0x1p-60f, 1, 1);
       m.m[3][3] = 0x1p-40f;
       const MXVECTOR2 v = {0x1p-70f, 0};
       return MXVec2TransformCoord(reinterpret_cast<MXVECTOR2*>(o), &v, &m);
     }},
    {"coordinate transform, two products of 2^-127 over a w' of 2^-60", 3, 0, 0x1p-66, false,
     [](float* o) -> void* {
       MXMATRIX m;
       mx::x87::MXMatrixScaling(&m, 0x1p-63f, 1, 1);
       m.m[1][0] = 0x1p-63f, m.m[3][3] = 0x1p-60f;
       const MXVECTOR3 v = {0x1p-64f, 0x1p-64f, 0};
       return MXVec3TransformCoord(reinterpret_cast<MXVECTOR3*>(o), &v, &m);
     }},
    {"the same, the eighth point of a stream of one input", 3, 0, 0x1p-66, false,
     [](float* o) -> void* {
       MXMATRIX m;
       mx::x87::MXMatrixScaling(&m, 0x1p-63f, 1, 1);
       m.m[1][0] = 0x1p-63f, m.m[3][3] = 0x1p-60f;
       const MXVECTOR3 v = {0x1p-64f, 0x1p-64f, 0};
       MXVECTOR3 points[8];
       void* r = MXVec3TransformCoordArray(points, sizeof points[0], &v, 0, &m, 8);
       std::memcpy(o, &points[7], sizeof points[7]);
       return r;
     }},
    {"coordinate transform, a w' of 2^-138 (a product of two normal floats)", 3, 1, 0x1p38, false,
     [](float* o) -> void* {
       const MXMATRIX m = tinyProductW();
       const MXVECTOR3 v = {0, 0x1p-100f, 0};
       return MXVec3TransformCoord(reinterpret_cast<MXVECTOR3*>(o), &v, &m);
     }},
    {"the same, the ninth point of a stream", 3, 1, 0x1p38, false,
     [](float* o) -> void* {
       const MXMATRIX m = tinyProductW();
       const MXVECTOR3 v = {0, 0x1p-100f, 0};
       MXVECTOR3 points[9];
       void* r = MXVec3TransformCoordArray(points, sizeof points[0], &v, 0, &m, 9);
       std::memcpy(o, &points[8], sizeof points[8]);
       return r;
     }},
    {"normalisation of (2^-70, 0, 0), a squared length of 2^-140", 3, 0, 1, false,
     [](float* o) -> void* {
       const MXVECTOR3 v = {0x1p-70f, 0, 0};
       return MXVec3Normalize(reinterpret_cast<MXVECTOR3*>(o), &v);
     }},
    {"rotation about an axis of length 2^-64 by pi/2", 16, 1, 1, false,
     [](float* o) -> void* {
       const MXVECTOR3 axis = {0, 0, 0x1p-64f};
       return MXMatrixRotationAxis(reinterpret_cast<MXMATRIX*>(o), &axis, 1.5707964f);
     }},
    {"the same as a quaternion", 4, 2, 0.70710677f, false,
     [](float* o) -> void* {
       const MXVECTOR3 axis = {0, 0, 0x1p-64f};
       return MXQuaternionRotationAxis(reinterpret_cast<MXQUATERNION*>(o), &axis, 1.5707964f);
     }},
    {"slerp by a weight of 2^-126 over an arc of 0.93 towards a key of 2^20", 4, 1,
     0x1p-126 * std::acos(0.6) / 0.8 * 0x1p20, false,
     [](float* o) -> void* {
       const MXQUATERNION a = {0, 0, 0, 1}, b = {0, 0x1p20f, 0, 0.6f};
       return MXQuaternionSlerp(reinterpret_cast<MXQUATERNION*>(o), &a, &b, 0x1p-126f);
     }},
    {"reflection in the plane (2^-149, 2^-23, 0, 1), its normal's x of 2^-126 times a d of 2^23", 16, 12, -0x1p-102,
     true,
     [](float* o) -> void* {
       const MXPLANE p = {0x1p-149f, 0x1p-23f, 0, 1};
       return MXMatrixReflect(reinterpret_cast<MXMATRIX*>(o), &p);
     }},
    {"line and plane, a plane's d of 2^-130", 3, 1, 0x1p-10, true,
     [](float* o) -> void* {
       const MXPLANE p = {1, 0, 0, 0x1p-130f};
       const MXVECTOR3 a = {0, 0, 0}, b = {-0x1p-20f, 0x1p100f, 0};
       return MXPlaneIntersectLine(reinterpret_cast<MXVECTOR3*>(o), &p, &a, &b);
     }},
    {"line and plane, a denormal direction in x", 3, 0, double(1e-39f) * (1 - 2 / double(1e-10f)), true,
     [](float* o) -> void* {
       const MXPLANE p = {0, 0, 1, -1};
       const MXVECTOR3 a = {1e-39f, 0, 0}, b = {-1e-39f, 0, 1e-10f};
       return MXPlaneIntersectLine(reinterpret_cast<MXVECTOR3*>(o), &p, &a, &b);
     }},
    {"plane through points, a normal's component of 2^-127", 4, 0, 0x1p-99, false,
     [](float* o) -> void* {
       const MXVECTOR3 a = {0, 0, 0}, b = {0x1p-14f, 0x1p-64f, 0}, c = {0, 0x1p-14f, 0x1p-63f};
       return MXPlaneFromPoints(reinterpret_cast<MXPLANE*>(o), &a, &b, &c);
     }},
    {"rotation of (1e-39, 0, 0, 1e12): 2wx", 16, 6, 2.0 * double(1e-39f) * 1e12, true,
     [](float* o) -> void* {
       const MXQUATERNION q = {1e-39f, 0, 0, 1e12f};
       return MXMatrixRotationQuaternion(reinterpret_cast<MXMATRIX*>(o), &q);
     }},
    {"affine transformation, a scaling of 2^40 and 2wx of x = 2^-127", 16, 6, 0x1p-86, true,
     [](float* o) -> void* {
       const MXQUATERNION q = {0x1p-127f, 0, 0, 1};
       return MXMatrixAffineTransformation(reinterpret_cast<MXMATRIX*>(o), 0x1p40f, nullptr, &q, nullptr);
     }},
    {"transformation, the same", 16, 6, 0x1p-86, true,
     [](float* o) -> void* {
       const MXQUATERNION q = {0x1p-127f, 0, 0, 1};
       const MXVECTOR3 s = {0x1p40f, 0x1p40f, 0x1p40f};
       return MXMatrixTransformation(reinterpret_cast<MXMATRIX*>(o), nullptr, nullptr, &s, nullptr, &q, nullptr);
     }},
    {"barycentric blend of differences of 1e-39 weighted 1e6", 2, 1, 1e6 * double(1e-39f), true,
     [](float* o) -> void* {
       const MXVECTOR2 v1 = {1e-39f, 0}, v2 = {0, 1e-39f}, v3 = {-1e-39f, 0};
       return MXVec2BaryCentric(reinterpret_cast<MXVECTOR2*>(o), &v1, &v2, &v3, 1e6f, 1e6f);
     }},
    {"quaternion of a matrix of a trace of 1.9e-39 (its sign picks the branch)", 4, 0, 0.25, true,
     [](float* o) -> void* {
       MXMATRIX m;
       mx::x87::MXMatrixScaling(&m, 1e-39f, 1e-39f, -1e-40f);
       m.m[1][2] = 0.5f;
       return MXQuaternionRotationMatrix(reinterpret_cast<MXQUATERNION*>(o), &m);
     }},
};

TEST_P(RealProcessor, FlushModesLoseNoNormalResult) {
  if (unitFlushes(GetParam()))
    GTEST_SKIP() << "the 3DNow unit's arithmetic does not read MXCSR: it flushes whatever the caller's modes";
  for (const uint32_t modes : flushModesOfThisUnit()) {
    FlushModes flush(modes);
    if (!flush.active()) continue;
    // The x87 set, whose own steps in single precision a flush may reach too (the barycentric
    // blend's difference under denormals-are-zero), gives the value each set must give.
    for (const FlushCase& c : kFlushCases) {
      const std::string what = std::string(c.name) + ", " + flushName(modes);
      float got[16] = {}, ref[16] = {};
      useSet(Set::X87);
      ASSERT_NE(c.run(ref), nullptr) << what;
      useSet(GetParam());
      ASSERT_NE(c.run(got), nullptr) << what;
      if (!c.denormalArguments || !(modes & FlushModes::kDAZ)) {
        EXPECT_NEAR(got[c.at], c.want, std::fabs(c.want) * 1e-5) << what;
      }
      expectAgree(got, ref, c.n, 1e-5, what);
    }
  }
}

// Arguments of every magnitude mixed: 0, 1, ordinary, small, near and below the normal range,
// powers of two whose products reach it, large and huge, either sign; where small and large
// meet in one operation, an intermediate below the normal range may be scaled up.
std::vector<float> mixedMagnitudes(std::mt19937& gen) {
  std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
  std::uniform_int_distribution<int> pick(0, 15), step(0, 63);
  std::vector<float> args(mxdiff::kMaxArgs);
  for (float& f : args) {
    const float sign = gen() & 1 ? -1.0f : 1.0f;
    const int e = step(gen);
    switch (pick(gen)) {
      case 0: f = 0; break;
      case 1: f = sign; break;
      case 2: case 3: f = sign * std::ldexp(mantissa(gen), -(e % 20) - 1); break;
      case 4: case 5: f = sign * std::ldexp(mantissa(gen), -(e % 40) - 100); break;
      case 6: f = sign * std::bit_cast<float>(static_cast<uint32_t>(gen() % 0x800000u)); break;
      case 7: case 8: f = sign * std::ldexp(mantissa(gen), e); break;
      case 9: f = sign * std::ldexp(mantissa(gen), -(e % 30) - 40); break;
      case 10: f = sign * std::ldexp(mantissa(gen), -(e % 30) - 60); break;
      case 11: f = sign * std::ldexp(1.0f, -63 - e % 5); break;
      case 12: f = sign * std::ldexp(mantissa(gen), 60 + e % 40); break;
      default: f = sign * std::ldexp(mantissa(gen), -e - 63); break;
    }
  }
  return args;
}

// Every operation (mxdiff::compare runs each input without the flush modes and under each the
// processor has) on arguments of mixed magnitudes, against the x87 set and the reference.
TEST_P(RealProcessor, EveryOperationUnderEveryFlushMode) {
  std::mt19937 gen(3535);
  for (int i = 0; i < 40 * mxdiff::kOpCount; ++i) {
    const auto op = static_cast<mxdiff::Op>(i % mxdiff::kOpCount);
    if (op == mxdiff::kImageHalveARGB || op == mxdiff::kImageHalveXRGB) continue;  // integer arithmetic
    const std::vector<uint8_t> input = mxdiff::encode(op, static_cast<uint8_t>(i / mxdiff::kOpCount % 5), mixedMagnitudes(gen));
    ASSERT_EQ(mxdiff::compare(input.data(), input.size(), {GetParam()}), "") << "input " << i;
  }
}

#if defined(__i386__) || defined(__x86_64__)
INSTANTIATE_TEST_SUITE_P(Sets, RealProcessor, ::testing::Values(Set::X87, Set::SSE, Set::SSE2),
                         [](const auto& info) { return setName(info.param); });
INSTANTIATE_TEST_SUITE_P(AVX2Set, RealProcessor, ::testing::Values(Set::AVX2),
                         [](const auto& info) { return setName(info.param); });
INSTANTIATE_TEST_SUITE_P(ThreeDNowSets, RealProcessor, ::testing::Values(Set::ThreeDNow, Set::ThreeDNowExt),
                         [](const auto& info) { return setName(info.param); });
#else
// Every set of this build: the portable set and NEON on aarch64.
INSTANTIATE_TEST_SUITE_P(Sets, RealProcessor, ::testing::ValuesIn(setsOfThisBuild()),
                         [](const auto& info) { return setName(info.param); });
#endif

// The first call of a process selects and then forwards its arguments: a signalling NaN
// must arrive as it was passed.
TEST(FirstCall, ForwardsSignallingNaNsBitForBit) {
  const uint32_t pattern[3] = {0x7F800001u, 0xFF800123u, 0x7FBFFFFFu};
  float f[3];
  std::memcpy(f, pattern, sizeof f);
  MXMATRIX m;
  resetToLoadState();
  callWithBits(MXMatrixTranslation, &m, f);
  EXPECT_EQ(std::memcmp(&m.m[3][0], pattern, sizeof pattern), 0) << std::hex << std::bit_cast<uint32_t>(m.m[3][0]);
  resetToLoadState();
  callWithBits(MXMatrixScaling, &m, f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(&m.m[i][i], &pattern[i], 4), 0) << i;
  useSet(Set::X87);
}

}  // namespace
