// The kernel's C functions under memory pressure: every operator new request they make
// failing in turn. No exception may leave them; each fails as its interface says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "FailingNew.h"
#include "rxKernel.h"

namespace {

int g_messages = 0;
void CountMessage(void*, int, const char*) { ++g_messages; }

// An engine may make its first call into the kernel when memory has already run out: what the
// kernel needs to begin with takes none, and the call fails as its interface says, never
// with an exception. Each call is the first in a process of its own.
TEST(KernelWithoutMemory, AFirstCallNeedsNoMemoryToBegin) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* what;
    void (*call)(const std::string& text);
  } cases[] = {
      {"UrgentPrint", [](const std::string& text) { kivConsole_UrgentPrint("%s", text.c_str()); }},
      {"Print", [](const std::string& text) { kivConsole_Print("%s", text.c_str()); }},
      {"GetUrgentCount", [](const std::string&) { kivConsole_GetUrgentCount(); }},
      {"SetSink", [](const std::string&) { kivConsole_SetSink(&CountMessage, nullptr); }},
      {"GetVar", [](const std::string&) { kivConsole_GetVar("first", PARAM_INT, "1", nullptr); }},
      {"FindVar", [](const std::string&) { kivConsole_FindVar("first"); }},
      {"SetVar", [](const std::string& text) { kivConsole_SetVar("first", text.c_str()); }},
      {"GetVarText", [](const std::string&) { kivConsole_GetVarText("first", nullptr, 0); }},
      {"ForEachVar", [](const std::string&) { kivConsole_ForEachVar([](void*, const char*, PARAM_TYPE, const char*) {}, nullptr); }},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          const std::string text(5000, 't');
          failingNew::FailNth(1, true);
          try {
            c.call(text);
          } catch (...) {
            std::_Exit(3);
          }
          std::_Exit(0);
        },
        testing::ExitedWithCode(0), "")
        << c.what << ": an exception left the call";
  }
}

TEST(KernelWithoutMemory, EveryCallFailsAsItsInterfaceSays) {
  kivConsole_SetSink(&CountMessage, nullptr);
  const std::string longText(5000, 'l');  // beyond the kernel's message buffer
  const std::string longValue(200, 'v');  // beyond a string's own room
  int counter = 0;
  std::string name = "memoryVar0";
  kivVariable* variable = nullptr;
  HRESULT printed = S_OK;
  int set = 0;
  kivConsoleValue value;
  int parsed = 0;
  const struct {
    const char* what;
    std::function<void()> call;
    std::function<void()> check;
    bool asksMemory = true;  // a text parsed into a value's own room needs none
  } cases[] = {
      {"GetVar", [&] { variable = kivConsole_GetVar(name.c_str(), PARAM_FLOAT, "2.5f", nullptr); },
       [&] {
         // Null when there was no memory to register it; registered whole otherwise.
         if (variable != nullptr) {
           EXPECT_EQ(variable->value, 2.5f);
         }
         EXPECT_EQ(variable == nullptr, kivConsole_FindVar(name.c_str()) == nullptr);
       }},
      {"Print of a long message", [&] { printed = kivConsole_Print("%s", longText.c_str()); },
       [&] { EXPECT_EQ(printed == S_OK, g_messages == 1); }},
      {"UrgentPrint of a long message", [&] { printed = kivConsole_UrgentPrint("%s", longText.c_str()); },
       [&] { EXPECT_EQ(printed == S_OK, g_messages == 1); }},
      {"SetVar", [&] { set = kivConsole_SetVar("memoryTestVar", longValue.c_str()); },
       [&] {
         char text[256] = {};
         kivConsole_GetVarText("memoryTestVar", text, sizeof text);
         EXPECT_EQ(std::string(text), set ? longValue : "1") << "the value changes whole or not at all";
         kivConsole_SetVar("memoryTestVar", "1");
       }},
      {"ParseValue of a text", [&] { parsed = kivConsole_ParseValue(PARAM_STRING, longValue.c_str(), &value); },
       [&] {
         if (parsed) {
           EXPECT_EQ(std::string(value.text), longValue);
         }
       },
       false},
  };
  ASSERT_NE(kivConsole_GetVar("memoryTestVar", PARAM_STRING, "1", nullptr), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int runs = SweepNewFailures(
        [&] {
          g_messages = 0;
          c.call();
        },
        [&] {
          c.check();
          name = "memoryVar" + std::to_string(++counter);
        });
    if (c.asksMemory) {
      EXPECT_GT(runs, 1) << "the call never asked for memory";
    } else {
      EXPECT_EQ(runs, 1) << "the call asked for memory it has no need of";
    }
  }
  kivConsole_SetSink(nullptr, nullptr);
}

}  // namespace
