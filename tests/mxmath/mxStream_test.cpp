// The stream forms of every routine set: each element exactly as the same set's routine of
// one element computes it, whatever the strides, in place, interleaved with the input in one
// array, with the matrix among the outputs; and every argument the rules refuse gives null
// and writes nothing.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "mxTestSupport.h"

using namespace mxtest;

namespace {

constexpr unsigned char kUntouched = 0xA5;

// One stream operation, seen through bytes: the stream form and its routine of one element.
struct StreamOp {
  const char* name;
  size_t outSize, inSize;
  void* (*stream)(void* out, uint32_t outStride, const void* in, uint32_t inStride, const MXMATRIX* m, uint32_t n);
  void (*one)(void* out, const void* in, const MXMATRIX* m);
};

template <typename Out, typename In>
using StreamFn = Out* (*)(Out*, uint32_t, const In*, uint32_t, const MXMATRIX*, uint32_t);

#define MX_STREAM_OP(name, single, Out, In)                                                                   \
  StreamOp {                                                                                                  \
    #name, sizeof(Out), sizeof(In),                                                                           \
        [](void* o, uint32_t os, const void* i, uint32_t is, const MXMATRIX* m, uint32_t n) -> void* {        \
          return mxInline::name(static_cast<Out*>(o), os, static_cast<const In*>(i), is, m, n);               \
        },                                                                                                    \
        [](void* o, const void* i, const MXMATRIX* m) {                                                       \
          mxInline::single(static_cast<Out*>(o), static_cast<const In*>(i), m);                               \
        }                                                                                                     \
  }

const StreamOp kOps[] = {
    MX_STREAM_OP(MXVec3TransformCoordArray, MXVec3TransformCoord, MXVECTOR3, MXVECTOR3),
    MX_STREAM_OP(MXVec3TransformArray, MXVec3Transform, MXVECTOR4, MXVECTOR3),
    MX_STREAM_OP(MXVec3TransformNormalArray, MXVec3TransformNormal, MXVECTOR3, MXVECTOR3),
    MX_STREAM_OP(MXVec4TransformArray, MXVec4Transform, MXVECTOR4, MXVECTOR4),
};

class Stream : public ::testing::TestWithParam<Set> {
 protected:
  void SetUp() override {
    if (!processorRuns(GetParam())) GTEST_SKIP() << "this processor lacks the set's instructions";
    useSet(GetParam());
  }
  void TearDown() override { resetToLoadState(); }

