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

// The call through a table pointer where the table's type is known only later: a template
// whose table type is a parameter, a generic lambda. Each calls the slot of the table it is
// given: a table of the caller's own, with one slot replaced, runs that slot's routine while
// the library's table keeps its own.
template <typename Table>
MXMATRIX* translateThrough(const Table* t, MXMATRIX* m, float x) {
  return t->MXMatrixTranslation(m, x, 0, 0);
}

TEST(InlineForms, CallsThroughATableOfADependentTypeRunItsSlot) {
  MXMATRIX m{};
  ASSERT_EQ(translateThrough(MXOpTable, &m, 1), &m);
  EXPECT_EQ(m.m[3][0], 1);
  const auto generic = [](const auto* t, MXMATRIX* out, float x) { return t->MXMatrixTranslation(out, x, 0, 0); };
  ASSERT_EQ(generic(MXOpTable, &m, 2), &m);
  EXPECT_EQ(m.m[3][0], 2);
  MXOPTABLE own = *MXOpTable;
  own.MXMatrixTranslation = &countingTranslation;
  g_calls = 0;
  EXPECT_EQ(translateThrough(&own, &m, 3), &m);
  EXPECT_EQ(generic(&own, &m, 4), &m);
  EXPECT_EQ(own.MXMatrixTranslation(&m, 5, 0, 0), &m);
  EXPECT_EQ(g_calls, 3);
  EXPECT_EQ(MXOpTable->MXMatrixTranslation(&m, 6, 0, 0), &m);
  EXPECT_EQ(g_calls, 3) << "the library's table calls its own slot";
  EXPECT_EQ(m.m[3][0], 6);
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
