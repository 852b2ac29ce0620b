/*
 * Exercises the kernel's console and its variable registry through their C functions. It covers
 * printing, urgent or not, to a capture or to stdout and stderr; registering variables by name
 * with a type, a default text and an optional callback; setting them from text and reading them
 * back; and parsing value texts by type. Nothing here clears the registry, so variables stay
 * registered for later tests, and each test registers names of its own. Each check looks at a
 * return code and, where a call is refused, at the urgent message that names the cause.
 */
#include "rxKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ConsoleCapture.h"

namespace {

TEST(Console, TextGoesOutExactlyAsFormattedAndUrgentIsToldApart) {
  ConsoleCapture console;
  // The format runs as printf does, so "%2d" pads 3 to " 3", and the leading newline is kept in
  // the text the capture receives.
  kivConsole_Print("\n%2d: %s = %s", 3, "name", "value");
  kivConsole_UrgentPrint("%s", "kivActTowerClass::LoadLODs() FAILED");
  // A message of 3000 characters must come through whole, not cut to some fixed buffer.
  kivConsole_Print("%s", std::string(3000, 'l').c_str());
  ASSERT_EQ(console.Messages().size(), 3u);
  EXPECT_FALSE(console.Messages()[0].urgent);
  EXPECT_EQ(console.Messages()[0].text, "\n 3: name = value");
  EXPECT_TRUE(console.Messages()[1].urgent);
  EXPECT_EQ(console.Urgent(), "kivActTowerClass::LoadLODs() FAILED");
  EXPECT_EQ(console.Messages()[2].text.size(), 3000u) << "long messages are not cut";
}

TEST(Console, WithoutASinkNormalGoesToStdoutAndUrgentToStderr) {
  // No ConsoleCapture lives here, so there is no sink: this checks the fallback, plain text to
  // stdout and urgent text to stderr, with nothing added to either.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  kivConsole_Print("\nplain %d", 1);
  kivConsole_UrgentPrint("\nurgent %d", 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nurgent 2");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nplain 1");
}

TEST(ConsoleVar, FloatDefaultWithSuffix) {
  kivVariable* var = kivConsole_GetVar("LOD_range_test", PARAM_FLOAT, "40.0f", nullptr);
  ASSERT_NE(var, nullptr);
  EXPECT_EQ(var->type, PARAM_FLOAT);
  EXPECT_EQ(var->value, 40.0f);
  float second;
  // memcpy reads bytes 4 to 7 of the record without breaking aliasing rules; the test expects the
  // value there, as the record's second 32-bit word, as well as through the value field.
  std::memcpy(&second, reinterpret_cast<const char*>(var) + 4, sizeof second);
  EXPECT_EQ(second, 40.0f) << "the second 32-bit word";
}

TEST(ConsoleVar, RegisteringAgainReturnsTheSameRecordUnchanged) {
  kivVariable* first = kivConsole_GetVar("again", PARAM_FLOAT, "1", nullptr);
  ASSERT_EQ(kivConsole_SetVar("again", "2.5"), 1);
  // Lookup ignores case: "AGAIN" and "Again" find the record registered as "again". Registering
  // again keeps the first type and the value set since, so the PARAM_INT type and the "9" default
  // are ignored.
  kivVariable* second = kivConsole_GetVar("AGAIN", PARAM_INT, "9", nullptr);
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->type, PARAM_FLOAT);
  EXPECT_EQ(second->value, 2.5f);
  EXPECT_EQ(kivConsole_FindVar("Again"), first);
  EXPECT_EQ(kivConsole_FindVar("nope"), nullptr);
}

