// Every operation of every set called from a client whose stack is 4, 8 or 12 bytes off 16:
// the 32-bit platform promises its callers only 4-byte alignment, and code built with other
// compilers or -mpreferred-stack-boundary=2 calls with that. The results must be those of
// an aligned call, bit for bit.
#include <gtest/gtest.h>

#include <cstring>

#include "mxEverySlot.h"
#include "mxTestSupport.h"

using namespace mxtest;

namespace {

#if defined(__i386__)
struct Call {
  const SlotInputs* in;
  SlotResults* out;
};

void callFromHere(void* context) {
  const Call* call = static_cast<const Call*>(context);
  callEverySlot(*call->in, *call->out);
}

// Calls fn(context) with the stack pointer `skew` bytes below a 16-byte boundary at the call.
// Naked: the body is the whole routine, in ELF and PE objects alike.
extern "C" __attribute__((naked)) void mxCallSkewed(void (*)(void*), void*, unsigned) {
  __asm__(
      "pushl %ebp\n\tmovl %esp, %ebp\n\t"
      "movl 8(%ebp), %eax\n\tmovl 12(%ebp), %ecx\n\tmovl 16(%ebp), %edx\n\t"
      "andl $-16, %esp\n\tsubl %edx, %esp\n\tsubl $16, %esp\n\t"
      "movl %ecx, (%esp)\n\tcall *%eax\n\t"
      "movl %ebp, %esp\n\tpopl %ebp\n\tret\n");
}

class SkewedStack : public ::testing::TestWithParam<Set> {
 protected:
  void SetUp() override {
    if (!processorRuns(GetParam())) GTEST_SKIP() << "this processor lacks the set's instructions";
  }
  void TearDown() override { useSet(Set::X87); }
};

TEST_P(SkewedStack, EveryOperationGivesTheAlignedResult) {
  SlotInputs in{};
  MXMATRIX m;
  useSet(Set::X87);
  MXMatrixRotationYawPitchRoll(&in.m[0], 0.3f, 0.5f, -0.2f);
  in.m[0].m[3][0] = 2, in.m[0].m[3][1] = 1, in.m[0].m[0][3] = 0.1f;
  MXMatrixScaling(&m, 2, 3, 0.5f);
  in.m[1] = m;
  MXMatrixRotationYawPitchRoll(&in.m[2], -1, 0.25f, 2);
  const float objects[4][4] = {{0.6f, 0.8f, 0, 0}, {0.1f, -0.3f, 0.2f, 0.9f}, {1, 2, 3, 4}, {-2, 0.5f, 1, 0.3f}};
  std::memcpy(in.v, objects, sizeof objects);
  in.viewport = {10, 20, 640, 480, 0, 1};
  in.s[0] = 0.3f, in.s[1] = 0.6f, in.s[2] = -1.2f;

  static SlotResults aligned, skewed;
  std::memset(&aligned, 0, sizeof aligned);
  useSet(GetParam());
  callEverySlot(in, aligned);
  for (const unsigned skew : {4u, 8u, 12u}) {
    std::memset(&skewed, 0, sizeof skewed);
    Call call = {&in, &skewed};
    mxCallSkewed(&callFromHere, &call, skew);
    for (int slot = 0; slot < kEverySlotCount; ++slot) {
      EXPECT_EQ(std::memcmp(skewed.out[slot], aligned.out[slot], sizeof aligned.out[slot]), 0)
          << "slot " << slot << ", stack " << skew << " bytes off 16";
      EXPECT_EQ(skewed.returned[slot], aligned.returned[slot]) << "slot " << slot;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, SkewedStack,
                         ::testing::Values(Set::X87, Set::SSE, Set::SSE2, Set::AVX2, Set::ThreeDNow, Set::ThreeDNowExt),
                         [](const auto& info) { return setName(info.param); });
#endif

}  // namespace
