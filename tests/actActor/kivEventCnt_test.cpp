// Animation event container and animator record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "ConsoleCapture.h"
#include "TempDir.h"
#include "actActor.h"
#include "rxMemLeak.h"

// The animator's range test is private; this is the door its friends use.
struct kivQAnimatorAccess {
  static int Valid(kivQAnimator& a, int value) { return a.Valid(value); }
};

namespace {

kivMemLeakStats Stats() {
  kivMemLeakStats s;
  kivMemLeak_GetStats(&s);
  return s;
}

TEST(EventContainer, DestroyingReleasesItsBlockOnceOrNothing) {
  const kivMemLeakStats start = Stats();
  { kivEventCnt empty; }
  EXPECT_EQ(Stats().frees, start.frees) << "no block, no release";

  auto* events = KIV_NEW kivEventCnt;
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(events->m_nEvents, 0);
  EXPECT_EQ(events->m_pEvents, nullptr);
  events->SetEvents(1.0f, "step");
  events->SetEvents(2.5f, "land");
  ASSERT_EQ(events->m_nEvents, 2);
  const void* block = events->m_pEvents;
  EXPECT_EQ(kivMemLeak_FindBlock(block, nullptr, nullptr), 1) << "the block is tracked";
  kivDelete(events);
  const kivMemLeakStats end = Stats();
  EXPECT_EQ(end.live, start.live);
  EXPECT_EQ(end.unknownFrees, start.unknownFrees);
}

TEST(EventContainer, SetEventsAppendsAndIgnoresEmptyNames) {
  kivEventCnt events;
  events.SetEvents(3.0f, nullptr);
  events.SetEvents(3.0f, "");
  EXPECT_EQ(events.m_nEvents, 0);
  events.SetEvents(4.0f, "a_name_that_is_longer_than_the_field_holds");
  EXPECT_EQ(events.m_nEvents, 0) << "a name the field cannot hold whole is refused, not cut";
  // Save could write no time that Load takes for these.
  for (const float time : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()}) {
    ConsoleCapture console;
    events.SetEvents(time, "walk");
    EXPECT_NE(console.Urgent().find("kivEventCnt::SetEvents(): the event 'walk' has a time that is not a finite "
                                    "number; not added"),
              std::string::npos)
        << time;
  }
  EXPECT_EQ(events.m_nEvents, 0);
  const std::string longest(sizeof(kivEvent::name) - 1, 'n');
  events.SetEvents(4.0f, longest.c_str());
  ASSERT_EQ(events.m_nEvents, 1);
  EXPECT_EQ(events.m_pEvents[0].time, 4.0f);
  EXPECT_EQ(events.m_pEvents[0].name, longest);
}

TEST(EventContainer, SaveAndLoadRoundTripThroughATextFile) {
  TempDir dir;
  kivEventCnt events;
  events.SetEvents(0.5f, "step_left");
  events.SetEvents(12.25f, "step_right");
  ASSERT_EQ(events.Save(dir.File("walk.events").c_str()), 1);
  EXPECT_EQ(ReadFile(dir.File("walk.events")), "0.5 step_left\n12.25 step_right\n");

  kivEventCnt loaded;
  loaded.SetEvents(9.0f, "old");
  ASSERT_EQ(loaded.Load(dir.File("walk.events").c_str()), 1);
  ASSERT_EQ(loaded.m_nEvents, 2);
  EXPECT_EQ(loaded.m_pEvents[1].time, 12.25f);
  EXPECT_STREQ(loaded.m_pEvents[1].name, "step_right");
}