TEST(ConsoleVar, SetFollowsInTheRecordAndTheText) {
  kivVariable* var = kivConsole_GetVar("follow", PARAM_FLOAT, "40.0f", nullptr);
  // Surrounding blanks are accepted when parsing, and the text is stored as given, blanks
  // included, as GetVarText shows below.
  EXPECT_EQ(kivConsole_SetVar("follow", " 12.5 "), 1);
  EXPECT_EQ(var->value, 12.5f);
  char text[16];
  ASSERT_EQ(kivConsole_GetVarText("follow", text, sizeof text), 1);
  EXPECT_STREQ(text, " 12.5 ");
  char small[4];
  kivConsole_GetVarText("follow", small, sizeof small);
  // A buffer of 4 takes 3 characters and the terminator, so " 12.5 " comes back as " 12".
  EXPECT_STREQ(small, " 12") << "cut to the buffer";
  EXPECT_EQ(kivConsole_GetVarText("nope", text, sizeof text), 0);
}

TEST(ConsoleVar, BadTextIsRefusedAndTheValueStays) {
  ConsoleCapture console;
  kivVariable* var = kivConsole_GetVar("refuse", PARAM_FLOAT, "3", nullptr);
  // Each text fails the float form: no number, overflow past the float range ("1e99", "-1e39"),
  // empty or blank, nan or inf, trailing characters, or two numbers. Each refusal leaves the value
  // at 3 and prints an urgent message that names the variable.
  for (const char* bad : {"abc", "1e99", "", "   ", "nan", "inf", "1.5x", "1 2", "-1e39"}) {
    console.Clear();
    EXPECT_EQ(kivConsole_SetVar("refuse", bad), 0) << bad;
    EXPECT_EQ(var->value, 3.0f) << bad;
    EXPECT_NE(console.Urgent().find("refuse"), std::string::npos) << bad;
  }
  // A null text and an unknown name are both refused with 0.
  EXPECT_EQ(kivConsole_SetVar("refuse", nullptr), 0);
  EXPECT_EQ(kivConsole_SetVar("no such variable", "1"), 0);
  char text[8];
  kivConsole_GetVarText("refuse", text, sizeof text);
  EXPECT_STREQ(text, "3");
}

// A text longer than a variable holds is refused by name, as a default too, never cut: the
// variable keeps the text it had.
TEST(ConsoleVar, TextLongerThanAVariableHoldsIsRefusedNamingIt) {
  ConsoleCapture console;
  // 255 bytes is the most a variable's text holds: 255 is accepted and 256 refused.
  const std::string longest(255, 'x'), tooLong(256, 'x');
  kivConsole_GetVar("motto", PARAM_STRING, "kept", nullptr);
  EXPECT_EQ(kivConsole_SetVar("motto", tooLong.c_str()), 0);
  EXPECT_NE(console.Urgent().find("kivConsole_SetVar(): a text of 256 bytes is longer than the 255 'motto' holds"),
            std::string::npos)
      << console.Urgent();
  char text[300];
  kivConsole_GetVarText("motto", text, sizeof text);
  EXPECT_STREQ(text, "kept");
  EXPECT_EQ(kivConsole_SetVar("motto", longest.c_str()), 1);
  kivConsole_GetVarText("motto", text, sizeof text);
  EXPECT_EQ(text, longest);
  console.Clear();
  kivConsole_GetVar("long_default", PARAM_STRING, tooLong.c_str(), nullptr);
  EXPECT_NE(console.Urgent().find("kivConsole_GetVar(): a default text of 256 bytes is longer than the 255 "
                                  "'long_default' holds"),
            std::string::npos)
      << console.Urgent();
  kivConsole_GetVarText("long_default", text, sizeof text);
  // A default that is too long is not cut either, so the variable starts with an empty text.
  EXPECT_STREQ(text, "");
}

TEST(ConsoleVar, BadDefaultIsReportedAndStartsAtZero) {
  ConsoleCapture console;
  kivVariable* var = kivConsole_GetVar("baddefault", PARAM_FLOAT, "forty", nullptr);
  ASSERT_NE(var, nullptr);
  // A default that does not parse still registers the variable, with the value 0 and an urgent
  // message. A null or empty name registers nothing.
  EXPECT_EQ(var->value, 0.0f);
  EXPECT_NE(console.Urgent().find("baddefault"), std::string::npos);
  EXPECT_EQ(kivConsole_GetVar(nullptr, PARAM_FLOAT, "1", nullptr), nullptr);
  EXPECT_EQ(kivConsole_GetVar("", PARAM_FLOAT, "1", nullptr), nullptr);
}

