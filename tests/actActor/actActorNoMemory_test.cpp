// The actor library's file calls under memory pressure: every operator new request they
// make failing in turn. No exception may leave them; each answers 0 or does its work whole.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "FailingNew.h"
#include "TempDir.h"
#include "actActor.h"
#include "rxKernel.h"

namespace {

void Quiet(void*, int, const char*) {}

TEST(EventContainerWithoutMemory, SaveAndLoadAnswerZeroOrWorkWhole) {
  kivConsole_SetSink(&Quiet, nullptr);
  TempDir dir;
  // A name longer than a string keeps in itself, so that building it asks for memory.
  const std::string file = dir.File("events-with-a-name-longer-than-a-string-holds-in-itself.events");
  kivEventCnt events;
  events.SetEvents(0.5f, "step_left");
  events.SetEvents(1.5f, "step_right");
  int saved = 0;
  EXPECT_GT(SweepNewFailures([&] { saved = events.Save(file.c_str()); },
                             [&] {
                               if (saved) {
                                 kivEventCnt check;
                                 EXPECT_EQ(check.Load(file.c_str()), 1);
                                 EXPECT_EQ(check.m_nEvents, 2);
                               }
                             }),
            1);
  ASSERT_EQ(events.Save(file.c_str()), 1);
  // Each load starts from the one event "old" again: a load that succeeded before a later
  // failing one would otherwise leave its events for the failure to keep.
  const std::string oldFile = dir.File("old.events");
  std::ofstream(oldFile) << "9 old\n";
  kivEventCnt loaded;
  ASSERT_EQ(loaded.Load(oldFile.c_str()), 1);
  int read = 0;
  EXPECT_GT(SweepNewFailures([&] { read = loaded.Load(file.c_str()); },
                             [&] {
                               ASSERT_EQ(loaded.m_nEvents, read ? 2 : 1) << "loaded whole or left as it was";
                               EXPECT_STREQ(loaded.m_pEvents[0].name, read ? "step_left" : "old");
                               ASSERT_EQ(loaded.Load(oldFile.c_str()), 1);
                             }),
            1);
  kivConsole_SetSink(nullptr, nullptr);
}

}  // namespace