// Every name SetEvents takes reads back exactly from Save then Load; a name the file could
// not hold as one word (a blank, a tab, a line feed...) or whole (longer than the 27 bytes an
// event keeps, which would cut a character of several bytes in two) is refused with a message.
TEST(EventContainer, EveryAcceptedNameSurvivesSaveAndLoad) {
  const struct {
    const char* name;
    bool accepted;
  } cases[] = {{"step", true},          {"x", true},           {"\x01ctl\x7f", true},  {"caf\xc3\xa9", true},
               {"semi;colon=1#", true},  {"two words", false},  {"line\nfeed", false},  {"tab\there", false},
               {"cr\r", false},          {"\vvertical", false}, {"form\ffeed", false}, {" lead", false},
               {"trail ", false},
               {"twenty_seven_bytes_exactly_", true},
               {"twenty_eight_bytes_exactly__", false},
               {"accent_after_twenty_six_by\xc3\xa9", false}};
  TempDir dir;
  kivEventCnt events;
  int accepted = 0;
  for (const auto& c : cases) {
    ConsoleCapture console;
    events.SetEvents(static_cast<float>(accepted), c.name);
    EXPECT_EQ(events.m_nEvents, accepted + (c.accepted ? 1 : 0)) << c.name;
    if (c.accepted) {
      EXPECT_TRUE(console.Urgent().empty()) << c.name;
      ++accepted;
    } else {
      EXPECT_NE(console.Urgent().find("kivEventCnt::SetEvents()"), std::string::npos) << c.name;
    }
  }
  ASSERT_EQ(events.Save(dir.File("names.events").c_str()), 1);
  kivEventCnt loaded;
  ASSERT_EQ(loaded.Load(dir.File("names.events").c_str()), 1);
  ASSERT_EQ(loaded.m_nEvents, events.m_nEvents);
  for (int i = 0; i < loaded.m_nEvents; ++i) {
    EXPECT_STREQ(loaded.m_pEvents[i].name, events.m_pEvents[i].name) << i;
    EXPECT_EQ(loaded.m_pEvents[i].time, events.m_pEvents[i].time) << i;
  }
}

TEST(EventContainer, FailedLoadKeepsTheEvents) {
  TempDir dir;
  WriteFile(dir.File("bad.events"), "1.0 ok\nnot-a-number x\n");
  kivEventCnt events;
  events.SetEvents(1.0f, "kept");
  EXPECT_EQ(events.Load(dir.File("bad.events").c_str()), 0);
  EXPECT_EQ(events.Load(dir.File("missing.events").c_str()), 0);
  EXPECT_EQ(events.Load(nullptr), 0);
  EXPECT_EQ(events.Save(dir.File("no/such/folder").c_str()), 0);
  ASSERT_EQ(events.m_nEvents, 1);
  EXPECT_STREQ(events.m_pEvents[0].name, "kept");
}

