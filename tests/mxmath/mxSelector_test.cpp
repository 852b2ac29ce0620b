// The routine selector, its processor and operating-system tests, the debugger messages
// and the first-call routines, driven through a fake platform layer.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "3dnow/mx3DNow.h"
#include "avx2/mxAVX2.h"
#include "mxFakePlatform.h"
#include "mxSSE.h"
#include "mxSelector.h"
#include "mxTestSupport.h"
#include "mxX87.h"

using namespace mxtest;

namespace {

constexpr const char* kDisabled = "MX: (INFO) CPU optimization disabled. Using x87 Instructions\r\n";
constexpr const char* kX87 = "MX: (INFO) Using x87 Instructions\r\n";
constexpr const char* kSSE = "MX: (INFO) Using SSE Instructions\r\n";
constexpr const char* kSSE2 = "MX: (INFO) Using SSE2 Instructions\r\n";
constexpr const char* k3DNow = "MX: (INFO) Using 3DNow Instructions\r\n";
constexpr const char* kAVX2 = "MX: (INFO) Using AVX2 and FMA Instructions\r\n";
constexpr const char* kNEON = "MX: (INFO) Using NEON Instructions\r\n";
constexpr const char* kPortable = "MX: (INFO) Using portable routines\r\n";
constexpr const char* kPortableDisabled = "MX: (INFO) CPU optimization disabled. Using portable routines\r\n";


// Fixture that installs the fake platform around each test, so CPUID leaves, settings, version
// answers and debugger output all come from its FakeState member, and each test starts from the
// load state.
class Selector : public ::testing::Test {
 protected:
  // g_fake points at this fixture's state before the platform is installed, and the table goes
  // back to its load state last. The first math call of a test then runs a fresh selection against
  // an SSE2-capable processor, unless the test changes the fake first.
  void SetUp() override {
    g_fake = &fake;
    fake.sse2Processor();
    mx::setPlatform(&fakePlatform());
    resetToLoadState();
  }
  // The table is reset while the fake platform is still installed; only then are the platform and
  // the global pointer cleared.
  void TearDown() override {
    resetToLoadState();
    mx::setPlatform(nullptr);
    g_fake = nullptr;
  }

  // Runs the selection and names the set in the multiply slot. The selector is called
  // directly, not through a first call, since the set it picks for a fake processor may be
  // one this processor cannot run (3DNow).
  std::string select() {
    // Only the multiply slot is inspected, and its address is matched against each set's own
    // multiply routine. The x87 routine reports the portable set's name, which the x86 cases
    // expect to be "x87" and the ARM cases "portable".
    mx::selectRoutines();
    const void* slot = mx::slotAddress(mx::kSlot_MXMatrixMultiply);
    if (slot == reinterpret_cast<void*>(&mx::x87::MXMatrixMultiply)) return mx::portableSet().name;
#if defined(__aarch64__)
    if (slot == reinterpret_cast<void*>(&mx::neon::MXMatrixMultiply)) return "NEON";
#else
    if (slot == reinterpret_cast<void*>(&mx::sse::MXMatrixMultiply)) return "SSE";
    if (slot == reinterpret_cast<void*>(&mx::sse2::MXMatrixMultiply)) return "SSE2";
    if (slot == reinterpret_cast<void*>(&mx::amd3DNow::MXMatrixMultiply)) return "3DNow";
    if (slot == reinterpret_cast<void*>(&mx::avx2::MXMatrixMultiply)) return "AVX2";
#endif
    // Any address not matched above is reported as "other", which no case expects.
    return "other";
  }