std::vector<std::string> seen;
// Records each call as "name=text" and accepts only texts whose number is below 10.
int AcceptBelowTen(char* name, char* text) {
  seen.push_back(std::string(name) + "=" + text);
  return std::atof(text) < 10 ? 1 : 0;
}

TEST(ConsoleVar, CallbackSeesNameAndNewTextAndMayRefuse) {
  ConsoleCapture console;
  seen.clear();
  kivVariable* var = kivConsole_GetVar("guarded", PARAM_INT, "1", &AcceptBelowTen);
  // The callback runs only on a set, never for the default given at registration.
  EXPECT_TRUE(seen.empty()) << "not called at registration";
  EXPECT_EQ(kivConsole_SetVar("guarded", "5"), 1);
  EXPECT_EQ(var->value, 5.0f);
  // The callback sees "50", refuses it, and the value stays at 5.
  EXPECT_EQ(kivConsole_SetVar("guarded", "50"), 0);
  EXPECT_EQ(var->value, 5.0f);
  EXPECT_EQ(kivConsole_SetVar("guarded", "x"), 0) << "bad text never reaches the callback";
  EXPECT_EQ(seen, (std::vector<std::string>{"guarded=5", "guarded=50"}));
}

// Every name and value a message quotes came from a plug-in or a console line: escaped, it
// forges no line and sends a terminal no control sequence.
TEST(ConsoleVar, MessagesQuoteNamesAndValuesEscaped) {
  ConsoleCapture console;
  kivConsole_GetVar("esc\x1b[2Jname=x", PARAM_INT, "not\x1b[31m a\nnumber", nullptr);
  // Quoted text escapes control bytes: ESC shows as \x1B and a newline as \n, so the message stays
  // one line with no terminal sequence in it.
  EXPECT_EQ(console.Urgent(), "\nkivConsole_GetVar(): 'not\\x1B[31m a\\nnumber' is no int value for 'esc\\x1B[2Jname=x'");
  const struct {
    const char* name;
    const char* text;
    const char* said;
  } cases[] = {
      {"esc\x1b[2Jname=x", "\x1b[2J", "'\\x1B[2J' is no int value for 'esc\\x1B[2Jname=x'"},
      {"no\x1b[2Jsuch\nvariable", "1", "no variable 'no\\x1B[2Jsuch\\nvariable'"},
      {"refusing\x1b", "\x9b" "2J\r", "'refusing\\x1B' refused '\\x9B2J\\r'"},
  };
  // A callback that refuses everything, so the third case reaches the refusal message. Its 0x9B
  // byte and carriage return are escaped there too.
  kivConsole_GetVar("refusing\x1b", PARAM_STRING, "", [](char*, char*) { return 0; });
  for (const auto& c : cases) {
    console.Clear();
    EXPECT_EQ(kivConsole_SetVar(c.name, c.text), 0) << c.said;
    EXPECT_EQ(console.Urgent(), std::string("\nkivConsole_SetVar(): ") + c.said);
  }
  console.Clear();
  kivConsole_GetVar("long\x1b", PARAM_STRING, std::string(300, 'x').c_str(), nullptr);
  EXPECT_EQ(console.Urgent(),
            "\nkivConsole_GetVar(): a default text of 300 bytes is longer than the 255 'long\\x1B' holds");
}