// A line that is not one finite time and one name, or names an event no event keeps whole
// (a name too long, the event past the most a file holds), fails the load, naming the line,
// and keeps the events: never split into two events, never cut. What a message quotes is cut
// past 64 bytes, with its length; a line past 4096 bytes is refused as such, its length
// unread.
TEST(EventContainer, LoadRefusesLinesItCannotTakeWhole) {
  TempDir dir;
  const std::string a64(64, 'a');
  std::string tooMany;
  for (int i = 0; i <= kivEventCnt_MaxEvents; ++i) tooMany += std::to_string(i) + " e\n";
  const struct {
    std::string content;
    std::string urgent;  // what the urgent console says after "kivEventCnt::Load(): line "
  } cases[] = {
      {"1 ok\n2.5 twenty_eight_bytes_exactly__\n",
       "2 of '%s': the event name 'twenty_eight_bytes_exactly__' is longer than the 27 bytes an event keeps; nothing "
       "loaded"},
      {"\n  3 a_name_of_forty_bytes_in_all_and_no_less\n", "2 of '%s': the event name "},
      {"1 two words\n", "1 of '%s': '1 two words' is not a time and one event name; nothing loaded"},
      {"1\n", "1 of '%s': '1' is not a time and one event name; nothing loaded"},
      {"x name\n", "1 of '%s': 'x name' is not a time and one event name; nothing loaded"},
      {"1.5name\n", "1 of '%s': '1.5name' is not a time and one event name; nothing loaded"},
      {"1 ok\nnan walk\n", "2 of '%s': the time of 'nan walk' is not a finite number; nothing loaded"},
      {"-inf walk\n", "1 of '%s': the time of '-inf walk' is not a finite number; nothing loaded"},
      {"1e39 walk\n", "1 of '%s': the time of '1e39 walk' is not a finite number; nothing loaded"},
      {std::string("1 a\0b\n", 7), "1 of '%s': '1 a\\x00b' holds a NUL byte; nothing loaded"},
      {"1 \x1b[2J_a_name_longer_than_27_bytes\n",
       "1 of '%s': the event name '\\x1B[2J_a_name_longer_than_27_bytes' is longer than the 27 bytes an event keeps; "
       "nothing loaded"},
      {tooMany, "4097 of '%s': more than the 4096 events a file may hold; nothing loaded"},
      {"1 " + a64 + "b\n", ("1 of '%s': the event name '" + a64 + "...' (65 bytes) is longer than the 27 bytes an event "
                           "keeps; nothing loaded")},
      {a64 + " " + std::string(200, 'c') + "\n",
       ("1 of '%s': '" + a64 + "...' (265 bytes) is not a time and one event name; nothing loaded")},
      {"1 e\n" + std::string(4097, 'a') + "\n",
       "2 of '%s': '" + a64 + "...' is longer than the 4096 bytes a line may hold; nothing loaded"},
      {"1 e\r\n" + std::string(4097, 'a') + "\r\n",
       "2 of '%s': '" + a64 + "...' is longer than the 4096 bytes a line may hold; nothing loaded"},
      {"1 e\n\x1b" + std::string(3 << 20, 'a'),
       "2 of '%s': '\\x1B" + a64.substr(1) + "...' is longer than the 4096 bytes a line may hold; nothing loaded"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File("long.events");
    WriteFile(path, c.content);
    kivEventCnt events;
    events.SetEvents(1.0f, "kept");
    ConsoleCapture console;
    EXPECT_EQ(events.Load(path.c_str()), 0) << c.content;
    ASSERT_EQ(events.m_nEvents, 1) << c.content;
    EXPECT_STREQ(events.m_pEvents[0].name, "kept");
    char expected[512];
    std::snprintf(expected, sizeof expected, c.urgent.c_str(), path.c_str());
    EXPECT_NE(console.Urgent().find(std::string("kivEventCnt::Load(): line ") + expected), std::string::npos)
        << console.Urgent().substr(0, 1000);
    EXPECT_LT(console.Urgent().size(), 2 * (sizeof expected)) << "one short message";
  }
  // Blank lines and blanks around the words are no fault; the longest name is taken whole.
  const std::string path = dir.File("spaced.events");
  // A line of 4096 bytes is read whole, ended by LF or by CR LF: the break is no part of it.
  WriteFile(path, "\n  0.5\t twenty_seven_bytes_exactly_ \r\n\n2 b\n3" + std::string(4094, ' ') + "c\n4" +
                      std::string(4094, ' ') + "d\r\n");
  kivEventCnt events;
  ASSERT_EQ(events.Load(path.c_str()), 1);
  ASSERT_EQ(events.m_nEvents, 4);
  EXPECT_STREQ(events.m_pEvents[0].name, "twenty_seven_bytes_exactly_");
  EXPECT_EQ(events.m_pEvents[1].time, 2.0f);
  EXPECT_STREQ(events.m_pEvents[2].name, "c");
  EXPECT_STREQ(events.m_pEvents[3].name, "d");
}

// Special files never hold up a save or a load: each is refused at once (the alarm ends a
// test that would wait).
TEST(EventContainer, SpecialFilesAreRefusedWithoutWaiting) {
  TempDir dir;
  const std::string fifo = dir.File("fifo"), folder = dir.File("folder");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(folder);
  kivEventCnt events;
  events.SetEvents(1.0f, "step");
  ::alarm(20);
  for (const std::string& name : {fifo, folder, std::string("/dev/zero")}) {
    EXPECT_EQ(events.Load(name.c_str()), 0) << name;
    ASSERT_EQ(events.m_nEvents, 1);
  }
  for (const std::string& name : {fifo, folder, std::string("/dev/full")})
    EXPECT_EQ(events.Save(name.c_str()), 0) << name;
  ::alarm(0);
  EXPECT_STREQ(events.m_pEvents[0].name, "step");
}

TEST(EventContainer, CopiesShareTheBlock) {
  kivEventCnt events;
  events.SetEvents(1.0f, "shared");
  alignas(kivEventCnt) unsigned char storage[sizeof(kivEventCnt)];
  auto* copy = ::new (storage) kivEventCnt(events);  // never destroyed: the source owns the block
  EXPECT_EQ(copy->m_pEvents, events.m_pEvents);
  EXPECT_EQ(copy->m_nEvents, 1);
}

TEST(Animator, ValidIsTheHalfOpenRange) {
  const struct {
    int start, length, value, expected;
  } cases[] = {
      {10, 5, 10, 1},  {10, 5, 14, 1}, {10, 5, 15, 0}, {10, 5, 9, 0}, {10, 0, 10, 0},
      {10, -3, 9, 0},  {-5, 3, -5, 1}, {-5, 3, -3, 1}, {-5, 3, -2, 0},
      // start + length beyond 32 bits still means "everything from start on"
      {std::numeric_limits<int>::max() - 1, 10, std::numeric_limits<int>::max(), 1},
      {std::numeric_limits<int>::min(), -1, std::numeric_limits<int>::min(), 0},
  };
  for (const auto& c : cases) {
    kivQAnimator a;
    a.m_nRangeStart = c.start;
    a.m_nRangeLength = c.length;
    EXPECT_EQ(kivQAnimatorAccess::Valid(a, c.value), c.expected) << c.start << "+" << c.length << " @" << c.value;
  }
}

TEST(Animator, PlayingIsAnyValueButZero) {
  const struct {
    float value;
    int expected;
  } cases[] = {{0.0f, 0},
               {-0.0f, 0},
               {1.0f, 1},
               {-1.0f, 1},
               {std::numeric_limits<float>::denorm_min(), 1},
               {std::numeric_limits<float>::infinity(), 1},
               {std::numeric_limits<float>::quiet_NaN(), 1}};
  for (const auto& c : cases) {
    kivQAnimator a;
    a.m_fPlaying = c.value;
    EXPECT_EQ(a.GetPlaying(), c.expected) << c.value;
  }
}

void Callback(char* const, void*) {}

TEST(Animator, AccessorsAndWholeRecordAssignment) {
  kivQAnimator a;
  kivEventCnt events;
  int user;
  a.m_dwFlags = 0x80000001u;
  a.m_fFactor = 0.25f;
  a.SetSpeed(2.0f);
  a.SetEventCallback(&Callback, &user);
  a.SetEvents(&events);
  std::memset(a.m_engineState1, 0xA1, sizeof a.m_engineState1);
  std::memset(a.m_engineState2, 0xB2, sizeof a.m_engineState2);
  EXPECT_EQ(a.GetFlags(), 0x80000001u);
  EXPECT_EQ(a.Factor(), 0.25f);

  kivQAnimator b;
  b = a;
  EXPECT_EQ(std::memcmp(&b, &a, sizeof a), 0) << "every byte, the engine's state included";
  EXPECT_EQ(b.m_fSpeed, 2.0f);
  EXPECT_EQ(b.m_pfnEventCallback, &Callback);
  EXPECT_EQ(b.m_pCallbackUser, &user);
  EXPECT_EQ(b.m_pEvents, &events);
}

}  // namespace