  // n random elements at the given stride, the bytes between them random too.
  std::vector<unsigned char> inputs(size_t size, uint32_t stride, uint32_t n) {
    std::vector<unsigned char> bytes(n * size_t{stride} + size + 16);
    for (size_t i = 0; i < bytes.size(); i += 4) {
      const float f = rng.any();
      std::memcpy(&bytes[i], &f, 4);
    }
    return bytes;
  }
  Rng rng;
};

bool sameBytes(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

TEST_P(Stream, EveryElementAsTheRoutineOfOneElement) {
  struct Strides {
    const char* name;
    int outPad, inPad;  // bytes beyond the element; -1: input stride 0
  };
  const Strides strides[] = {{"packed", 0, 0}, {"padded", 8, 20}, {"one input for all", 4, -1}, {"packed in, padded out", 4, 0}};
  for (const StreamOp& op : kOps)
    for (const Strides& s : strides)
      for (uint32_t n = 0; n <= 41; ++n) {
        SCOPED_TRACE(std::string(op.name) + ", " + s.name + ", n = " + std::to_string(n));
        const uint32_t outStride = static_cast<uint32_t>(op.outSize + s.outPad);
        const uint32_t inStride = s.inPad < 0 ? 0 : static_cast<uint32_t>(op.inSize + s.inPad);
        const std::vector<unsigned char> in = inputs(op.inSize, inStride, n);
        const MXMATRIX m = rng.matrix();
        std::vector<unsigned char> out(n * size_t{outStride} + op.outSize + 16, kUntouched);
        std::vector<unsigned char> want = out;
        ASSERT_EQ(op.stream(out.data(), outStride, in.data(), inStride, &m, n), out.data());
        for (uint32_t i = 0; i < n; ++i) op.one(&want[i * size_t{outStride}], &in[i * size_t{inStride}], &m);
        EXPECT_TRUE(sameBytes(out.data(), want.data(), out.size())) << "elements or the bytes between them differ";
      }
}

TEST_P(Stream, InPlaceAndWithTheMatrixAmongTheOutputs) {
  for (const StreamOp& op : kOps)
    for (const uint32_t n : {9u, 17u}) {
    SCOPED_TRACE(std::string(op.name) + ", n = " + std::to_string(n));
    const uint32_t stride = 16;
    const MXMATRIX m = rng.matrix();
    const std::vector<unsigned char> in = inputs(op.inSize, stride, n);
    std::vector<unsigned char> want(n * stride + 64, kUntouched);
    for (uint32_t i = 0; i < n; ++i) op.one(&want[i * stride], &in[i * stride], &m);

    std::vector<unsigned char> shared = in;
    shared.resize(want.size(), kUntouched);
    ASSERT_EQ(op.stream(shared.data(), stride, shared.data(), stride, &m, n), shared.data());
    for (uint32_t i = 0; i < n; ++i)
      EXPECT_TRUE(sameBytes(&shared[i * stride], &want[i * stride], op.outSize)) << "in place, element " << i;

    // The matrix in the bytes of elements 2 to 5 of the output, which the stream overwrites.
    std::vector<unsigned char> out(want.size(), kUntouched);
    std::memcpy(&out[2 * stride], &m, sizeof m);
    ASSERT_EQ(op.stream(out.data(), stride, in.data(), stride, reinterpret_cast<const MXMATRIX*>(&out[2 * stride]), n),
              out.data());
    for (uint32_t i = 0; i < n; ++i)
      EXPECT_TRUE(sameBytes(&out[i * stride], &want[i * stride], op.outSize)) << "matrix among outputs, element " << i;
    }
}

// Output and input as fields of one array of structs (an engine's vertex buffer: a source
// and a transformed position per vertex) share no byte and are computed. Every byte outside
// the output fields stays as it was: a routine that wrote a whole 16-byte lane for a 3-vector,
// or wrote before it had read, would change the neighbouring field.
TEST_P(Stream, InterleavedFieldsOfOneArray) {
  struct Layout {
    const char* name;
    bool outputFirst;
    uint32_t gap, tail;  // bytes between the two fields, and after the second
  };
  const Layout layouts[] = {
      {"input then output", false, 0, 0},
      {"output then input", true, 0, 0},
      {"input, a float, output, two floats", false, 4, 8},
      {"output, a float, input", true, 4, 0},
  };
  for (const StreamOp& op : kOps)
    for (const Layout& l : layouts)
      for (uint32_t n : {1u, 2u, 7u, 8u, 9u, 17u}) {
        SCOPED_TRACE(std::string(op.name) + ", " + l.name + ", n = " + std::to_string(n));
        const size_t inOffset = l.outputFirst ? op.outSize + l.gap : 0;
        const size_t outOffset = l.outputFirst ? 0 : op.inSize + l.gap;
        const uint32_t stride = static_cast<uint32_t>(op.inSize + op.outSize + l.gap + l.tail);
        std::vector<unsigned char> vertices = inputs(stride, stride, n);
        const MXMATRIX m = rng.matrix();
        std::vector<unsigned char> want = vertices;
        for (uint32_t i = 0; i < n; ++i) {
          alignas(16) unsigned char one[32];
          op.one(one, &vertices[i * size_t{stride} + inOffset], &m);
          std::memcpy(&want[i * size_t{stride} + outOffset], one, op.outSize);
        }
        unsigned char* base = vertices.data();
        ASSERT_EQ(op.stream(base + outOffset, stride, base + inOffset, stride, &m, n), base + outOffset);
        EXPECT_TRUE(sameBytes(vertices.data(), want.data(), vertices.size()))
            << "an output differs, or a byte outside the outputs changed";
      }
}

// The blocks of several elements test their range guards at once: an element the routine of
// one element hands to the x87 routine (a w' that cancelled or lies outside 2^-64 to 2^64,
// a huge, infinite or NaN coordinate, sums that overflow) may sit at any place of a block,
// with ordinary elements around it, and every element still comes out as that routine gives
// it, bit for bit; likewise with a matrix whose entries put whole blocks out of the fast range.
TEST_P(Stream, GuardedElementsAnywhereInABlock) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // w' = x + y + 1 with the other columns ordinary: each special point below.
  MXMATRIX m = rng.matrix();
  m.m[0][3] = 1, m.m[1][3] = 1, m.m[2][3] = 0, m.m[3][3] = 1;
  const MXVECTOR3 special[] = {
      {-1, 0, 5},                      // w' exactly 0
      {-1, 1e-8f, 0},                  // w' 1e-8, single precision's sums 0
      {-1 + 0x1p-23f, 1e-8f, 2},       // w' 2^-23 + 1e-8, single precision's sums 2^-23
      {0x1p-70f, -1, 0},               // w' below 2^-64
      {0x1p70f, 0, 0},                 // w' beyond 2^64
      {3e38f, 1, 1},                   // sums past the largest float
      {1, inf, 1},                     // an infinite coordinate
      {1, 1, nan},                     // a NaN coordinate
      {1e-40f, -1e-40f, 1},            // denormal coordinates
      {1e15f, -1e15f, 1e15f},          // large coordinates, w' 1
  };
  // A quotient at the largest float: x' 2^128 - 2^104 over a w' of 2^-60, without cancellation.
  MXMATRIX nearMax;
  MXMatrixScaling(&nearMax, 0x1.fffffep67f, 1, 1);
  nearMax.m[0][3] = 0x1p-60f, nearMax.m[3][3] = 0;
  // x' = x and w' = y + z: a numerator of 0 over a w' of 2 (the routine of one element's fast
  // path, which a block's common test leaves to its full one) and over a w' of 0.75 (the x87
  // routine's); numerators just below and at 2^126 |w'| over a w' of 0x1.1ap-51, whose quotients
  // are finite either way (the AVX2 routine's fast path and the x87 routine's, where 1 / w'
  // times the numerator would be a unit off the quotient).
  MXMATRIX axis = rng.matrix();
  axis.m[0][0] = 1, axis.m[1][0] = 0, axis.m[2][0] = 0, axis.m[3][0] = 0, axis.m[0][1] = axis.m[0][2] = 0.5f;
  axis.m[0][3] = 0, axis.m[1][3] = 1, axis.m[2][3] = 1, axis.m[3][3] = 0;
  const std::pair<const MXMATRIX*, MXVECTOR3> cases[] = {
      {&m, special[0]}, {&m, special[1]}, {&m, special[2]}, {&m, special[3]}, {&m, special[4]},
      {&m, special[5]}, {&m, special[6]}, {&m, special[7]}, {&m, special[8]}, {&m, special[9]},
      {&nearMax, {1, 0, 0}}, {&nearMax, {1.0000001f, 0, 0}}, {&axis, {0, 1, 1}}, {&axis, {0, 0.5f, 0.25f}},
      {&axis, {0x1.19fffep75f, 0x1.1ap-51f, 0}}, {&axis, {0x1.1ap75f, 0x1.1ap-51f, 0}}};
  for (const int mode : {FE_TONEAREST, FE_TOWARDZERO})
  for (const StreamOp& op : kOps)
    for (const auto& [matrix, odd] : cases)
      for (uint32_t at = 0; at < 9; ++at) {
        SCOPED_TRACE(std::string(op.name) + ", (" + std::to_string(odd.x) + ", " + std::to_string(odd.y) + ", " +
                     std::to_string(odd.z) + ") at " + std::to_string(at));
        const uint32_t n = 19, inStride = static_cast<uint32_t>(op.inSize), outStride = static_cast<uint32_t>(op.outSize);
        std::vector<unsigned char> in = inputs(op.inSize, inStride, n);
        for (const uint32_t i : {at, at + 8})  // in the first block and the next
          std::memcpy(&in[i * size_t{inStride}], &odd, sizeof odd);
        std::vector<unsigned char> out(n * size_t{outStride}, kUntouched), want = out;
        std::fesetround(mode);
        const void* returned = op.stream(out.data(), outStride, in.data(), inStride, matrix, n);
        for (uint32_t i = 0; i < n; ++i) op.one(&want[i * size_t{outStride}], &in[i * size_t{inStride}], matrix);
        std::fesetround(FE_TONEAREST);
        ASSERT_EQ(returned, out.data());
        EXPECT_TRUE(sameBytes(out.data(), want.data(), out.size())) << "rounding mode " << mode;
      }
  // Matrices whose entries put whole blocks beyond the bound on the inputs, or have none.
  for (const float entry : {1e30f, 3e38f, inf, nan, 0.0f})
    for (const StreamOp& op : kOps)
      for (int at = 0; at < 16; at += 5) {
        SCOPED_TRACE(std::string(op.name) + ", entry " + std::to_string(at) + " " + std::to_string(entry));
        MXMATRIX big = rng.matrix();
        big.m[at / 4][at % 4] = entry;
        const uint32_t n = 20, inStride = static_cast<uint32_t>(op.inSize), outStride = static_cast<uint32_t>(op.outSize);
        const std::vector<unsigned char> in = inputs(op.inSize, inStride, n);
        std::vector<unsigned char> out(n * size_t{outStride}, kUntouched), want = out;
        ASSERT_EQ(op.stream(out.data(), outStride, in.data(), inStride, &big, n), out.data());
        for (uint32_t i = 0; i < n; ++i) op.one(&want[i * size_t{outStride}], &in[i * size_t{inStride}], &big);
        EXPECT_TRUE(sameBytes(out.data(), want.data(), out.size()));
      }
}

// Where two NaNs meet in one element (a NaN entry of the matrix and a NaN coordinate of the
// other sign, or a NaN coordinate and the NaN that infinity times 0 makes), which one comes
// out follows the order of the operands: a block gives the NaN of the routine of one element,
// bit for bit, wherever the element sits, and with an input stride of 0 too.
TEST_P(Stream, NaNsOfBothSignsAsTheRoutineOfOneElement) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  MXMATRIX identity, plusNaN, minusNaN;
  mxInline::MXMatrixScaling(&identity, 1, 1, 1);
  plusNaN = identity, minusNaN = identity;
  plusNaN.m[0][3] = nan, minusNaN.m[0][3] = -nan;
  const MXVECTOR4 odd[] = {{-nan, 2, 0, 1}, {nan, 2, 0, -1}, {nan, -inf, 0, 1}, {-nan, inf, 0, 1}, {nan, 1, -nan, -nan}};
  for (const StreamOp& op : kOps)
    for (const MXMATRIX* m : {&identity, &plusNaN, &minusNaN})
      for (const MXVECTOR4& v : odd)
        for (uint32_t at = 0; at < 9; ++at) {
          SCOPED_TRACE(std::string(op.name) + ", element " + std::to_string(at) + " (" + std::to_string(v.x) + ", " +
                       std::to_string(v.y) + ", " + std::to_string(v.z) + ", " + std::to_string(v.w) + "), matrix " +
                       std::to_string(m->m[0][3]));
          const uint32_t n = 17, inStride = static_cast<uint32_t>(op.inSize), outStride = static_cast<uint32_t>(op.outSize);
          std::vector<unsigned char> in = inputs(op.inSize, inStride, n);
          std::memcpy(&in[at * size_t{inStride}], &v, op.inSize);
          std::vector<unsigned char> out(n * size_t{outStride}, kUntouched), want = out;
          ASSERT_EQ(op.stream(out.data(), outStride, in.data(), inStride, m, n), out.data());
          for (uint32_t i = 0; i < n; ++i) op.one(&want[i * size_t{outStride}], &in[i * size_t{inStride}], m);
          EXPECT_TRUE(sameBytes(out.data(), want.data(), out.size()));
          // Every element the one input.
          std::vector<unsigned char> same(n * size_t{outStride}, kUntouched), wantSame = same;
          ASSERT_EQ(op.stream(same.data(), outStride, &v, 0, m, n), same.data());
          for (uint32_t i = 0; i < n; ++i) op.one(&wantSame[i * size_t{outStride}], &v, m);
          EXPECT_TRUE(sameBytes(same.data(), wantSame.data(), same.size())) << "an input stride of 0";
        }
}

