// The console's command table, the way it reads lines, and the README's copy of the table.
#include "console.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "TempDir.h"
#include "kivPluginCall.h"
#include "rxKernel.h"
#include "scene.h"

namespace towerhost {
namespace {

// The README's command table, row by row: the lines after its "| Command | Does |" header
// and the separator, up to the first line that is not a table row.
std::vector<std::string> ReadmeRows() {
  std::ifstream readme(std::string(ACTTOWER_SOURCE_DIR) + "/README.md");
  std::vector<std::string> rows;
  std::string line;
  bool inTable = false;
  while (std::getline(readme, line)) {
    if (!inTable) {
      inTable = line == "| Command | Does |";
      continue;
    }
    if (line.rfind("|---", 0) == 0) continue;
    if (line.empty() || line[0] != '|') break;
    rows.push_back(line);
  }
  return rows;
}

TEST(ConsoleCommands, ReadmeTableIsTheCodesTable) {
  std::vector<std::string> expected;
  for (const Console::Command& c : Console::Commands())
    expected.push_back(std::string("| `") + c.usage + "` | " + c.does + " |");
  std::string table = "| Command | Does |\n|---|---|\n";
  for (const auto& row : expected) table += row + "\n";
  EXPECT_EQ(ReadmeRows(), expected) << "README.md's console section should hold exactly this table:\n" << table;
}

TEST(ConsoleCommands, HelpListsEveryCommandOnce) {
  const std::string help = Console::HelpText();
  for (const Console::Command& c : Console::Commands()) {
    const std::string row = std::string("\n  ") + c.usage + " ";
    const size_t at = help.find(row);
    ASSERT_NE(at, std::string::npos) << c.usage;
    EXPECT_EQ(help.find(row, at + 1), std::string::npos) << c.usage;
    EXPECT_NE(help.find(c.does, at), std::string::npos) << c.usage;
  }
}

// Every command name is found by the parser, and only the row it names runs.
TEST(ConsoleCommands, EveryNamedRowIsParsed) {
  for (const Console::Command& c : Console::Commands()) {
    if (c.name == nullptr) continue;
    EXPECT_EQ(std::string(c.usage).rfind(c.name, 0), 0u) << "the usage of " << c.name << " starts with its name";
    int sameName = 0;
    for (const Console::Command& other : Console::Commands())
      if (other.name != nullptr && std::string(other.name) == c.name) ++sameName;
    EXPECT_EQ(sameName, 1) << c.name;
  }
}

// Lines that never reach the scene: the console needs no tower class for them.
class ConsoleLines : public testing::Test {
 protected:
  void SetUp() override { kivConsole_GetVar("LOD_range", PARAM_FLOAT, "40.0f", nullptr); }

  Scene scene_{nullptr, 1, 1};
  Console console_{scene_, nullptr, nullptr};
};

TEST_F(ConsoleLines, LineWithNulIsRefusedWhole) {
  const std::string lines[] = {std::string("quit\0x", 6), std::string("save a.sav\0/x", 13),
                               std::string("LOD_range 20\0junk", 17), std::string("\0", 1)};
  int errors = 0;
  for (const std::string& line : lines) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(console_.Execute(line)) << "a refused line does not end the session";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console_.Errors(), ++errors);
    EXPECT_NE(out.find("holds a NUL byte; refused whole"), std::string::npos) << out;
  }
  testing::internal::CaptureStdout();
  console_.Execute(std::string("quit\0x", 6));
  // The whole line is shown, its closing quote too.
  EXPECT_NE(testing::internal::GetCapturedStdout().find("'quit\\x00x'"), std::string::npos);
}

TEST_F(ConsoleLines, WrongArgumentCountsGiveTheRowsUsage) {
  const struct {
    const char* line;
    const char* message;
  } cases[] = {{"quit now", "error: usage: quit\n"}, {"exit 1", "error: usage: exit\n"},
               {"help me", "error: usage: help\n"}, {"load", "error: usage: load FILE\n"},
               {"save a b", "error: usage: save FILE\n"}, {"set", "error: usage: set NAME [VALUE...]\n"},
               {"LOD_range 1 2", "error: '1 2' is not a value for LOD_range\n"},
               // A coordinate is named for what is wrong with it: no number, or none a float holds.
               {"spawn 1e40 0 0", "error: spawn needs three numbers X Y Z: '1e40' is no finite number a float holds\n"},
               {"spawn 0 0 nan", "error: spawn needs three numbers X Y Z: 'nan' is no finite number a float holds\n"},
               {"spawn 0 x 0", "error: spawn needs three numbers X Y Z: 'x' is no number\n"}};
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(console_.Execute(c.line)) << c.line;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.line;
  }
  EXPECT_FALSE(console_.Execute("exit"));
  EXPECT_FALSE(console_.Execute("  quit  "));
}