  FakeState fake;
};

#if defined(__i386__) || defined(__x86_64__)
// Only the value 1 disables. DisableMXCPUOpt, when present, decides alone, and DisableCPUOpt
// counts only when it is absent: 1 then 0 gives SSE2, 0 then 1 gives x87, and 2 counts as not
// disabled.
TEST_F(Selector, SettingsDecideWhetherOptimisationIsDisabled) {
  struct Case {
    const char* name;
    std::optional<uint32_t> cpuOpt, mxCpuOpt;  // nullopt: absent (or not a DWORD)
    bool disabled;
  };
  const Case cases[] = {
      {"both absent", {}, {}, false},
      {"DisableCPUOpt 1", 1, {}, true},
      {"DisableMXCPUOpt 1", {}, 1, true},
      {"DisableMXCPUOpt 0 overrides 1", 1, 0, false},
      {"DisableMXCPUOpt a string counts as absent", 1, {}, true},
      {"DisableCPUOpt 2", 2, {}, false},
      {"DisableMXCPUOpt 1 over 0", 0, 1, true},
      {"DisableMXCPUOpt 2 over 1", 1, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case resets the table and clears lines and settings, so the selection runs again and
    // exactly one line is checked per case.
    resetToLoadState();
    fake.lines.clear();
    fake.settings.clear();
    if (c.cpuOpt) fake.settings["DisableCPUOpt"] = *c.cpuOpt;
    if (c.mxCpuOpt) fake.settings["DisableMXCPUOpt"] = *c.mxCpuOpt;
    EXPECT_EQ(select(), c.disabled ? "x87" : "SSE2");
    ASSERT_EQ(fake.lines.size(), 1u);
    EXPECT_EQ(fake.lines[0], c.disabled ? kDisabled : kSSE2);
  }
}

// On the NT platform each version shown passes. On the 9x platform, 4.10 with build at least 1373,
// 4.90 and major 5 pass, while 4.0 and major 3 fail. Other platform ids and a failed query fall
// back to x87 with the plain x87 line, not the disabled one.
TEST_F(Selector, OperatingSystemVersionGatesSSE) {
  struct Case {
    const char* name;
    bool versionOk;
    mx::OSVersion version;
    const char* set;
    const char* line;
  };
  // The build is compared by its low 16 bits only. 0x040A0000 | 1998 has low half 1998, at or
  // above 1373, so SSE2; 0x00050000 | 100 is 327780 as a whole, but its low half is 100, so x87.
  const Case cases[] = {
      {"NT", true, {5, 1, 2600, mx::kPlatformNT}, "SSE2", kSSE2},
      {"95 (4.0)", true, {4, 0, 950, mx::kPlatformWindows}, "x87", kX87},
      {"98 build 1373", true, {4, 10, 1373, mx::kPlatformWindows}, "SSE2", kSSE2},
      {"98 build 1372", true, {4, 10, 1372, mx::kPlatformWindows}, "x87", kX87},
      {"98, build in the low 16 bits", true, {4, 10, 0x040A0000u | 1998, mx::kPlatformWindows}, "SSE2", kSSE2},
      {"98, high bits do not count", true, {4, 10, 0x00050000u | 100, mx::kPlatformWindows}, "x87", kX87},
      {"Me (4.90)", true, {4, 90, 3000, mx::kPlatformWindows}, "SSE2", kSSE2},
      {"major 5 on the 9x platform", true, {5, 0, 0, mx::kPlatformWindows}, "SSE2", kSSE2},
      {"major 3", true, {3, 95, 5000, mx::kPlatformWindows}, "x87", kX87},
      {"unknown platform id", true, {5, 0, 0, 3}, "x87", kX87},
      {"platform id 0", true, {5, 0, 0, 0}, "x87", kX87},
      {"version query fails", false, {}, "x87", kX87},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetToLoadState();
    fake.lines.clear();
    fake.versionOk = c.versionOk;
    fake.version = c.version;
    EXPECT_EQ(select(), c.set);
    ASSERT_EQ(fake.lines.size(), 1u);
    EXPECT_EQ(fake.lines[0], c.line);
  }
}

// On NT, SSE comes from the system's query and SSE2 from CPUID; the SSE bit alone is not enough
// there. On the 98 family both come from CPUID and the system queries are ignored. Without CPUID,
// or with a highest standard leaf of 0, x87 is kept.
TEST_F(Selector, ProcessorAnswersChooseTheSet) {
  struct Case {
    const char* name;
    uint32_t platformId;
    bool querySSE, query3DNow, hasCpuid;
    uint32_t maxLeaf, edx1, maxExt, edxExt;
    const char* set;
    const char* line;
  };
  // Bits of the EDX word of leaf 1 (25 SSE, 26 SSE2, 23 MMX) and of leaf 0x80000001 (31 3DNow).
  const uint32_t sse = 1u << 25, sse2 = 1u << 26, mmx = 1u << 23, now = 1u << 31;
  // 3DNow ranks above SSE2. In the 98 3DNow case leaf 1 lacks MMX, so the line names 3DNow but the
  // x87 set stays. A highest extended leaf of 0x80000000 keeps leaf 0x80000001 unread, so the
  // result is SSE2.
  const Case cases[] = {
      {"NT: SSE2 from CPUID", mx::kPlatformNT, true, false, true, 1, sse | sse2, 0, 0, "SSE2", kSSE2},
      {"NT: SSE from the system query", mx::kPlatformNT, true, false, true, 1, 0, 0, 0, "SSE", kSSE},
      {"NT: SSE2 needs no system answer", mx::kPlatformNT, false, false, true, 1, sse | sse2, 0, 0, "SSE2", kSSE2},
      {"NT: no SSE2 bit, no SSE", mx::kPlatformNT, false, false, true, 1, sse, 0, 0, "x87", kX87},
      {"NT: highest leaf 0", mx::kPlatformNT, false, false, true, 0, sse | sse2, 0, 0, "x87", kX87},
      {"NT: no CPUID", mx::kPlatformNT, false, false, false, 1, sse | sse2, 0, 0, "x87", kX87},
      {"NT: 3DNow before SSE2", mx::kPlatformNT, true, true, true, 1, mmx | sse | sse2, 0x80000001u, now, "3DNow", k3DNow},
      {"98: SSE from CPUID", mx::kPlatformWindows, false, false, true, 1, sse, 0, 0, "SSE", kSSE},
      {"98: SSE2 from CPUID", mx::kPlatformWindows, false, false, true, 1, sse | sse2, 0, 0, "SSE2", kSSE2},
      {"98: 3DNow from extended CPUID", mx::kPlatformWindows, false, false, true, 1, sse2, 0x80000001u, now, "x87", k3DNow},
      {"98: extended leaves too few", mx::kPlatformWindows, false, false, true, 1, sse2, 0x80000000u, now, "SSE2", kSSE2},
      {"98: no CPUID", mx::kPlatformWindows, true, true, false, 1, sse | sse2, 0x80000001u, now, "x87", kX87},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetToLoadState();
    fake.lines.clear();
    // Versions that pass the gate: NT 5.1, and 98 at 4.10 build 2222, above 1373.
    fake.version = c.platformId == mx::kPlatformNT ? mx::OSVersion{5, 1, 2600, mx::kPlatformNT}
                                                   : mx::OSVersion{4, 10, 2222, mx::kPlatformWindows};
    fake.sse = c.querySSE;
    fake.amd3DNow = c.query3DNow;
    fake.hasCpuid = c.hasCpuid;
    // Leaf 0 gives the highest standard leaf in EAX, and leaf 0x80000000 the highest extended
    // leaf; the feature words sit in EDX.
    fake.leaves = {{0, {c.maxLeaf, 0, 0, 0}}, {1, {0, 0, 0, c.edx1}}, {0x80000000u, {c.maxExt, 0, 0, 0}},
                   {0x80000001u, {0, 0, 0, c.edxExt}}};
    EXPECT_EQ(select(), c.set);
    ASSERT_EQ(fake.lines.size(), 1u);
    EXPECT_EQ(fake.lines[0], c.line);
  }
}

// gather3DNowBits reads MMX from leaf 1 and the three AMD bits from leaf 0x80000001, each only
// when its leaf is within the reported range. A highest standard leaf of 0 clears even MMX. The
// 3DNowExt routines go in only with all four bits set, plain 3DNow with MMX and 3DNow, and x87
// otherwise.
TEST_F(Selector, ThreeDNowGathering) {
  struct Case {
    const char* name;
    uint32_t maxLeaf, edx1, maxExt, edxExt;
    mx::ProcessorBits3DNow bits;
    const char* installed;  // the set in the inverse's slot after a selection where the system reports 3DNow
  };
  // EDX bits: 23 MMX in leaf 1; 31 3DNow, 30 extended 3DNow and 22 extended MMX in leaf
  // 0x80000001.
  const uint32_t mmx = 1u << 23, now = 1u << 31, nowExt = 1u << 30, mmxExt = 1u << 22;
  const Case cases[] = {
      {"everything", 1, mmx, 0x80000001u, now | nowExt | mmxExt, {true, true, true, true},
       "3DNowExt"},
      {"3DNow without extensions", 1, mmx, 0x80000001u, now, {true, true, false, false}, "3DNow"},
      {"extended 3DNow without extended MMX", 1, mmx, 0x80000001u, now | nowExt, {true, true, true, false},
       "3DNow"},
      {"no MMX", 1, 0, 0x80000001u, now | nowExt | mmxExt, {false, true, true, true}, "x87"},
      {"no 3DNow bit", 1, mmx, 0x80000001u, nowExt | mmxExt, {true, false, true, true}, "x87"},
      {"highest extended leaf 0x80000000", 1, mmx, 0x80000000u, now, {true, false, false, false},
       "x87"},
      {"highest standard leaf 0", 0, mmx, 0x80000001u, now, {false, false, false, false}, "x87"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.leaves = {{0, {c.maxLeaf, 0, 0, 0}}, {1, {0, 0, 0, c.edx1}}, {0x80000000u, {c.maxExt, 0, 0, 0}},
                   {0x80000001u, {0, 0, 0, c.edxExt}}};
    const mx::ProcessorBits3DNow bits = mx::gather3DNowBits();
    EXPECT_EQ(bits.mmx, c.bits.mmx);
    EXPECT_EQ(bits.amd3DNow, c.bits.amd3DNow);
    EXPECT_EQ(bits.amd3DNowExt, c.bits.amd3DNowExt);
    EXPECT_EQ(bits.mmxExt, c.bits.mmxExt);
    // The extension set replaces five routines of the 3DNow set, the inverse among them.
    resetToLoadState();
    // With the system query answering yes, the set installed depends only on the leaves set for
    // this case.
    fake.amd3DNow = true;
    mx::selectRoutines();
    const void* inverse = mx::slotAddress(mx::kSlot_MXMatrixInverse);
    const std::string installed = inverse == reinterpret_cast<void*>(&mx::amd3DNow::MXMatrixInverse)      ? "3DNow"
                                  : inverse == reinterpret_cast<void*>(&mx::amd3DNowExt::MXMatrixInverse) ? "3DNowExt"
                                  : inverse == reinterpret_cast<void*>(&mx::x87::MXMatrixInverse)         ? "x87"
                                                                                                          : "other";
    EXPECT_EQ(installed, c.installed);
  }
  // Without CPUID no leaf is read, and every bit comes back false.
  fake.hasCpuid = false;
  const mx::ProcessorBits3DNow none = mx::gather3DNowBits();
  EXPECT_FALSE(none.mmx || none.amd3DNow || none.amd3DNowExt || none.mmxExt);
}

// The system and leaf 0x80000001 report 3DNow, but leaf 1 has SSE and SSE2 without MMX. The line
// still names 3DNow, yet the x87 set stays, and every slot holds a real routine rather than a
// first-call one.
TEST_F(Selector, ThreeDNowWithoutMMXLeavesTheX87SetAfterTheMessage) {
  fake.amd3DNow = true;
  fake.leaves[1] = {0, 0, 0, (1u << 25) | (1u << 26)};
  fake.leaves[0x80000000u] = {0x80000001u, 0, 0, 0};
  fake.leaves[0x80000001u] = {0, 0, 0, 1u << 31};
  EXPECT_EQ(select(), "x87");
  ASSERT_EQ(fake.lines.size(), 1u);
  EXPECT_EQ(fake.lines[0], k3DNow);
  for (int slot = 0; slot < mx::kSlotCount; ++slot) EXPECT_FALSE(mx::holdsFirstCall(slot)) << slot;
}

#endif

// Whichever operation runs first, even one given null pointers, must run the selection, write
// kFakeSelectionLine once and replace every first-call slot. Calling all of them again must add no
// second line.
TEST_F(Selector, OneSelectionAndOneMessageWhicheverOperationComesFirst) {
  const std::vector<std::pair<const char*, std::function<void()>>> firsts = {
      {"MXVec2Transform", [] { MXVECTOR4 o; MXVECTOR2 v{}; MXMATRIX m{}; MXVec2Transform(&o, &v, &m); }},
      {"MXMatrixDeterminant", [] { MXMATRIX m{}; MXMatrixDeterminant(&m); }},
      {"MXQuaternionToAxisAngle", [] { MXQUATERNION q{0, 0, 0, 1}; MXQuaternionToAxisAngle(&q, nullptr, nullptr); }},
      {"MXMatrixRotationYawPitchRoll", [] { MXMATRIX m; MXMatrixRotationYawPitchRoll(&m, 1, 2, 3); }},
      {"MXQuaternionSquadSetup", [] {
         MXQUATERNION q{0, 0, 0, 1}, a, b, c;
         MXQuaternionSquadSetup(&a, &b, &c, &q, &q, &q, &q);
       }},
      {"MXQuaternionExp", [] { MXQUATERNION q{}, o; MXQuaternionExp(&o, &q); }},
      {"null arguments", [] { MXVec3Normalize(nullptr, nullptr); }},
  };
  for (const auto& [name, call] : firsts) {
    SCOPED_TRACE(name);
    resetToLoadState();
    fake.lines.clear();
    call();
    ASSERT_EQ(fake.lines.size(), 1u);
    EXPECT_EQ(fake.lines[0], kFakeSelectionLine);
    for (int slot = 0; slot < mx::kSlotCount; ++slot) ASSERT_FALSE(mx::holdsFirstCall(slot)) << slot;
    // Every operation is run again, after the first one, to show that none of them starts a second
    // selection.
    for (const auto& [other, again] : firsts) again();
    EXPECT_EQ(fake.lines.size(), 1u);
  }
}

#if defined(__i386__) || defined(__x86_64__)
// SSE replaces x87 in 37 slots and SSE2 in 38. Slot 44 is SSE only, and 30 and 31 are SSE2 only.
// Where both fill a slot, the sharedSlots hold one routine common to both, and the rest hold
// distinct ones.
TEST_F(Selector, SetsFillTheirSlotsAndLeaveTheOthersX87) {
  const std::set<int> sseSlots = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 13, 16, 17, 18, 19,
                                  20, 21, 22, 24, 25, 27, 28, 44, 47, 48, 49, 50, 51, 52, 53, 54,
                                  57, 58, 59, 60};
  const std::set<int> sse2Slots = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 13, 16, 17, 18, 19,
                                   20, 21, 22, 24, 25, 27, 28, 30, 31, 47, 48, 49, 50, 51, 52, 53, 54,
                                   57, 58, 59, 60};
  const std::set<int> sharedSlots = {0, 5, 8, 9, 17, 19, 20, 22, 47, 48, 49, 50, 51, 52, 53, 54};
  // The original 33 and 34 slots, and each set's own four stream forms.
  ASSERT_EQ(sseSlots.size(), 37u);
  ASSERT_EQ(sse2Slots.size(), 38u);
  std::array<void*, mx::kSlotCount> x87, sse, sse2;
  // useSet installs a set directly, without selection, so each set's addresses can be captured and
  // compared slot by slot.
  useSet(Set::X87);
  for (int s = 0; s < mx::kSlotCount; ++s) x87[s] = mx::slotAddress(s);
  useSet(Set::SSE);
  for (int s = 0; s < mx::kSlotCount; ++s) sse[s] = mx::slotAddress(s);
  useSet(Set::SSE2);
  for (int s = 0; s < mx::kSlotCount; ++s) sse2[s] = mx::slotAddress(s);
  for (int s = 0; s < mx::kSlotCount; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(sse[s] != x87[s], sseSlots.count(s) == 1);
    EXPECT_EQ(sse2[s] != x87[s], sse2Slots.count(s) == 1);
    if (sse2Slots.count(s) && sseSlots.count(s)) {
      EXPECT_EQ(sse2[s] == sse[s], sharedSlots.count(s) == 1);
    }
  }
}
#elif defined(__aarch64__)
// The NEON set has a routine of its own in every slot.
TEST_F(Selector, NEONFillsEverySlot) {
  // On this platform the x87 set is the portable set, so its addresses are the baseline.
  std::array<void*, mx::kSlotCount> portable;
  useSet(Set::X87);
  for (int s = 0; s < mx::kSlotCount; ++s) portable[s] = mx::slotAddress(s);
  useSet(Set::NEON);
  for (int s = 0; s < mx::kSlotCount; ++s) EXPECT_NE(mx::slotAddress(s), portable[s]) << "slot " << s;
}

// The system's feature bits choose the set; the settings keep it out, as they keep the x86
// sets out.
TEST_F(Selector, NEONFromTheSystemsFeatureBitsAndItsSetting) {
  // NEON needs both hwcaps bits, 1 (FP) and 2 (ASIMD); no bits reported means portable. Any
  // nonzero DisableMXNEON keeps NEON out with the ordinary portable line. DisableMXCPUOpt uses the
  // disabled wording and overrides DisableCPUOpt, as on x86.
  struct Case {
    const char* name;
    std::optional<uint64_t> hwcaps;
    std::map<std::string, uint32_t> settings;
    const char* set;
    const char* line;
  };
  const Case cases[] = {
      {"FP and ASIMD", 3, {}, "NEON", kNEON},
      {"every bit", ~uint64_t{0}, {}, "NEON", kNEON},
      {"FP alone", 1, {}, "portable", kPortable},
      {"ASIMD alone", 2, {}, "portable", kPortable},
      {"no bits reported", {}, {}, "portable", kPortable},
      {"DisableMXNEON 1", 3, {{"DisableMXNEON", 1}}, "portable", kPortable},
      {"DisableMXNEON 4294967295", 3, {{"DisableMXNEON", 0xFFFFFFFFu}}, "portable", kPortable},
      {"DisableMXNEON 0", 3, {{"DisableMXNEON", 0}}, "NEON", kNEON},
      {"DisableMXCPUOpt 1", 3, {{"DisableMXCPUOpt", 1}}, "portable", kPortableDisabled},
      {"DisableCPUOpt 1, DisableMXCPUOpt 0", 3, {{"DisableCPUOpt", 1}, {"DisableMXCPUOpt", 0}}, "NEON", kNEON},
      {"the x86 sets' cap means nothing here", 3, {{"DisableMXAVX2", 1}}, "NEON", kNEON},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetToLoadState();
    fake.lines.clear();
    fake.hwcaps = c.hwcaps;
    fake.settings = c.settings;
    EXPECT_EQ(select(), c.set);
    ASSERT_EQ(fake.lines.size(), 1u);
    EXPECT_EQ(fake.lines[0], c.line);
  }
}
#endif

// ---- first-call routines ----

// A host's sink that does math while the selection hands it the message: its calls run on
// the selecting thread, between the x87 set and the set installed over it, and must neither
// wait for that selection nor start another.
TEST_F(Selector, CallsFromTheSelectionsOwnMessageUseTheX87Set) {
  // Seen holds what the hook observes mid-selection, so the checks can run after the triggering
  // call returns.
  struct Seen {
    void* multiplySlot = nullptr;
    MXMATRIX product{};
    MXVECTOR3 normal{};
    size_t linesBefore = 0;
  } seen;
  // The hook runs after the selection line has been recorded (linesBefore ends at 1), while the
  // x87 set is installed. Its math calls must go straight to x87 routines, not into another first
  // call.
  fake.onLine = [&](const std::string&) {
    seen.multiplySlot = mx::slotAddress(mx::kSlot_MXMatrixMultiply);
    MXMATRIX t, s;
    MXMatrixTranslation(&t, 1, 2, 3);
    MXMatrixScaling(&s, 2, 2, 2);
    MXMatrixMultiply(&seen.product, &t, &s);
    const MXVECTOR3 v{3, 4, 0};
    MXVec3Normalize(&seen.normal, &v);
    seen.linesBefore = fake.lines.size();
  };
  // MXMatrixTranslation is the first call and triggers the selection; the hook is cleared before
  // anything else can write a line.
  MXMATRIX m;
  MXMatrixTranslation(&m, 4, 5, 6);
  fake.onLine = nullptr;
  EXPECT_EQ(m.m[3][1], 5.0f);
  EXPECT_EQ(seen.multiplySlot, reinterpret_cast<void*>(&mx::x87::MXMatrixMultiply));
  // Translation (1,2,3) times uniform scale 2 puts (2,4,6) in row 3. (3,4,0) has length 5, so its
  // x normalises to 0.6.
  EXPECT_EQ(seen.product.m[3][0], 2.0f);
  EXPECT_EQ(seen.product.m[3][2], 6.0f);
  EXPECT_FLOAT_EQ(seen.normal.x, 0.6f);
  EXPECT_EQ(seen.linesBefore, 1u);
  // One line in all shows the hook's calls started no second selection; the set chosen is still
  // installed afterwards.
  EXPECT_EQ(fake.lines, std::vector<std::string>{kFakeSelectionLine});
  EXPECT_EQ(installedSet(), kFakeSelectedSet);
}

// ---- debugger messages ----

TEST_F(Selector, DebugThresholdFiltersByLevel) {
  // A level passes when, as unsigned, it is at most the profile value read as uint32; an absent
  // value acts as 0. -5 reads as 0xFFFFFFFB, so 0x7FFFFFFF and 0xFFFFFFF0 both pass. The value is
  // read once and then kept.
  struct Case {
    const char* name;
    std::optional<int32_t> profile;
    std::vector<uint32_t> passing, blocked;
  };
  const Case cases[] = {
      {"absent", {}, {0}, {1, 3}},
      {"0", 0, {0}, {1, 3}},
      {"3", 3, {0, 1, 3}, {4, 100}},
      {"negative", -5, {0, 3, 0x7FFFFFFF, 0xFFFFFFF0u}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Storing kThresholdUnread makes the next message read the profile again; the read count is
    // reset so it covers this case only.
    mx::g_debugThreshold.store(mx::kThresholdUnread);
    fake.profileDebug = c.profile;
    fake.profileReads = 0;
    for (uint32_t level : c.passing) {
      fake.lines.clear();
      mx::debugMessage(level, "level %u", level);
      EXPECT_EQ(fake.lines.size(), 1u) << level;
    }
    for (uint32_t level : c.blocked) {
      fake.lines.clear();
      mx::debugMessage(level, "level %u", level);
      EXPECT_TRUE(fake.lines.empty()) << level;
    }
    EXPECT_EQ(fake.profileReads, 1) << "read once";
  }
}

// A value of -1 is not kept, so each message reads the profile again. Once 0 is read it is kept:
// two more messages add one read, and level 5, above 0, adds no line.
TEST_F(Selector, ProfileValueMinusOneIsReadAgainAtEveryMessage) {
  fake.profileDebug = -1;
  for (int i = 0; i < 3; ++i) mx::debugMessage(5, "x");
  EXPECT_EQ(fake.profileReads, 3);
  EXPECT_EQ(fake.lines.size(), 3u);  // all bits set lets everything through
  fake.profileDebug = 0;
  mx::debugMessage(5, "x");
  mx::debugMessage(5, "x");
  EXPECT_EQ(fake.profileReads, 4);
  EXPECT_EQ(fake.lines.size(), 3u);
}

// A line is "MX: " plus the formatted text plus CRLF, cut to 255 characters. With 300 'a's, 4 +
// 251 fill all 255 and the CRLF is lost.
TEST_F(Selector, MessagesAreFormattedAndCut) {
  fake.profileDebug = 0;
  mx::debugMessage(0, "value %d and %s", 42, "text");
  ASSERT_EQ(fake.lines.size(), 1u);
  EXPECT_EQ(fake.lines[0], "MX: value 42 and text\r\n");
  const std::string longText(300, 'a');
  mx::debugMessage(0, "%s", longText.c_str());
  ASSERT_EQ(fake.lines.size(), 2u);
  EXPECT_EQ(fake.lines[1].size(), 255u);
  EXPECT_EQ(fake.lines[1], "MX: " + std::string(251, 'a'));
  const std::string fits(249, 'b');  // 4 + 249 + 2 = 255
  mx::debugMessage(0, "%s", fits.c_str());
  EXPECT_EQ(fake.lines[2], "MX: " + fits + "\r\n");
}

#if defined(__i386__) || defined(__x86_64__)
// Under SSE2, a misaligned matrix argument logs a level 3 warning on every call, yet gives the
// same result as an aligned one. With no profile value the threshold is 0 and nothing is logged.
TEST_F(Selector, AlignmentWarningsAtLevelThreeNeverChangeTheResult) {
  useSet(Set::SSE2);
  // out starts at 2*sizeof(MXMATRIX)+16 and ends exactly at the buffer's end; misaligned ends at
  // 2*sizeof+4, before out starts.
  alignas(16) unsigned char buffer[3 * sizeof(MXMATRIX) + 16];
  auto* aligned = reinterpret_cast<MXMATRIX*>(buffer);
  auto* misaligned = reinterpret_cast<MXMATRIX*>(buffer + sizeof(MXMATRIX) + 4);
  auto* out = reinterpret_cast<MXMATRIX*>(buffer + 2 * sizeof(MXMATRIX) + 16);
  // The input matrix is built by the x87 routine directly, not through the slot table.
  mx::x87::MXMatrixRotationYawPitchRoll(aligned, 0.1f, 0.2f, 0.3f);
  std::memcpy(static_cast<void*>(misaligned), aligned, sizeof(MXMATRIX));
  const MXVECTOR2 v2{1, 2};
  const MXVECTOR3 v3{1, 2, 3};
  const MXVECTOR4 v4{1, 2, 3, 4};
  MXVECTOR2 o2;
  MXVECTOR3 o3, o3a;
  MXVECTOR4 o4, o4a;

  struct Case {
    const char* text;
    std::function<void(const MXMATRIX*)> call;
  };
  const std::vector<Case> cases = {
      {"Matrix should be 16-byte aligned for optimized MXVec2Transform", [&](const MXMATRIX* m) { MXVec2Transform(&o4, &v2, m); }},
      {"Matrix should be 16-byte aligned for optimized MXVec2TransformNormal", [&](const MXMATRIX* m) { MXVec2TransformNormal(&o2, &v2, m); }},
      {"Matrix should be 16-byte aligned for optimized MXVec3Transform", [&](const MXMATRIX* m) { MXVec3Transform(&o4, &v3, m); }},
      {"Matrix should be 16-byte aligned for optimized MXVec3TransformNormal", [&](const MXMATRIX* m) { MXVec3TransformNormal(&o3, &v3, m); }},
      {"Matrix should be 16-byte aligned for optimized MXVec4Transform", [&](const MXMATRIX* m) { MXVec4Transform(&o4, &v4, m); }},
      {"Matrices should be 16-byte aligned for optimized MXMatrixMultiply", [&](const MXMATRIX* m) { MXMatrixMultiply(out, m, aligned); }},
      {"Matrices should be 16-byte aligned for optimized MXMatrixMultiplyTranspose", [&](const MXMATRIX* m) { MXMatrixMultiplyTranspose(out, aligned, m); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each call runs once with profile 3, which lets level 3 through, and once with no value,
    // where level 3 is blocked.
    for (std::optional<int32_t> profile : {std::optional<int32_t>(3), std::optional<int32_t>()}) {
      mx::g_debugThreshold.store(mx::kThresholdUnread);
      fake.profileDebug = profile;
      fake.lines.clear();
      c.call(aligned);
      EXPECT_TRUE(fake.lines.empty());
      c.call(misaligned);
      c.call(misaligned);
      if (profile) {
        ASSERT_EQ(fake.lines.size(), 2u) << "every misaligned call";
        EXPECT_EQ(fake.lines[0], std::string("MX: ") + c.text + "\r\n");
      } else {
        EXPECT_TRUE(fake.lines.empty()) << "level 3 is above the default threshold";
      }
    }
  }
  // Same results either way, and no warning for the point transform.
  mx::g_debugThreshold.store(3);
  // With the threshold stored as 3 directly, any warning in these calls would be recorded.
  fake.lines.clear();
  // Transforming a point gives no warning even with the misaligned matrix.
  MXVec3TransformCoord(&o3, &v3, aligned);
  MXVec3TransformCoord(&o3a, &v3, misaligned);
  EXPECT_TRUE(fake.lines.empty());
  EXPECT_EQ(std::memcmp(&o3, &o3a, sizeof o3), 0);
  MXVec4Transform(&o4, &v4, aligned);
  MXVec4Transform(&o4a, &v4, misaligned);
  EXPECT_EQ(std::memcmp(&o4, &o4a, sizeof o4), 0);
  MXMATRIX p1, p2;
  MXMatrixMultiply(&p1, aligned, aligned);
  MXMatrixMultiply(&p2, misaligned, misaligned);
  EXPECT_EQ(std::memcmp(&p1, &p2, sizeof p1), 0);
  // An unaligned output alone is enough for the multiply warning.
  fake.lines.clear();
  // Aligned inputs, misaligned output.
  MXMatrixMultiply(misaligned, aligned, aligned);
  EXPECT_EQ(fake.lines.size(), 1u);
}

// AVX2 needs leaf 7 in range, plus AVX (ECX bit 28), FMA (12) and OSXSAVE (27) in leaf 1 and AVX2
// (EBX bit 5) in leaf 7. XGETBV must also show SSE and YMM state saved: 7 sets bits 0 to 2, 3
// lacks YMM (bit 2), 5 lacks SSE (bit 1). AVX2 ranks above 3DNow. A DisableMXAVX2 of 1 or 2 drops
// to the next choice, and 0 caps nothing.
TEST_F(Selector, AVX2NeedsItsInstructionsTheSavedStateAndNoCap) {
  struct Case {
    const char* name;
    uint32_t maxLeaf, ecx1, ebx7;
    std::optional<uint64_t> savedStates;  // nullopt: XGETBV not enabled
    std::optional<uint32_t> cap;          // DisableMXAVX2
    bool amd3DNow;
    const char* set;
    const char* line;
  };
  const uint32_t avx = 1u << 28, fma = 1u << 12, osxsave = 1u << 27, avx2 = 1u << 5;
  const uint32_t all = avx | fma | osxsave;
  const Case cases[] = {
      {"everything", 7, all, avx2, 7, {}, false, "AVX2", kAVX2},
      {"above 3DNow", 7, all, avx2, 7, {}, true, "AVX2", kAVX2},
      {"capped: SSE2", 7, all, avx2, 7, 1, false, "SSE2", kSSE2},
      {"capped: 3DNow before SSE2 again", 7, all, avx2, 7, 2, true, "3DNow", k3DNow},
      {"cap 0 caps nothing", 7, all, avx2, 7, 0, false, "AVX2", kAVX2},
      {"YMM state not saved", 7, all, avx2, 3, {}, false, "SSE2", kSSE2},
      {"SSE state not saved", 7, all, avx2, 5, {}, false, "SSE2", kSSE2},
      {"XGETBV not enabled", 7, all, avx2, {}, {}, false, "SSE2", kSSE2},
      {"no FMA", 7, avx | osxsave, avx2, 7, {}, false, "SSE2", kSSE2},
      {"no AVX", 7, fma | osxsave, avx2, 7, {}, false, "SSE2", kSSE2},
      {"no AVX2", 7, all, 0, 7, {}, false, "SSE2", kSSE2},
      {"no leaf 7", 6, all, avx2, 7, {}, false, "SSE2", kSSE2},
  };
  const uint32_t mmx = 1u << 23, sse = 1u << 25, sse2 = 1u << 26;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetToLoadState();
    fake.lines.clear();
    fake.settings.clear();
    if (c.cap) fake.settings["DisableMXAVX2"] = *c.cap;
    fake.amd3DNow = c.amd3DNow;
    fake.savedStates = c.savedStates;
    // Leaf 1 always reports MMX, SSE and SSE2. Without AVX2 the choice is then SSE2, or 3DNow when
    // the system and leaf 0x80000001 report it.
    fake.leaves = {{0, {c.maxLeaf, 0, 0, 0}}, {1, {0, 0, c.ecx1, mmx | sse | sse2}}, {7, {0, c.ebx7, 0, 0}},
                   {0x80000000u, {0x80000001u, 0, 0, 0}}, {0x80000001u, {0, 0, 0, c.amd3DNow ? 1u << 31 : 0}}};
    EXPECT_EQ(select(), c.set);
    ASSERT_EQ(fake.lines.size(), 1u);
    EXPECT_EQ(fake.lines[0], c.line);
  }
}

// Whatever keeps the SSE2 set out keeps the AVX2 set out: the settings, an unknown or failing
// version query, a system of the 98 family too old to save the SSE state.
TEST_F(Selector, AVX2IsKeptOutByWhatKeepsSSE2Out) {
  // The processor is fit for AVX2 in each case, so the version gate and the settings alone decide.
  struct Case {
    const char* name;
    bool versionOk;
    mx::OSVersion version;
    std::optional<uint32_t> disable;  // DisableMXCPUOpt
    const char* set;
    const char* line;
  };
  const Case cases[] = {
      {"NT", true, {10, 0, 19045, mx::kPlatformNT}, {}, "AVX2", kAVX2},
      {"disabled", true, {10, 0, 19045, mx::kPlatformNT}, 1, "x87", kDisabled},
      {"version query fails", false, {}, {}, "x87", kX87},
      {"unknown platform", true, {10, 0, 0, 3}, {}, "x87", kX87},
      {"95 (4.0)", true, {4, 0, 950, mx::kPlatformWindows}, {}, "x87", kX87},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetToLoadState();
    fake.lines.clear();
    fake.settings.clear();
    if (c.disable) fake.settings["DisableMXCPUOpt"] = *c.disable;
    fake.versionOk = c.versionOk;
    fake.version = c.version;
    fake.sse = false;
    // Saved state 7 and the leaves below make the processor fit for AVX2. The system's SSE query
    // answers no, so SSE state comes only through the version gate.
    fake.savedStates = 7;
    fake.leaves = {{0, {7, 0, 0, 0}}, {1, {0, 0, (1u << 28) | (1u << 12) | (1u << 27), (1u << 25) | (1u << 26)}},
                   {7, {0, 1u << 5, 0, 0}}};
    EXPECT_EQ(select(), c.set);
    ASSERT_EQ(fake.lines.size(), 1u);
    EXPECT_EQ(fake.lines[0], c.line);
  }
}
#endif

}  // namespace