// A console line's words end at white space: a name holding any would be listed and never
// set, so it is refused when the plug-in registers it.
TEST(ConsoleVar, ANameNoConsoleLineCanNameIsRefused) {
  ConsoleCapture console;
  for (const char* name : {"my var", " lead", "trail ", "tab\tbed", "line\nbreak", "cr\r", "vt\v", "ff\f"}) {
    console.Clear();
    EXPECT_EQ(kivConsole_GetVar(name, PARAM_INT, "1", nullptr), nullptr) << name;
    EXPECT_EQ(kivConsole_FindVar(name), nullptr) << name;
    EXPECT_NE(console.Urgent().find("holds white space, which no console line can name; not registered"),
              std::string::npos)
        << console.Urgent();
    // The search starts at 1 because every message begins with its own newline. No other raw
    // white-space control character may appear, so an offending name is shown escaped.
    EXPECT_EQ(console.Urgent().find_first_of("\t\n\v\f\r", 1), std::string::npos) << console.Urgent();
  }
  bool listed = false;
  // Marks the flag if any listed name holds a space. None may, because the loop above registered
  // nothing.
  kivConsole_ForEachVar([](void* seen, const char* name, PARAM_TYPE, const char*) {
    if (std::strchr(name, ' ') != nullptr) *static_cast<bool*>(seen) = true;
  }, &listed);
  EXPECT_FALSE(listed);
  // Without a name, or longer than a line: refused with a word, where the longest a line
  // holds is taken.
  for (const char* name : {static_cast<const char*>(nullptr), ""}) {
    console.Clear();
    EXPECT_EQ(kivConsole_GetVar(name, PARAM_INT, "1", nullptr), nullptr);
    EXPECT_EQ(console.Urgent(),
              "\nkivConsole_GetVar(): a variable without a name, which no console line can name; not registered");
  }
  // "longest" is exactly kivConsole_LineLimit bytes and is accepted silently. "longer" is one byte
  // more, and the message quotes only its first 64 bytes followed by "...".
  const std::string longest(kivConsole_LineLimit, 'n'), longer = std::string(kivConsole_LineLimit, 'm') + "\x1b";
  console.Clear();
  EXPECT_NE(kivConsole_GetVar(longest.c_str(), PARAM_INT, "1", nullptr), nullptr);
  EXPECT_EQ(console.Urgent(), "");
  EXPECT_EQ(kivConsole_GetVar(longer.c_str(), PARAM_INT, "1", nullptr), nullptr);
  EXPECT_EQ(kivConsole_FindVar(longer.c_str()), nullptr);
  EXPECT_EQ(console.Urgent(), "\nkivConsole_GetVar(): the name '" + std::string(64, 'm') + "...' of " +
                                  std::to_string(kivConsole_LineLimit + 1) +
                                  " bytes is longer than the 65536 bytes a console line holds; not registered");
}

// A callback that sets its own variable, itself or through another variable's callback,
// would recurse without end: the inner set is refused, said once, and the outer one goes on
// as the callback answers.
int g_reentries = 0;
// Tries to set its own variable again. It returns 1, accepting the outer set, only when that inner
// set was refused.
int SetsItself(char* name, char*) {
  ++g_reentries;
  return kivConsole_SetVar(name, "3") == 0 ? 1 : 0;
}
// Forwards the new text to "reentrant". Setting "forwarder" to 7 thus runs SetsItself once more,
// whose inner set of "3" is refused while it runs, so "reentrant" takes 7.
int SetsAnother(char*, char* text) { return kivConsole_SetVar("reentrant", text); }
// Setting "mutual_a" to 4 runs this and sets "mutual_b". Its callback then sets "mutual_a" again,
// which is refused, and both callbacks still return 1, so both values end at 4.
int SetsMutualB(char*, char* text) {
  kivConsole_SetVar("mutual_b", text);
  return 1;
}
int SetsMutualA(char*, char* text) {
  kivConsole_SetVar("mutual_a", text);
  return 1;
}

