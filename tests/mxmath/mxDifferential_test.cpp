// Every set against the x87 set and a double-precision reference at each threshold of the
// operation table and at the extremes of the float range, then over random bit patterns.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cstring>
#include <limits>
#include <random>

#include "mxDifferential.h"
#include "mxmath.h"

using mxtest::Set;

namespace {

class Differential : public ::testing::TestWithParam<Set> {
 protected:
  void SetUp() override {
    if (!mxtest::processorRuns(GetParam())) GTEST_SKIP() << "this processor lacks the set's instructions";
  }
};

TEST_P(Differential, EveryThresholdAndExtreme) {
  for (const mxdiff::Seed& seed : mxdiff::thresholdSeeds())
    EXPECT_EQ(mxdiff::compare(seed.bytes.data(), seed.bytes.size(), {GetParam()}), "") << seed.name;
}

// Arguments drawn three ways: any bit pattern, any exponent, and ordinary magnitudes.
void compareRandomArguments(Set set, int count) {
  std::mt19937 gen(2024);
  std::uniform_int_distribution<uint32_t> bits;
  std::uniform_real_distribution<float> ordinary(-10.0f, 10.0f);
  std::uniform_int_distribution<int> exponent(-149, 127);
  for (int i = 0; i < count; ++i) {
    std::vector<float> args(mxdiff::kMaxArgs);
    for (float& f : args) {
      switch (i % 3) {
        case 0:
          f = std::bit_cast<float>(bits(gen));
          break;
        case 1:
          f = std::ldexp(ordinary(gen), exponent(gen));
          break;
        default:
          f = ordinary(gen);
      }
    }
    const auto op = static_cast<mxdiff::Op>(i % mxdiff::kOpCount);
    const std::vector<uint8_t> input = mxdiff::encode(op, static_cast<uint8_t>(i / mxdiff::kOpCount % 5), args);
    const std::string report = mxdiff::compare(input.data(), input.size(), {set}, mxdiff::Flush::kNone);
    ASSERT_EQ(report, "") << "input " << i;
  }
}

TEST_P(Differential, RandomArguments) { compareRandomArguments(GetParam(), 6000); }

// The caller may have set any rounding mode: every set still agrees with the x87 set and the
// reference (the thresholds, then random arguments, under each directed mode).
TEST_P(Differential, EveryRoundingMode) {
  for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    for (const mxdiff::Seed& seed : mxdiff::thresholdSeeds()) {
      const std::string report =
          mxdiff::compare(seed.bytes.data(), seed.bytes.size(), {GetParam()}, mxdiff::Flush::kNone);
      EXPECT_EQ(report, "") << seed.name << ", rounding mode " << mode;
    }
    compareRandomArguments(GetParam(), 1500);
    std::fesetround(FE_TONEAREST);
    if (HasFatalFailure()) return;
  }
}

// The faults the comparison is there for, each stated plainly.
TEST_P(Differential, LargeAnglesStayRotations) {
  mxtest::useSet(GetParam());
  for (float angle : {2.7e5f, 1e8f, 1e9f, 1e10f, 3e38f}) {
    MXMATRIX m;
    MXMatrixRotationX(&m, angle);
    EXPECT_NEAR(m.m[1][1], std::cos(static_cast<double>(angle)), 5e-7) << angle;
    EXPECT_NEAR(m.m[1][2], std::sin(static_cast<double>(angle)), 5e-7) << angle;
    EXPECT_NEAR(double(m.m[1][1]) * m.m[1][1] + double(m.m[1][2]) * m.m[1][2], 1.0, 1e-6) << angle;
  }
  mxtest::useSet(Set::X87);
}

TEST_P(Differential, TinyAndHugeVectorsNormalise) {
  mxtest::useSet(GetParam());
  const double third = 1 / std::sqrt(3.0);
  for (float c : {1e-20f, 1e20f, 3e38f}) {
    const MXVECTOR3 v = {c, c, c};
    MXVECTOR3 o;
    MXVec3Normalize(&o, &v);
    EXPECT_NEAR(o.x, third, 3e-6) << c;
    EXPECT_NEAR(o.z, third, 3e-6) << c;
  }
  const MXVECTOR3 a = {1, 1, 1}, b = {1 + 1e-7f, 1, 1}, p = {1, 1 + 1e-7f, 1};
  MXPLANE plane;
  MXPlaneFromPoints(&plane, &a, &b, &p);
  EXPECT_NEAR(std::sqrt(double(plane.a) * plane.a + double(plane.b) * plane.b + double(plane.c) * plane.c), 1, 1e-5);
  mxtest::useSet(Set::X87);
}

