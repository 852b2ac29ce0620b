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