TEST(ConsoleVar, ASetFromTheVariablesOwnCallbackIsRefused) {
  ConsoleCapture console;
  g_reentries = 0;
  kivVariable* var = kivConsole_GetVar("reentrant", PARAM_INT, "1", &SetsItself);
  // g_reentries of 1 shows the inner set never reached the callback a second time; refusing it is
  // what ends the recursion.
  EXPECT_EQ(kivConsole_SetVar("reentrant", "5"), 1);
  EXPECT_EQ(g_reentries, 1);
  EXPECT_EQ(var->value, 5.0f);
  EXPECT_EQ(console.Urgent(), "\nkivConsole_SetVar(): 'reentrant' was set again while its callback was running; refused");
  // Another variable's callback may set it; and once a set has ended, the next runs again.
  console.Clear();
  kivConsole_GetVar("forwarder", PARAM_INT, "1", &SetsAnother);
  EXPECT_EQ(kivConsole_SetVar("forwarder", "7"), 1);
  EXPECT_EQ(g_reentries, 2);
  EXPECT_EQ(var->value, 7.0f);
  EXPECT_EQ(console.Urgent(), "\nkivConsole_SetVar(): 'reentrant' was set again while its callback was running; refused");
  // Two variables whose callbacks set each other: the first is refused as it is set again.
  console.Clear();
  kivVariable* a = kivConsole_GetVar("mutual_a", PARAM_INT, "1", &SetsMutualB);
  kivVariable* b = kivConsole_GetVar("mutual_b", PARAM_INT, "1", &SetsMutualA);
  EXPECT_EQ(kivConsole_SetVar("mutual_a", "4"), 1);
  EXPECT_EQ(a->value, 4.0f);
  EXPECT_EQ(b->value, 4.0f);
  EXPECT_EQ(console.Urgent(), "\nkivConsole_SetVar(): 'mutual_a' was set again while its callback was running; refused");
}

TEST(ConsoleVar, EveryVariableIsVisitedInOrderOfRegistration) {
  kivConsole_GetVar("list_a", PARAM_STRING, "hello there", nullptr);
  kivConsole_GetVar("list_b", PARAM_INT2, "1 2", nullptr);
  std::string out;
  kivConsole_ForEachVar(
      [](void* context, const char* name, PARAM_TYPE, const char* text) {
        *static_cast<std::string*>(context) += std::string("\n") + name + " = " + text;
      },
      &out);
  // The list may also hold variables that other tests registered, so only these two entries and
  // their relative order are checked.
  const size_t a = out.find("\nlist_a = hello there");
  const size_t b = out.find("\nlist_b = 1 2");
  ASSERT_NE(a, std::string::npos) << out;
  ASSERT_NE(b, std::string::npos) << out;
  EXPECT_LT(a, b);
}

struct ParseCase {
  PARAM_TYPE type;
  const char* text;
  bool ok;
};
// Lets gtest name each parameter by its type and text in failure output.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << "type " << c.type << " '" << c.text << "'"; }

class ParseValue : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseValue, AcceptsOnlyTheTypesForm) {
  const ParseCase& c = GetParam();
  kivConsoleValue value;
  EXPECT_EQ(kivConsole_ParseValue(c.type, c.text, &value), c.ok ? 1 : 0) << "type " << c.type << " '" << c.text << "'";
}