TEST_P(Differential, NearlyUnitInputIsCopied) {
  mxtest::useSet(GetParam());
  const MXVECTOR4 v = {1.0f - 0x1p-24f, 0, 0, 0};  // squared length 1 - 2^-23
  MXVECTOR4 o;
  MXVec4Normalize(&o, &v);
  EXPECT_EQ(std::memcmp(&o, &v, sizeof o), 0);
  const MXQUATERNION q = {0, 0, 0, 1.0f - 0x1p-24f};
  MXQUATERNION oq;
  MXQuaternionNormalize(&oq, &q);
  EXPECT_EQ(std::memcmp(&oq, &q, sizeof oq), 0);
  mxtest::useSet(Set::X87);
}

TEST_P(Differential, SignallingNaNsAreCopiedBitForBit) {
  mxtest::useSet(GetParam());
  const uint32_t pattern[3] = {0x7F800001u, 0xFF800123u, 0x7FBFFFFFu};
  float f[3];
  std::memcpy(f, pattern, sizeof f);
  MXMATRIX m;
  mxtest::callWithBits(MXMatrixTranslation, &m, f);
  EXPECT_EQ(std::memcmp(&m.m[3][0], pattern, sizeof pattern), 0);
  mxtest::callWithBits(MXMatrixScaling, &m, f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(&m.m[i][i], &pattern[i], 4), 0) << i;
  mxtest::useSet(Set::X87);
}

TEST_P(Differential, InverseNullRule) {
  mxtest::useSet(GetParam());
  struct Case {
    float diagonal;
    bool null;
  };
  // Determinant = the first diagonal element; null when its reciprocal is not finite.
  for (const Case& c : {Case{0x1p-127f, false}, Case{0x1p-128f, true}, Case{1e-39f, true}, Case{0.0f, true},
                        Case{0x1p-126f, false}, Case{1e-13f, false}}) {
    MXMATRIX m, inv;
    MXMatrixScaling(&m, c.diagonal, 1, 1);
    float det = -1;
    EXPECT_EQ(MXMatrixInverse(&inv, &det, &m) == nullptr, c.null) << c.diagonal;
    EXPECT_EQ(det, c.diagonal);
    if (!c.null) {
      EXPECT_FLOAT_EQ(inv.m[0][0], 1.0f / c.diagonal);
    }
  }
  MXMATRIX m, inv;
  MXMatrixScaling(&m, 1e-13f, 1e-13f, 1e-13f);  // determinant about 1e-39
  EXPECT_EQ(MXMatrixInverse(&inv, nullptr, &m), nullptr);
  mxtest::useSet(Set::X87);
}

// Two equal rows or columns, any pair, random entries: singular in every set. The sums of
// products leave a rounding error there (a fused one in every case, the others where the
// equal lines fall in different pairs of rows), which must not make an inverse.
TEST_P(Differential, EqualRowsAndColumnsAreSingular) {
  std::mt19937 gen(3535);
  std::uniform_real_distribution<float> entry(-100.0f, 100.0f);
  const MXVIEWPORT screen = {0, 0, 640, 480, 0, 1};
  MXMATRIX id;
  MXMatrixScaling(&id, 1, 1, 1);
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j)
      for (const bool columns : {false, true})
        for (int n = 0; n < 12; ++n) {
          MXMATRIX m;
          for (auto& row : m.m)
            for (float& e : row) e = entry(gen) * (n % 2 ? 1e-6f : 1.0f);
          for (int k = 0; k < 4; ++k) (columns ? m.m[k][j] : m.m[j][k]) = columns ? m.m[k][i] : m.m[i][k];
          const std::string what = std::string(columns ? "columns " : "rows ") + std::to_string(i) + " and " +
                                   std::to_string(j) + ", case " + std::to_string(n);
          mxtest::useSet(GetParam());
          const float det = MXMatrixDeterminant(&m);
          MXMATRIX inverse;
          float inverseDet = -1;
          const MXMATRIX* inverted = MXMatrixInverse(&inverse, &inverseDet, &m);
          const MXVECTOR3 pixel = {200, 100, 0.5f};
          MXVECTOR3 unprojected;
          const MXVECTOR3* point = MXVec3Unproject(&unprojected, &pixel, &screen, &m, &id, &id);
          mxtest::useSet(Set::X87);
          EXPECT_EQ(std::bit_cast<uint32_t>(det), 0u) << what << ": determinant " << det;
          EXPECT_EQ(inverted, nullptr) << what;
          EXPECT_EQ(std::bit_cast<uint32_t>(inverseDet), 0u) << what << ": the inverse's determinant " << inverseDet;
          EXPECT_EQ(point, nullptr) << what << ": unprojected to " << unprojected.x << ", " << unprojected.y << ", "
                                    << unprojected.z;
          std::vector<float> args(&m.m[0][0], &m.m[0][0] + 16);
          for (const mxdiff::Op op : {mxdiff::kMatrixDeterminant, mxdiff::kMatrixInverse}) {
            const std::vector<uint8_t> input = mxdiff::encode(op, 0, args);
            EXPECT_EQ(mxdiff::compare(input.data(), input.size(), {GetParam()}, mxdiff::Flush::kNone), "") << what;
          }
          if (HasFailure()) return;
        }
}