// A variable's value is the rest of the line: several values for a type of several, a text
// with its blanks, in quotes with the blanks at its ends; each type's documented value text
// sets it, and shows as the kernel keeps it.
TEST_F(ConsoleLines, EveryVariableTypeTakesItsValueText) {
  kivConsole_GetVar("wind", PARAM_FLOAT3, "0 0 0", nullptr);
  kivConsole_GetVar("gains", PARAM_INT5, "1 2 3 4 5", nullptr);
  kivConsole_GetVar("pair", PARAM_INT2, "0 0", nullptr);
  kivConsole_GetVar("tint", PARAM_BYTE4, "1 2 3 4", nullptr);
  kivConsole_GetVar("motto", PARAM_STRING, "hello", nullptr);
  const struct {
    const char* line;
    const char* shown;
  } cases[] = {
      {"wind 1.5 -2 3e2", "wind = 1.5 -2 3e2\n"},
      {"wind   4  5 6  ", "wind = 4  5 6\n"},
      {"gains 5 4 3 2 1", "gains = 5 4 3 2 1\n"},
      {"set pair -7 2147483647", "pair = -7 2147483647\n"},
      {"tint 255 0 128 7", "tint = 255 0 128 7\n"},
      {"motto hello there world", "motto = hello there world\n"},
      {"motto \"  two blanks each side  \"", "motto =   two blanks each side  \n"},
      {"motto \"\"", "motto = \n"},
      {"motto say \"hi\" twice", "motto = say \"hi\" twice\n"},
      {"wind", "wind = 4  5 6\n"},
      {"wind 1 2", "error: '1 2' is not a value for wind\n"},
      {"wind 1 2 3 4", "error: '1 2 3 4' is not a value for wind\n"},
      {"tint 256 0 0 0", "error: '256 0 0 0' is not a value for tint\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(console_.Execute(c.line)) << c.line;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.shown) << c.line;
  }
  char text[256];
  ASSERT_TRUE(kivConsole_GetVarText("motto", text, sizeof text));
  EXPECT_STREQ(text, "say \"hi\" twice");
}

// A plug-in's variable named like a command never takes the command's place: the command
// runs, and `set` shows and sets the variable.
TEST_F(ConsoleLines, CommandsComeBeforeVariablesOfTheirNames) {
  for (const char* name : {"step", "quit", "show"}) kivConsole_GetVar(name, PARAM_INT, "7", nullptr);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(console_.Execute("step 2"));
  EXPECT_TRUE(console_.Execute("set step 3"));
  EXPECT_TRUE(console_.Execute("set quit"));
  EXPECT_TRUE(console_.Execute("show"));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("frame 2\nstep = 3\nquit = 7\nframe 2, camera at ", 0), 0u) << out;
  EXPECT_FALSE(console_.Execute("quit"));
  EXPECT_EQ(console_.Errors(), 0);
}

// What the console echoes and lists holds no live control byte: a plug-in's names and
// values are escaped as the settings file holds them, and so are the words of a line.
TEST_F(ConsoleLines, EchoesAndListingsEscapeControlBytes) {
  kivConsole_GetVar("odd\x1b[2Jname=forged", PARAM_STRING, "x\nforged", nullptr);
  testing::internal::CaptureStdout();
  console_.Execute("vars");
  console_.Execute("\x1b[2Jclear");
  console_.Execute("set \x1b[31mred 1");
  const std::string out = testing::internal::GetCapturedStdout();
  // In a name, '=' too: the first " = " of the line ends the name.
  EXPECT_NE(out.find("odd\\x1B[2Jname\\x3Dforged = x\\nforged\n"), std::string::npos) << out;
  EXPECT_NE(out.find("error: unknown command '\\x1B[2Jclear' (try 'help')\n"), std::string::npos) << out;
  EXPECT_NE(out.find("error: no console variable '\\x1B[31mred'\n"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(Console::Visible(std::string("a\\b\0\x7f\t", 6)), "a\\\\b\\x00\\x7F\\t");
  // C1 controls, as one byte (an 8-bit terminal's CSI) or as UTF-8, and bytes of no UTF-8
  // character are escaped; UTF-8 text stands as it is.
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"\x9b" "31m", "\\x9B31m"},
      {"\xc2\x9b" "31m", "\\xC2\\x9B31m"},
      {"\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x97\xbc", "\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x97\xbc"},
      {"\xc3", "\\xC3"},                              // cut short
      {"\xc0\xaf", "\\xC0\\xAF"},                     // overlong '/'
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},            // a UTF-16 surrogate
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xff", "\\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(Console::Visible(c.text), c.shown) << c.shown;
}

