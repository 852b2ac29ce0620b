/*
 * Tests kivModuleClass: how its parameter array grows, how parameters are sorted and looked up,
 * the numbered and escaped listing, how Setup copies texts and chains IDs, reference counting,
 * destruction, and what happens when an allocation fails. Parameters are made on the heap with
 * KIV_NEW and handed over by AddParam. After that the module owns them: it deletes each one when
 * it is destroyed, or at once if it cannot keep it. Several tests count blocks through the leak
 * tracker's statistics, so every allocation a test makes has to be one it accounts for.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AllocFailureSweep.h"
#include "ConsoleCapture.h"
#include "kivQModule.h"

namespace {

// Shared target of every PARAM_INT parameter made here, which is why each listed value reads "=
// 1".
int32_t someInt = 1;

// Allocated through KIV_NEW so the leak tracker records it; whichever module receives it becomes
// its owner.
kivParam* NewParam(const char* name) { return KIV_NEW kivParam(name, PARAM_INT, &someInt); }

std::vector<std::string> Names(kivModuleClass& module) {
  std::vector<std::string> names;
  // The loop ends at the first null GetParam, which the lookup test shows comes back for any index
  // at or past paramCount.
  for (int i = 0; kivParam* p = module.GetParam(i); ++i) names.push_back(p->name);
  return names;
}

// Records the order of its deletion.
struct Logged : kivParam {
  KIV_DELETING_DESTRUCTOR(Logged)
  Logged(const char* name, std::vector<std::string>* log) : kivParam(name, PARAM_OPAQUE, nullptr), log(log) {}
  // Logs at destruction, so tests can see which parameters a module deleted and in what order.
  ~Logged() KIV_DESTRUCTOR_OVERRIDE { log->push_back(name); }
  // Borrowed, not owned: the vector must outlive the parameter.
  std::vector<std::string>* log;
};

TEST(Module, Construction) {
  kivModuleClass module;
  EXPECT_EQ(module.ID, 1u);
  // Flags 1 is the state in which Create sorts; the order-keeping test clears it to 0.
  EXPECT_EQ(module.flags, 1);
  EXPECT_EQ(module.params, nullptr);
  EXPECT_EQ(module.paramCount, 0);
  EXPECT_EQ(module.GetRefCount(), 0);
  EXPECT_STREQ(module.GetName(), "");
  EXPECT_EQ(module.GetNext(), nullptr);
}

TEST(Module, ArrayGrowsByTenAndKeepsItsParameters) {
  kivModuleClass module;
  // Taken after the module exists, so only AddParam's allocations are counted from here on.
  const kivMemLeakStats start = [] {
    kivMemLeakStats s;
    kivMemLeak_GetStats(&s);
    return s;
  }();
  auto arraysTaken = [&] {
    kivMemLeakStats s;
    kivMemLeak_GetStats(&s);
    // Each allocation since the snapshot is either a parameter (one per paramCount) or an array.
    // After parameter 11, for example, there are 11 parameters plus the arrays of 10 and 20 slots,
    // which leaves 2.
    return s.allocs - start.allocs - static_cast<unsigned long long>(module.paramCount);  // minus the params
  };
  std::vector<kivParam*> added;
  kivParam** firstArray = nullptr;
  for (int i = 1; i <= 21; ++i) {
    const std::string name = "p" + std::to_string(i);
    added.push_back(NewParam(name.c_str()));
    module.AddParam(added.back());
    if (i == 1) firstArray = module.params;
    // Capacity rises in steps of ten: parameters 1, 11 and 21 each take a new array.
    const unsigned long long expected = i <= 10 ? 1 : i <= 20 ? 2 : 3;
    EXPECT_EQ(arraysTaken(), expected) << "after parameter " << i;
  }
  EXPECT_NE(module.params, firstArray);
  for (int i = 0; i < 21; ++i) EXPECT_EQ(module.GetParam(i), added[i]);
  // With 21 parameters the array has 30 slots, and slots 21 to 29 are read directly.
  for (int i = 21; i < 30; ++i) EXPECT_EQ(module.params[i], nullptr) << "room beyond the count is null";
  const char* file = nullptr;
  // The array's recorded allocation site is in kivQModule.h, where the header's code allocates it.
  ASSERT_TRUE(kivMemLeak_FindBlock(module.params, &file, nullptr));
  EXPECT_TRUE(std::string(file).ends_with("kivQModule.h")) << file;
}

TEST(Module, SortIsCaseInsensitiveWithUnderscoreFirst) {
  kivModuleClass module;
  for (const char* name : {"b", "A", "_c", "ab", "a"}) module.AddParam(NewParam(name));
  module.Create();
  const std::vector<std::string> names = Names(module);
  ASSERT_EQ(names.size(), 5u);
  // Names compare with ASCII letters folded, so '_' (0x5F) sorts before 'a' (0x61).
  EXPECT_EQ(names[0], "_c");
  EXPECT_TRUE((names[1] == "A" && names[2] == "a") || (names[1] == "a" && names[2] == "A")) << "equal names in any order";
  EXPECT_EQ(names[3], "ab");
  EXPECT_EQ(names[4], "b");
}

TEST(Module, CreateWithoutTheSortFlagKeepsTheOrder) {
  kivModuleClass module;
  // Clearing flags turns off Create's sort, so insertion order survives.
  module.flags = 0;
  for (const char* name : {"b", "A", "_c"}) module.AddParam(NewParam(name));
  EXPECT_EQ(module.Create(), S_OK);
  EXPECT_EQ(Names(module), (std::vector<std::string>{"b", "A", "_c"}));
  kivModuleClass empty;
  EXPECT_EQ(empty.Create(), S_OK);
}

TEST(Module, LookupByNameAndIndex) {
  kivModuleClass module;
  EXPECT_EQ(module.GetParam(0), nullptr);
  EXPECT_EQ(module.GetParam("x"), nullptr);
  kivParam* lower = NewParam("speed");
  kivParam* upper = NewParam("SPEED");
  module.AddParam(lower);
  module.AddParam(upper);
  // Lookup is case-insensitive, matches the whole name only ("spee" and "speeds" miss), and
  // returns the match with the lowest index.
  EXPECT_EQ(module.GetParam("Speed"), lower) << "the lower index wins";
  EXPECT_EQ(module.GetParam("SPEED"), lower);
  EXPECT_EQ(module.GetParam("spee"), nullptr);
  EXPECT_EQ(module.GetParam("speeds"), nullptr);
  // Indices below zero or at paramCount give null and never read outside the array.
  EXPECT_EQ(module.GetParam(-1), nullptr);
  EXPECT_EQ(module.GetParam(2), nullptr);
  EXPECT_EQ(module.GetParam(1), upper);
}

TEST(Module, PrintParamsNumbersFromOneInTwoColumns) {
  ConsoleCapture console;
  kivModuleClass module;
  module.PrintParams();
  EXPECT_EQ(console.Normal(), "");
  for (int i = 1; i <= 12; ++i) module.AddParam(NewParam(("n" + std::to_string(i)).c_str()));
  module.PrintParams();
  std::string expected;
  for (int i = 1; i <= 12; ++i) {
    char line[64];
    // Each entry starts with a newline and numbers from 1, padded to two columns: " 9: n9 = 1",
    // then "10: n10 = 1".
    std::snprintf(line, sizeof line, "\n%s%d: n%d = 1", i < 10 ? " " : "", i, i);
    expected += line;
  }
  EXPECT_EQ(console.Normal(), expected);
  EXPECT_EQ(console.Messages().size(), 12u);
}

TEST(Module, SetupCopiesTextsAndChainsIDs) {
  kivModuleClass first;
  first.Setup("first", "first.txt", "mod", nullptr);
  EXPECT_EQ(first.ID, 1u);
  EXPECT_STREQ(first.GetName(), "first");
  EXPECT_STREQ(first.file, "first.txt");
  EXPECT_STREQ(first.GetModule(), "mod");

  // Setup takes the chained module's ID plus one, so 5 gives 6; a later SetNext leaves that ID as
  // it is.
  first.ID = 5;
  kivModuleClass second;
  second.Setup("second", "", "", &first);
  EXPECT_EQ(second.ID, 6u);
  EXPECT_EQ(second.GetNext(), &first);
  second.SetNext(nullptr);
  EXPECT_EQ(second.GetNext(), nullptr);
  EXPECT_EQ(second.ID, 6u);
}

TEST(Module, LongNameAndModuleTextAreCutToTheirFields) {
  const std::string longText(400, 'x');
  kivModuleClass module;
  module.Setup(longText.c_str(), "settings.txt", longText.c_str(), nullptr);
  // The name and module text fields keep 63 characters plus the terminator, so longer text is cut.
  EXPECT_EQ(std::string(module.name), longText.substr(0, 63));
  EXPECT_EQ(std::string(module.moduleText), longText.substr(0, 63));
  module.SetModule(std::string(64, 'y').c_str());
  EXPECT_EQ(std::string(module.GetModule()), std::string(63, 'y'));
}

// A cut settings file name would make Save write another file than every message names.
TEST(Module, SettingsFileNameThatDoesNotFitIsRefusedNeverCut) {
  // Exactly 255 characters plus the terminator fit the file field; 256 is refused.
  const std::string fits(255, 'f'), tooLong(256, 'g');
  kivModuleClass module;
  ConsoleCapture console;
  module.Setup("m", fits.c_str(), "", nullptr);
  EXPECT_EQ(std::string(module.file), fits);
  EXPECT_TRUE(console.Urgent().empty()) << console.Urgent();
  module.Setup("m", tooLong.c_str(), "", nullptr);
  EXPECT_EQ(std::string(module.file), fits) << "the module keeps the file it had";
  const std::string urgent = console.Urgent();
  EXPECT_NE(urgent.find("kivModuleClass::Setup() FAILED"), std::string::npos) << urgent;
  EXPECT_NE(urgent.find(tooLong), std::string::npos) << "names the refused file";
  EXPECT_NE(urgent.find("stays '" + fits + "'"), std::string::npos) << "names the file used";
  kivModuleClass fresh;
  // A module refused on its first Setup keeps the empty file it started with.
  fresh.Setup("m", (std::string(600, 'h')).c_str(), "", nullptr);
  EXPECT_STREQ(fresh.file, "");
}

TEST(Module, ReferenceCountHasNoBounds) {
  kivModuleClass module;
  // There is no lower bound: Release from 0 gives -1, and two AddRefs then reach 1.
  module.Release();
  EXPECT_EQ(module.GetRefCount(), -1);
  module.AddRef();
  module.AddRef();
  EXPECT_EQ(module.GetRefCount(), 1);
}

TEST(Module, DestructionDeletesEachParameterOnceInOrderThenTheArray) {
  std::vector<std::string> log;
  // Counted before the scope, so equality afterwards shows the three parameters and the array were
  // all freed.
  const unsigned long long live = LiveBlocks();
  {
    kivModuleClass module;
    for (const char* name : {"c", "a", "b"}) module.AddParam(KIV_NEW Logged(name, &log));
  }
  // Deletion follows the order of addition; Create is never called, so nothing was sorted.
  EXPECT_EQ(log, (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(LiveBlocks(), live);
}

TEST(Module, ModuleWithoutParametersGivesNoArrayBack) {
  kivMemLeakStats before;
  kivMemLeak_GetStats(&before);
  { kivModuleClass module; }
  kivMemLeakStats after;
  kivMemLeak_GetStats(&after);
  EXPECT_EQ(after.frees, before.frees);
  EXPECT_EQ(after.unknownFrees, before.unknownFrees);
}

TEST(Module, FailedEnlargementKeepsTheListAndDropsTheParameter) {
  ConsoleCapture console;
  std::vector<std::string> log;
  kivModuleClass module;
  for (int i = 0; i < 10; ++i) module.AddParam(NewParam(("p" + std::to_string(i)).c_str()));
  kivParam** array = module.params;
  kivParam* dropped = KIV_NEW Logged("eleventh", &log);
  // Only the next global allocation fails, which is the enlargement from 10 to 20 slots. Logged
  // was allocated before this, so it exists.
  kivGlobalMem_FailNth(1, 0);
  module.AddParam(dropped);
  kivGlobalMem_NoFaults();
  EXPECT_EQ(module.paramCount, 10);
  EXPECT_EQ(module.params, array);
  EXPECT_STREQ(module.GetParam(9)->name, "p9");
  EXPECT_EQ(log, (std::vector<std::string>{"eleventh"})) << "the module deletes the parameter it could not keep";
  EXPECT_NE(console.Urgent().find("AddParam() FAILED"), std::string::npos) << console.Urgent();
  size_t bytes = 0;
  ASSERT_TRUE(kivMemLeak_LastFailure(&bytes, nullptr, nullptr));
  // The failed request was 20 pointers, which confirms the next capacity would have been 20.
  EXPECT_EQ(bytes, 20 * sizeof(kivParam*));

  module.AddParam(NewParam("later"));
  EXPECT_EQ(module.paramCount, 11) << "a later enlargement works";
}

// A name or value that holds a line break or another control character would forge a line
// of the listing: both are printed escaped, as the settings file holds them.
TEST(Module, PrintParamsEscapesNamesAndValues) {
  // The string value holds a newline followed by text that looks like a second listing line.
  char forged[64] = "x\n 2: forged = 1";
  const struct {
    const char* name;
    kivParam* param;
    const char* printed;
  } cases[] = {
      {"a name with a line break", KIV_NEW kivParam("a\n 9: b", PARAM_INT, &someInt), "\n 1: a\\n 9: b = 1"},
      {"a name with ESC and '='", KIV_NEW kivParam("c\x1b[2J=d", PARAM_INT, &someInt), "\n 1: c\\x1B[2J\\x3Dd = 1"},
      {"a value with a line break", KIV_NEW kivParam("s", PARAM_STRING, forged), "\n 1: s = x\\n 2: forged = 1"},
      {"a backslash", KIV_NEW kivParam("back\\slash", PARAM_INT, &someInt), "\n 1: back\\\\slash = 1"},
      // A C1 control, alone (an 8-bit terminal's CSI) or as UTF-8; UTF-8 text as it is.
      {"a C1 control", KIV_NEW kivParam("c1\x9b" "2J\xc2\x9b", PARAM_INT, &someInt), "\n 1: c1\\x9B2J\\xC2\\x9B = 1"},
      {"UTF-8 text", KIV_NEW kivParam("h\xc3\xb6he", PARAM_INT, &someInt), "\n 1: h\xc3\xb6he = 1"},
  };
  // A fresh console and module for each case, so the listing holds only that parameter, as entry
  // 1.
  for (const auto& c : cases) {
    ConsoleCapture console;
    kivModuleClass module;
    module.AddParam(c.param);
    module.PrintParams();
    EXPECT_EQ(console.Normal(), c.printed) << c.name;
  }
}

TEST(Module, NullParameterIsRefused) {
  ConsoleCapture console;
  kivModuleClass module;
  // Refused with an urgent message; the count stays 0.
  module.AddParam(nullptr);
  EXPECT_EQ(module.paramCount, 0);
  EXPECT_FALSE(console.Urgent().empty());
}

TEST(Module, BuildingAParameterListSurvivesEveryAllocationFailure) {
  ConsoleCapture console;
  // Under the sweep's injected failures, NewParam may return null, which AddParam refuses, and
  // AddParam may drop a parameter. So only the upper bound and the non-null entries are checked,
  // and Create and PrintParams must still run.
  SweepAllocFailures([](const SweepRun&) {
    kivModuleClass module;
    for (int i = 0; i < 12; ++i) module.AddParam(NewParam(("p" + std::to_string(i)).c_str()));
    EXPECT_LE(module.paramCount, 12);
    for (int i = 0; i < module.paramCount; ++i) EXPECT_NE(module.GetParam(i), nullptr);
    module.Create();
    module.PrintParams();
  });
}

TEST(Module, CopySharesTheParameters) {
  kivModuleClass module;
  module.Setup("orig", "f", "m", nullptr);
  module.AddParam(NewParam("p"));
  // The copy constructor copies the params pointer, so both modules share one array and its
  // parameters.
  kivModuleClass* copy = KIV_NEW kivModuleClass(module);
  EXPECT_EQ(copy->params, module.params);
  EXPECT_STREQ(copy->GetName(), "orig");
  // Only one of the two may be destroyed: detach the copy by hand.
  copy->params = nullptr;
  // With both cleared, the copy's destruction frees nothing the original will free again.
  copy->paramCount = 0;
  kivDelete(copy);
}

}  // namespace