// Streams that end where the memory does: a block reads and writes only the bytes of its
// elements, so a stream whose last element ends at a page that is not mapped is computed.
TEST_P(Stream, StreamsEndingAtAnUnmappedPage) {
  for (const StreamOp& op : kOps)
    for (const uint32_t pad : {0u, 4u, 12u})
      for (uint32_t n = 1; n <= 17; ++n) {
        SCOPED_TRACE(std::string(op.name) + ", padding " + std::to_string(pad) + ", n = " + std::to_string(n));
        const uint32_t inStride = static_cast<uint32_t>(op.inSize) + pad, outStride = static_cast<uint32_t>(op.outSize) + pad;
        const size_t inBytes = (n - 1) * size_t{inStride} + op.inSize, outBytes = (n - 1) * size_t{outStride} + op.outSize;
        mxtest::GuardPage inGuard, outGuard;
        unsigned char* in = inGuard.last(inBytes);
        unsigned char* out = outGuard.last(outBytes);
        const std::vector<unsigned char> values = inputs(op.inSize, inStride, n);
        std::memcpy(in, values.data(), inBytes);
        const MXMATRIX m = rng.matrix();
        EXPECT_EQ(op.stream(out, outStride, in, inStride, &m, n), out);
        std::vector<unsigned char> want(outBytes + op.outSize);
        for (uint32_t i = 0; i < n; ++i) op.one(&want[i * size_t{outStride}], &in[i * size_t{inStride}], &m);
        for (uint32_t i = 0; i < n; ++i)
          EXPECT_TRUE(sameBytes(out + i * size_t{outStride}, &want[i * size_t{outStride}], op.outSize)) << "element " << i;
      }
}