TEST_P(Differential, ExponentialOfLargeArcsStaysUnit) {
  mxtest::useSet(GetParam());
  for (float arc : {1.7e7f, 8.6e7f, 3e38f}) {
    const MXQUATERNION q = {arc, 0, 0, 0};
    MXQUATERNION e;
    MXQuaternionExp(&e, &q);
    EXPECT_NEAR(double(e.x) * e.x + double(e.w) * e.w, 1.0, 1e-6) << arc;
    EXPECT_NEAR(e.w, std::cos(static_cast<double>(arc)), 1e-6) << arc;
  }
  const float inf = std::numeric_limits<float>::infinity();
  const MXQUATERNION q = {inf, 0.5f, 0.125f, 0};
  MXQUATERNION got, want;
  MXQuaternionExp(&got, &q);
  mxtest::useSet(Set::X87);
  MXQuaternionExp(&want, &q);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(std::isnan((&got.x)[i]), std::isnan((&want.x)[i])) << i;
}

TEST_P(Differential, SlerpFarOutsideTheKeysAgreesWithTheX87Set) {
  const MXQUATERNION a = {0, 0, 0, 1}, b = {0, 0, std::sin(0.25f), std::cos(0.25f)};
  for (float t : {0.5f, -3.0f, 1e6f, -3e38f, std::numeric_limits<float>::infinity()}) {
    MXQUATERNION got, want;
    mxtest::useSet(GetParam());
    MXQuaternionSlerp(&got, &a, &b, t);
    mxtest::useSet(Set::X87);
    MXQuaternionSlerp(&want, &a, &b, t);
    for (int i = 0; i < 4; ++i) {
      const float g = (&got.x)[i], w = (&want.x)[i];
      EXPECT_TRUE((std::isnan(g) && std::isnan(w)) || std::fabs(g - w) <= 2e-6f) << t << " component " << i << ": "
                                                                                 << g << ", want " << w;
    }
  }
}

// Sums that cancel beyond double precision or overflow single precision, through the
// comparison in every rounding mode and every flush mode.
TEST_P(Differential, CancellingAndOverflowingSumsInEveryMode) {
  for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    for (const mxdiff::Seed& seed : mxdiff::cancellationSeeds())
      EXPECT_EQ(mxdiff::compare(seed.bytes.data(), seed.bytes.size(), {GetParam()}), "")
          << seed.name << ", rounding mode " << mode;
    std::fesetround(FE_TONEAREST);
  }
}

// A search of sums that cancel beyond double precision or overflow single precision, in every
// rounding mode and flush mode (mxdiffreplay --search runs it longer).
TEST_P(Differential, CancellationAndOverflowSearch) {
  for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    for (uint32_t seed = 0; seed < 300 && !HasFailure(); ++seed) {
      const std::vector<uint8_t> input = mxdiff::cancellationInput(seed);
      EXPECT_EQ(mxdiff::compare(input.data(), input.size(), {GetParam()}), "")
          << "seed " << seed << ", rounding mode " << mode;
    }
    std::fesetround(FE_TONEAREST);
  }
}

