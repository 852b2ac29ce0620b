// The C++ caller's view of mxmath.h: an operation named and called is the inline form, which
// calls the routine of its slot; everything else about the name is the exported entry.
#undef MXMATH_NO_NAME_MACROS
#include "mxmath.h"

#include <gtest/gtest.h>

#include "EngineFunction.h"

namespace {

int g_calls = 0;
MXMATRIX* countingTranslation(MXMATRIX* out, float x, float, float) {
  ++g_calls;
  out->m[3][0] = x;
  return out;
}

// Puts a routine into the translation slot for one test, and back again afterwards.
class SlotSwap {
 public:
  SlotSwap() : saved_(__atomic_load_n(&table().MXMatrixTranslation, __ATOMIC_RELAXED)) {
    __atomic_store_n(&table().MXMatrixTranslation, &countingTranslation, __ATOMIC_RELAXED);
  }
  ~SlotSwap() { __atomic_store_n(&table().MXMatrixTranslation, saved_, __ATOMIC_RELAXED); }
  SlotSwap(const SlotSwap&) = delete;
  SlotSwap& operator=(const SlotSwap&) = delete;

 private:
  // Callers only read the table; the test stands in for the selector.
  static MXOPTABLE& table() { return const_cast<MXOPTABLE&>(*MXOpTable); }
  decltype(MXOPTABLE::MXMatrixTranslation) saved_;
};

TEST(InlineForms, NamedCallsRunTheSlotsRoutine) {
  MXMATRIX m{};
  ASSERT_EQ(MXMatrixTranslation(&m, 1, 2, 3), &m);  // the first call selects the routines
  SlotSwap swap;
  g_calls = 0;
  EXPECT_EQ(MXMatrixTranslation(&m, 5, 0, 0), &m);
  EXPECT_EQ(::MXMatrixTranslation(&m, 6, 0, 0), &m);
  EXPECT_EQ((MXMatrixTranslation)(&m, 7, 0, 0), &m);  // the exported entry, through the same slot
  EXPECT_EQ(g_calls, 3);
  EXPECT_EQ(m.m[3][0], 7);
}

// A call through a table pointer meets the name macro too, and still calls the slot.
TEST(InlineForms, CallsThroughATablePointerRunTheSlotsRoutine) {
  MXMATRIX m{};
  ASSERT_EQ(MXOpTable->MXMatrixTranslation(&m, 1, 2, 3), &m);
  EXPECT_EQ(m.m[3][1], 2);
  SlotSwap swap;
  g_calls = 0;
  EXPECT_EQ(MXOpTable->MXMatrixTranslation(&m, 8, 0, 0), &m);
  const MXOPTABLE& table = *MXOpTable;
  EXPECT_EQ(table.MXMatrixTranslation(&m, 9, 0, 0), &m);
  EXPECT_EQ(g_calls, 2);
  EXPECT_EQ(m.m[3][0], 9);
}

TEST(InlineForms, AddressIsTheExportedEntry) {
  using Translation = MXMATRIX* (*)(MXMATRIX*, float, float, float);
  const Translation taken = &MXMatrixTranslation;
  const Translation found = reinterpret_cast<Translation>(testsupport::EngineFunction("mxmath", "MXMatrixTranslation"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(taken, found);
  MXMATRIX m{};
  EXPECT_EQ(taken(&m, 1, 2, 3), &m);
  EXPECT_EQ(m.m[3][2], 3);
  EXPECT_EQ(m.m[3][3], 1);
}

TEST(InlineForms, TableLayoutIsOnePointerPerSlotInOrder) {
  EXPECT_EQ(sizeof(MXOPTABLE), 61 * sizeof(void*));
  EXPECT_EQ(offsetof(MXOPTABLE, MXMatrixMultiply), 3 * sizeof(void*));
  EXPECT_EQ(offsetof(MXOPTABLE, MXMatrixRotationYawPitchRoll), 40 * sizeof(void*));
  EXPECT_EQ(offsetof(MXOPTABLE, MXQuaternionExp), 56 * sizeof(void*));
  EXPECT_EQ(offsetof(MXOPTABLE, MXVec3TransformCoordArray), 57 * sizeof(void*));
  EXPECT_EQ(offsetof(MXOPTABLE, MXVec4TransformArray), 60 * sizeof(void*));
}

}  // namespace