TEST_P(Stream, OneElementInPlaceWhateverTheStrides) {
  for (const StreamOp& op : kOps) {
    SCOPED_TRACE(op.name);
    const MXMATRIX m = rng.matrix();
    std::vector<unsigned char> shared = inputs(op.outSize, 0, 1);
    std::vector<unsigned char> want = shared;
    op.one(want.data(), shared.data(), &m);
    ASSERT_EQ(op.stream(shared.data(), 0, shared.data(), 36, &m, 1), shared.data());
    EXPECT_TRUE(sameBytes(shared.data(), want.data(), shared.size()));
  }
}

TEST_P(Stream, RefusedArgumentsGiveNullAndWriteNothing) {
  for (const StreamOp& op : kOps) {
    const MXMATRIX m = rng.matrix();
    std::vector<unsigned char> buffer(4096, kUntouched);
    unsigned char* base = buffer.data();
    const uint32_t out = static_cast<uint32_t>(op.outSize), in = static_cast<uint32_t>(op.inSize);
    struct Case {
      const char* name;
      void* out;
      uint32_t outStride;
      const void* in;
      uint32_t inStride;
      const MXMATRIX* m;
      uint32_t n;
    };
    const uintptr_t top = UINTPTR_MAX - 64;
    const Case cases[] = {
        {"null output", nullptr, out, base + 2048, in, &m, 4},
        {"null input", base, out, nullptr, in, &m, 4},
        {"null matrix", base, out, base + 2048, in, nullptr, 4},
        {"output stride not a multiple of 4", base, out + 2, base + 2048, in, &m, 4},
        {"input stride not a multiple of 4", base, out, base + 2048, in + 1, &m, 4},
        {"outputs overlap one another", base, out - 4, base + 2048, in, &m, 4},
        {"output one float past the input", base + 4, 32, base, 32, &m, 4},
        {"input one float past the output", base, 32, base + 4, 32, &m, 4},
        {"same address, other strides", base, 32, base, 48, &m, 4},
        {"one stride, an output over the next element's input", base + 20, 24, base, 24, &m, 4},
        {"one stride, an input over the next element's output", base, 24, base + 20, 24, &m, 4},
        {"one stride, an output over an input elements away", base + 3 * 24, 24, base, 24, &m, 4},
        {"one element each, sharing bytes", base + 4, out, base, in, &m, 1},
        // Different strides whose spans meet: refused without a look at the elements, here
        // interleaved so that no byte is shared.
        {"other strides, the spans meeting", base + in, in + out, base, 2 * (in + out), &m, 4},
        {"one input for all, among the outputs", base, in + out, base + 2 * (in + out) + out, 0, &m, 4},
        {"in place, the stride shorter than an element", base, 12, base, 12, &m, 4},
        {"input runs past the end of memory", base, out, reinterpret_cast<const void*>(top), 64, &m, 4},
        {"output runs past the end of memory", reinterpret_cast<void*>(top), 64, base, in, &m, 4},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(op.name) + ": " + c.name);
      if (std::string(c.name).find("shorter") != std::string::npos && op.outSize <= 12 && op.inSize <= 12) continue;
      EXPECT_EQ(op.stream(c.out, c.outStride, c.in, c.inStride, c.m, c.n), nullptr);
      EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b == kUntouched; }));
    }
    SCOPED_TRACE(op.name);
    EXPECT_EQ(op.stream(base, out, base + 2048, in, &m, 0), base) << "no elements";
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b == kUntouched; }));
  }
}

#if defined(__i386__) || defined(__x86_64__)
INSTANTIATE_TEST_SUITE_P(Sets, Stream, ::testing::Values(Set::X87, Set::SSE, Set::SSE2, Set::AVX2),
                         [](const auto& info) { return setName(info.param); });
// Run under the emulator with a 3DNow processor (mxmath.3DNowSets); skipped elsewhere.
INSTANTIATE_TEST_SUITE_P(ThreeDNowSets, Stream, ::testing::Values(Set::ThreeDNow, Set::ThreeDNowExt),
                         [](const auto& info) { return setName(info.param); });
#else
// Every set of this build: the portable set and NEON on aarch64.
INSTANTIATE_TEST_SUITE_P(Sets, Stream, ::testing::ValuesIn(setsOfThisBuild()),
                         [](const auto& info) { return setName(info.param); });
#endif

}  // namespace