// The same faults stated plainly: the coordinate transform of w' = 2^-60 beside terms of 2,
// one element and the stream; the line that meets the plane (2^-60, 1, 1, -2^-60) at (1, 1, -1);
// a finite product of -2^130; a quotient just below the largest float under rounding up.
TEST_P(Differential, ExactValuesWhereDoublePrecisionLosesTerms) {
  mxtest::useSet(GetParam());
  const MXMATRIX rows = {{{1, 0, 0, 0}, {0, 1, 0, 0x1p-60f}, {0, 0, 1, 2}, {0, 0, 0, 2}}};
  const MXVECTOR3 point = {1, 1, -1}, origin = {0, 0, 0};
  const MXPLANE plane = {0x1p-60f, 1, 1, -0x1p-60f};
  MXMATRIX a{}, b{};
  a.m[0][0] = a.m[0][1] = 0x1p64f, b.m[0][0] = 0x1p65f, b.m[1][0] = -0x1.8p66f;
  const MXMATRIX nearMax = {{{3, 0, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 3}}};
  const MXVECTOR3 large = {std::numeric_limits<float>::max(), 1, 0};
  const float big = std::numeric_limits<float>::max();
  for (const uint32_t flush : {0u, mxtest::FlushModes::kFTZ, mxtest::FlushModes::kDAZ,
                               mxtest::FlushModes::kFTZ | mxtest::FlushModes::kDAZ}) {
    const mxtest::FlushModes modes(flush);
    if (flush && !modes.active()) continue;
    for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
      ASSERT_EQ(std::fesetround(mode), 0);
      MXVECTOR3 coord{}, stream[2]{}, hit{}, below{};
      const MXVECTOR3 points[2] = {{2, 3, 4}, point};
      MXMATRIX product{};
      MXVec3TransformCoord(&coord, &point, &rows);
      MXVec3TransformCoordArray(stream, sizeof(MXVECTOR3), points, sizeof(MXVECTOR3), &rows, 2);
      const MXVECTOR3* met = MXPlaneIntersectLine(&hit, &plane, &origin, &point);
      MXMatrixMultiply(&product, &a, &b);
      MXVec3TransformCoord(&below, &large, &nearMax);
      std::fesetround(FE_TONEAREST);
      const std::string what = "rounding mode " + std::to_string(mode) + ", flush modes " + std::to_string(flush);
      for (const MXVECTOR3& got : {coord, stream[1]}) {
        EXPECT_EQ(got.x, 0x1p60f) << what;
        EXPECT_EQ(got.y, 0x1p60f) << what;
        EXPECT_EQ(got.z, -0x1p60f) << what;
      }
      ASSERT_EQ(met, &hit) << "parallel, " << what;
      EXPECT_EQ(hit.x, 1.0f) << what;
      EXPECT_EQ(hit.y, 1.0f) << what;
      EXPECT_EQ(hit.z, -1.0f) << what;
      // -2^130 is -infinity rounded to nearest or down, the largest float's negative toward 0 or up.
      const float beyond = mode == FE_TONEAREST || mode == FE_DOWNWARD ? -std::numeric_limits<float>::infinity() : -big;
      EXPECT_EQ(product.m[0][0], beyond) << what;
      // FLT_MAX - 1/3: within a unit of it, the largest float or the one below, never infinity.
      EXPECT_LE(below.x, big) << what;
      EXPECT_GE(below.x, std::nextafter(big, 0.0f)) << what;
    }
  }
}

// Results at the largest float, every set, every rounding and flush mode: a quotient just
// below it whose numerator lies beyond it (w' = 1 + 2^-30, which rounds to within 2^-23 of 1,
// where the x87 routine leaves the numerator undivided: the quotient still decides that it is
// finite), and a sum just beyond it (by 443524), infinity only where the mode rounds up away
// from it. Each also with the column negated.
TEST_P(Differential, ResultsAtTheLargestFloatInEveryMode) {
  mxtest::useSet(GetParam());
  const auto f = [](uint32_t bits) { return std::bit_cast<float>(bits); };
  const float big = std::numeric_limits<float>::max(), inf = std::numeric_limits<float>::infinity();
  const MXVECTOR3 unit = {1, 0, 0}, point = {f(0x3c9e6743), f(0xc84bfcfa), f(0xc4d2dbc2)};
  MXMATRIX quotient = {{{big, 0, 0, 0x1p-30f}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0x1p96f, 0, 0, 1}}};
  MXMATRIX sum = {{{f(0xc4c5df33), f(0x3b438b3a), f(0xc8baa1dd), f(0xbacbfcfa)},
                   {f(0xc6b64659), f(0x3bde9408), f(0xc8c08aad), f(0xaf1e6744)},
                   {f(0x36834f08), f(0xc383e262), f(0xc86208ca), 0},
                   {f(0xc7debd50), big, 0, f(0x21edd050)}}};
  for (const float sign : {1.0f, -1.0f}) {
    for (int r = 0; r < 4; ++r) quotient.m[r][0] *= sign, sum.m[r][1] *= sign;
    for (const uint32_t flush : {0u, mxtest::FlushModes::kFTZ | mxtest::FlushModes::kDAZ}) {
      const mxtest::FlushModes modes(flush);
      if (flush && !modes.active()) continue;
      for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        MXVECTOR3 coord{}, stream[9]{};
        MXVECTOR4 transformed{};
        MXVECTOR3 points[9];
        for (MXVECTOR3& p : points) p = unit;
        MXVec3TransformCoord(&coord, &unit, &quotient);
        MXVec3TransformCoordArray(stream, sizeof(MXVECTOR3), points, sizeof(MXVECTOR3), &quotient, 9);
        MXVec3Transform(&transformed, &point, &sum);
        std::fesetround(FE_TONEAREST);
        const std::string what = "sign " + std::to_string(sign) + ", rounding mode " + std::to_string(mode) +
                                 ", flush modes " + std::to_string(flush);
        EXPECT_EQ(coord.x, sign * big) << "coordinate transform, " << what;
        EXPECT_EQ(stream[8].x, sign * big) << "its stream form, " << what;
        const bool away = mode == (sign > 0 ? FE_UPWARD : FE_DOWNWARD);
        EXPECT_EQ(transformed.y, sign * (away ? inf : big)) << "point transform, " << what;
      }
    }
  }
}