// Float texts are accepted up to the largest finite float of either sign and refused once they
// round to infinity. "0x1p128", which is 2 to the 128th, is refused. Tiny values such as "1e-50"
// are accepted. Integers must fit in 32 bits, and byte elements must lie in 0 to 255. The element
// count must match the type, and elements are separated by white space, not commas. The opaque and
// custom types and two raw type numbers are refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseValue,
    testing::Values(ParseCase{PARAM_FLOAT, "40.0f", true}, ParseCase{PARAM_FLOAT, "-0.5", true},
                    ParseCase{PARAM_FLOAT, "1e-50", true}, ParseCase{PARAM_FLOAT, "3.4e38", true},
                    ParseCase{PARAM_FLOAT, "1e99", false}, ParseCase{PARAM_FLOAT, "abc", false},
                    // The largest float's own text, either sign; beyond half a step past it
                    // the text rounds to infinity.
                    ParseCase{PARAM_FLOAT, "3.4028235e38", true}, ParseCase{PARAM_FLOAT, "-3.4028235e+38", true},
                    ParseCase{PARAM_FLOAT, "3.40282357e38", false}, ParseCase{PARAM_FLOAT, "0x1p128", false},
                    ParseCase{PARAM_FLOAT, "1e-45", true}, ParseCase{PARAM_FLOAT, "-0", true},
                    ParseCase{PARAM_FLOAT, "nan", false}, ParseCase{PARAM_FLOAT, "-inf", false},
                    ParseCase{PARAM_FLOAT3, "1 nan 2", false},
                    ParseCase{PARAM_FLOAT, "", false}, ParseCase{PARAM_FLOAT, "1ff", false},
                    ParseCase{PARAM_FLOAT, "f", false}, ParseCase{PARAM_INT, "-2147483648", true},
                    ParseCase{PARAM_INT, "2147483648", false}, ParseCase{PARAM_INT, "1.5", false},
                    ParseCase{PARAM_INT, "12f", false}, ParseCase{PARAM_BYTE4, "255 128 0 0", true},
                    ParseCase{PARAM_BYTE4, "256 0 0 0", false}, ParseCase{PARAM_BYTE4, "-1 0 0 0", false},
                    ParseCase{PARAM_BYTE4, "1 2 3", false}, ParseCase{PARAM_FLOAT3, "1 2.5 -3", true},
                    ParseCase{PARAM_FLOAT3, "1 2", false}, ParseCase{PARAM_FLOAT3, "1 2 3 4", false},
                    ParseCase{PARAM_FLOAT2, "1,2", false}, ParseCase{PARAM_INT5, "1 2 3 4 5", true},
                    ParseCase{PARAM_INT2, "7\t-1", true}, ParseCase{PARAM_STRING, "", true},
                    ParseCase{PARAM_STRING, "any text at all", true}, ParseCase{PARAM_OPAQUE, "1", false},
                    ParseCase{PARAM_CUSTOM, "1", false}, ParseCase{static_cast<PARAM_TYPE>(0), "1", false},
                    ParseCase{static_cast<PARAM_TYPE>(15), "1", false}));

TEST(ParseValue, FillsTheElements) {
  kivConsoleValue value;
  ASSERT_EQ(kivConsole_ParseValue(PARAM_BYTE4, "255 128 0 7", &value), 1);
  // The first element lands in the highest byte: 255, 128, 0, 7 give FF, 80, 00, 07, that is
  // 0xFF800007.
  EXPECT_EQ(value.byte4, 0xFF800007u);
  ASSERT_EQ(kivConsole_ParseValue(PARAM_FLOAT3, "1 2.5 -3", &value), 1);
  EXPECT_EQ(value.count, 3);
  EXPECT_EQ(value.floats[1], 2.5f);
  EXPECT_EQ(value.floats[2], -3.0f);
  ASSERT_EQ(kivConsole_ParseValue(PARAM_INT2, "7 -1", &value), 1);
  EXPECT_EQ(value.ints[1], -1);
  const std::string longest(255, 's');
  ASSERT_EQ(kivConsole_ParseValue(PARAM_STRING, longest.c_str(), &value), 1);
  EXPECT_EQ(std::string(value.text), longest);
  // A null value pointer is allowed: the text is only checked.
  EXPECT_EQ(kivConsole_ParseValue(PARAM_INT, "1", nullptr), 1);
}

// A variable holds a value text of 255 characters: a longer one, a number's (padded with
// blanks) or a text's, is refused whole, never cut to another value.
TEST(ParseValue, RefusesTextsLongerThanAValueText) {
  // 300 blanks and "1 0 3" make 305 bytes, over the 255 limit, so the text is refused even though
  // its numbers are fine. 250 blanks and those 5 bytes make exactly 255, which is accepted.
  const std::string padded = std::string(300, ' ') + "1 0 3";
  EXPECT_EQ(kivConsole_ParseValue(PARAM_INT3, padded.c_str(), nullptr), 0);
  const std::string fits = std::string(250, ' ') + "1 0 3";
  EXPECT_EQ(kivConsole_ParseValue(PARAM_INT3, fits.c_str(), nullptr), 1);
  EXPECT_EQ(kivConsole_ParseValue(PARAM_STRING, std::string(256, 's').c_str(), nullptr), 0);
}

}  // namespace
