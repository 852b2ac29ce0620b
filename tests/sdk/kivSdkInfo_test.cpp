// The check a host makes of a module's SDK description: every field that differs is named
// with both values, the first difference wins, and only an identical description passes.
#include <gtest/gtest.h>

#include "kivSdkInfo.h"

namespace {

TEST(SdkInfo, MismatchNamesTheFirstFieldThatDiffers) {
  const kivSdkInfo host = kivSdkInfo_Current();
  const struct {
    uint32_t kivSdkInfo::*field;
    const char* expected;  // what the text starts with
  } cases[] = {
      {&kivSdkInfo::magic, "its SDK description is not one (wrong magic word)"},
      {&kivSdkInfo::version, "the SDK version is "},
      {&kivSdkInfo::pointerSize, "the pointer size is "},
      {&kivSdkInfo::sizeModuleClass, "sizeof(kivModuleClass) is "},
      {&kivSdkInfo::sizeObjClass, "sizeof(kivObjClass) is "},
      {&kivSdkInfo::sizeObj, "sizeof(kivObj) is "},
      {&kivSdkInfo::sizeActorClass, "sizeof(kivActorClass) is "},
      {&kivSdkInfo::sizeActor, "sizeof(kivActor) is "},
      {&kivSdkInfo::slotsParam, "the slot count of kivParam is "},
      {&kivSdkInfo::slotsModuleClass, "the slot count of kivModuleClass is "},
      {&kivSdkInfo::slotsObjClass, "the slot count of kivObjClass is "},
      {&kivSdkInfo::slotsObj, "the slot count of kivObj is "},
      {&kivSdkInfo::slotsActorClass, "the slot count of kivActorClass is "},
      {&kivSdkInfo::slotsActor, "the slot count of kivActor is "},
      {&kivSdkInfo::slotsEventCnt, "the slot count of kivEventCnt is "},
  };
  for (const auto& c : cases) {
    kivSdkInfo module = host;
    module.*c.field += 8;
    const std::string text = kivSdkInfo_Mismatch(&module, host);
    EXPECT_EQ(text.rfind(c.expected, 0), 0u) << c.expected << " -> " << text;
    if (c.field != &kivSdkInfo::magic) {
      const std::string values = std::to_string(module.*c.field) + " in the module, " +
                                 std::to_string(host.*c.field) + " in this host";
      EXPECT_NE(text.find(values), std::string::npos) << text;
    }
  }
  // Several differences: the earliest field is the one named.
  kivSdkInfo both = host;
  both.version += 1;
  both.sizeActor += 4;
  EXPECT_EQ(kivSdkInfo_Mismatch(&both, host).rfind("the SDK version", 0), 0u);
}

// The slots each class's table has on this platform: the destructor's (one on Windows, two
// on Linux), then the operations the SDK's headers list.
TEST(SdkInfo, DescribesTheAbiAndTheSlotsOfEachClass) {
  const kivSdkInfo info = kivSdkInfo_Current();
  const uint32_t d = kivDestructorSlots;
#if defined(_WIN32)
  EXPECT_EQ(info.abi, KIV_ABI_MSVC);
  EXPECT_EQ(d, 1u);
#else
  EXPECT_EQ(info.abi, KIV_ABI_ITANIUM);
  EXPECT_EQ(d, 2u);
#endif
  const struct {
    const char* name;
    uint32_t described, expected;
  } cases[] = {
      {"kivParam", info.slotsParam, d},
      {"kivModuleClass", info.slotsModuleClass, d + 19},
      {"kivObjClass", info.slotsObjClass, d + 28},
      {"kivObj", info.slotsObj, d + 8},
      {"kivActorClass", info.slotsActorClass, d + 40},
      {"kivActor", info.slotsActor, d + 50},
      {"kivEventCnt", info.slotsEventCnt, d + 3},
  };
  for (const auto& c : cases) EXPECT_EQ(c.described, c.expected) << c.name;
}

// A module of the other ABI is named as such, before any size or slot count, which would
// only say that something is off by one.
TEST(SdkInfo, AModuleOfAnotherAbiIsRefusedByName) {
  const kivSdkInfo host = kivSdkInfo_Current();
  kivSdkInfo other = host;
  other.abi = host.abi == KIV_ABI_MSVC ? KIV_ABI_ITANIUM : KIV_ABI_MSVC;
  other.slotsActor += 1;
  const std::string words = "speaks the " + kivSdkInfo_AbiName(other.abi) + " C++ ABI, this host the " +
                            kivSdkInfo_AbiName(host.abi) + " one";
  EXPECT_EQ(kivSdkInfo_Refusal(&other, host), words);
  EXPECT_EQ(kivSdkInfo_Mismatch(&other, host), "it " + words);
  EXPECT_EQ(kivSdkInfo_AbiName(KIV_ABI_ITANIUM), "Itanium");
  EXPECT_EQ(kivSdkInfo_AbiName(KIV_ABI_MSVC), "MSVC");
  EXPECT_EQ(kivSdkInfo_AbiName(7), "number 7");
  // A module of another version is named for its version: its record may end before the ABI.
  other.version += 1;
  EXPECT_EQ(kivSdkInfo_Refusal(&other, host).rfind("was built against another SDK layout: the SDK version", 0), 0u);
}

TEST(SdkInfo, OnlyTheSameDescriptionPasses) {
  const kivSdkInfo host = kivSdkInfo_Current();
  EXPECT_EQ(kivSdkInfo_Mismatch(&host), "");
  EXPECT_EQ(kivSdkInfo_Mismatch(nullptr), "its SDK description is null");
}

// What a host says after "the plug-in 'x' ": a missing record or one without the magic word
// is no record at all, not another layout.
TEST(SdkInfo, RefusalSaysWhatTheModuleAnswered) {
  const kivSdkInfo host = kivSdkInfo_Current();
  kivSdkInfo noMagic = host, otherVersion = host;
  noMagic.magic += 1;
  otherVersion.version += 1;
  const struct {
    const char* name;
    const kivSdkInfo* module;
    std::string expected;
  } cases[] = {
      {"null", nullptr, "returned no SDK record (its GetSdkInfo answered null)"},
      {"no magic word", &noMagic, "returned no SDK record (its GetSdkInfo answered one without the magic word)"},
      {"another version", &otherVersion,
       "was built against another SDK layout: " + kivSdkInfo_Mismatch(&otherVersion, host)},
      {"the same", &host, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(kivSdkInfo_Refusal(c.module, host), c.expected) << c.name;
}

}  // namespace