// Quotients of sums without rounding error round once in every mode, in the sets that divide
// (the x87 set and AVX2; the others refine an estimate of the reciprocal): x / w for identity
// rows with w in the last, where one reciprocal times x would be 1.45 units off rounding to
// nearest (x 0x3af8a6fe, w 0x35fe195b) and 2.95 rounding down (x 0x3f7b54bf, w 0x42fd87e4).
TEST(Quotients, OfExactSumsRoundOnceInEveryMode) {
  const auto f = [](uint32_t bits) { return std::bit_cast<float>(bits); };
  const std::pair<float, float> cases[] = {{f(0x3af8a6fe), f(0x35fe195b)}, {f(0x3f7b54bf), f(0x42fd87e4)},
                                           {-3, 7}, {1, -3}};
  for (const Set set : {Set::X87, Set::AVX2}) {
    if (!mxtest::processorRuns(set)) continue;
    mxtest::useSet(set);
    for (const auto& [x, w] : cases)
      for (const uint32_t flush : {0u, mxtest::FlushModes::kFTZ | mxtest::FlushModes::kDAZ}) {
        const mxtest::FlushModes modes(flush);
        if (flush && !modes.active()) continue;
        for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
          const MXMATRIX rows = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, w}}};
          const MXVECTOR3 point = {x, 1, -1};
          MXVECTOR3 points[9];
          for (MXVECTOR3& p : points) p = point;
          MXVECTOR3 one{}, stream[9]{};
          // The reference in the same mode: rounded in double precision first, then to float,
          // which a directed mode leaves as one rounding, and rounding to nearest too (such a
          // quotient lies at least a quarter of a unit from a midpoint of two floats).
          volatile double vx = x, vw = w;
          ASSERT_EQ(std::fesetround(mode), 0);
          const float want[3] = {static_cast<float>(vx / vw), static_cast<float>(1 / vw), static_cast<float>(-1 / vw)};
          MXVec3TransformCoord(&one, &point, &rows);
          MXVec3TransformCoordArray(stream, sizeof(MXVECTOR3), points, sizeof(MXVECTOR3), &rows, 9);
          std::fesetround(FE_TONEAREST);
          for (int c = 0; c < 3; ++c) {
            const std::string what = mxtest::setName(set) + ", " + std::to_string(x) + " / " + std::to_string(w) +
                                     ", component " + std::to_string(c) + ", rounding mode " + std::to_string(mode) +
                                     ", flush modes " + std::to_string(flush);
            EXPECT_EQ(std::bit_cast<uint32_t>((&one.x)[c]), std::bit_cast<uint32_t>(want[c])) << what;
            EXPECT_EQ(std::bit_cast<uint32_t>((&stream[8].x)[c]), std::bit_cast<uint32_t>(want[c]))
                << "stream, " << what;
          }
        }
      }
  }
  mxtest::useSet(Set::X87);
}

#if defined(__i386__) || defined(__x86_64__)
INSTANTIATE_TEST_SUITE_P(Sets, Differential, ::testing::Values(Set::X87, Set::SSE, Set::SSE2),
                         [](const auto& info) { return mxtest::setName(info.param); });
INSTANTIATE_TEST_SUITE_P(AVX2Set, Differential, ::testing::Values(Set::AVX2),
                         [](const auto& info) { return mxtest::setName(info.param); });
INSTANTIATE_TEST_SUITE_P(ThreeDNowSets, Differential, ::testing::Values(Set::ThreeDNow, Set::ThreeDNowExt),
                         [](const auto& info) { return mxtest::setName(info.param); });
#else
// Every set of this build: the portable set and NEON on aarch64.
INSTANTIATE_TEST_SUITE_P(Sets, Differential, ::testing::ValuesIn(mxtest::setsOfThisBuild()),
                         [](const auto& info) { return setName(info.param); });
#endif

}  // namespace