// A variable's callback is the plug-in's code: what it throws comes out as the plug-in's
// fault, naming the variable; the value stays.
TEST_F(ConsoleLines, AThrowingCallbackIsThePluginsFault) {
  kivConsole_GetVar("fragile", PARAM_INT, "1", [](char*, char*) -> int { throw std::runtime_error("no change"); });
  testing::internal::CaptureStdout();
  try {
    console_.Execute("fragile 2");
    ADD_FAILURE() << "the throw was lost";
  } catch (const kivPluginThrew& threw) {
    EXPECT_EQ(threw.message, "the callback of the console variable 'fragile' threw an exception: no change");
  }
  testing::internal::GetCapturedStdout();
  char text[256];
  ASSERT_TRUE(kivConsole_GetVarText("fragile", text, sizeof text));
  EXPECT_STREQ(text, "1");
}

// Before a frame has run no tower is placed yet; show says so instead of a table of towers
// at the origin. With no class, the kind is unknown: its actors are "actors".
TEST_F(ConsoleLines, ShowBeforeAnyStepSaysSo) {
  testing::internal::CaptureStdout();
  EXPECT_TRUE(console_.Execute("show"));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "no frame has run yet, 0 actors: 'step' places and draws them, then 'show' lists them\n");
  EXPECT_EQ(console_.Errors(), 0);
}

// show lists what the last frame drew, beside the camera that frame was seen from: the path
// camera of the frame before the counter, not the one the next frame will take.
TEST(ConsoleShow, GivesTheCameraOfTheFrameItLists) {
  Scene scene(nullptr, 4, 10);
  Console console(scene, nullptr, nullptr);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(console.Execute("step 3"));
  EXPECT_TRUE(console.Execute("show"));
  const std::string out = testing::internal::GetCapturedStdout();
  const auto line = [](int frame, const FrameCamera& c) {
    char text[160];
    std::snprintf(text, sizeof text, "frame %d, camera at (%.2f %.2f %.2f), 0 actors\n", frame,
                  static_cast<double>(c.eye.x), static_cast<double>(c.eye.y), static_cast<double>(c.eye.z));
    return std::string(text);
  };
  EXPECT_NE(out.find(line(3, CameraOnPath(4, 2, 10))), std::string::npos) << out;
  EXPECT_EQ(out.find(line(3, CameraOnPath(4, 3, 10))), std::string::npos) << "the next frame's camera\n" << out;
}

// The lines of a file as LineReader gives them.
std::vector<std::pair<LineReader::Got, std::string>> ReadAll(const std::string& content) {
  TempDir dir;
  const std::string path = dir.File("lines");
  std::ofstream(path, std::ios::binary) << content;
  const int fd = ::open(path.c_str(), O_RDONLY);
  LineReader reader(fd, path);
  std::vector<std::pair<LineReader::Got, std::string>> got;
  std::string line, error;
  LineReader::Got g;
  while ((g = reader.Next(&line, &error)) != LineReader::Got::End && got.size() < 10) got.emplace_back(g, line);
  ::close(fd);
  return got;
}

TEST(LineReader, SplitsLinesAndSkipsOverlongOnesWhole) {
  using G = LineReader::Got;
  const std::string longLine(LineReader::kMaxLine + 1, 'a');
  const std::string longest(LineReader::kMaxLine, 'b');
  // A Windows line end is one line end; a carriage return elsewhere is the line's own.
  const std::vector<std::pair<G, std::string>> expected = {
      {G::Line, "one"}, {G::Line, ""}, {G::Line, std::string("n\0ul", 4)}, {G::TooLong, ""},
      {G::Line, longest}, {G::Line, "windows"}, {G::Line, "car\rriage\r\r"}, {G::Line, "last without a break\r"}};
  const auto got = ReadAll("one\n\n" + std::string("n\0ul", 4) + "\n" + longLine + "\n" + longest +
                           "\nwindows\r\ncar\rriage\r\r\r\nlast without a break\r");
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, expected[i].first) << i;
    if (expected[i].first == G::Line) {
      EXPECT_EQ(got[i].second, expected[i].second) << i;
    }
  }
}

// A read error is reported as one, not taken for the end of the script.
TEST_F(ConsoleLines, ReadErrorIsAFailureNotTheEnd) {
  const int fd = ::open("/proc/self/mem", O_RDONLY);
  ASSERT_GE(fd, 0);
  LineReader reader(fd, "/proc/self/mem");
  testing::internal::CaptureStdout();
  console_.Run(reader, true);
  const std::string out = testing::internal::GetCapturedStdout();
  ::close(fd);
  EXPECT_EQ(console_.Errors(), 1);
  EXPECT_NE(out.find("error: cannot read '/proc/self/mem': Input/output error"), std::string::npos) << out;
}

}  // namespace
}  // namespace towerhost
