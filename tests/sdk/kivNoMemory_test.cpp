// The SDK and the platform's file output under memory pressure: every operator new request
// failing in turn. A module's Save fails with a message, never with an exception.
#include <gtest/gtest.h>

#include <string>

#include "FailingNew.h"
#include "TempDir.h"
#include "kivQModule.h"
#include "rxKernel.h"

namespace {

void Quiet(void*, int, const char*) {}

TEST(SettingsWithoutMemory, SaveFailsWholeOrWritesWhole) {
  kivConsole_SetSink(&Quiet, nullptr);
  TempDir dir;
  // A name longer than a string's own room, so opening the file asks for memory.
  const std::string name = dir.File(std::string(40, 's') + ".txt");
  kivModuleClass module;
  module.Setup("module", name.c_str(), "text", nullptr);
  int saved = 0;
  const int runs = SweepNewFailures([&] { saved = module.Save(nullptr); },
                                    [&] {
                                      // Whole or not at all, and nothing left beside it.
                                      const auto entries = dir.Entries();
                                      EXPECT_LE(entries.size(), 1u);
                                      EXPECT_EQ(saved == 1, entries.size() == 1);
                                      std::filesystem::remove(name);
                                    });
  EXPECT_GT(runs, 1);
  kivConsole_SetSink(nullptr, nullptr);
}

// A Save that fails tells why on the urgent console, in a message longer than the kernel's
// own buffer (a long name): it fails with that message or without it, never with an
// exception, whatever the console's sink.
TEST(SettingsWithoutMemory, SaveThatFailsWithALongMessage) {
  const std::string name = "/nonexistent/" + std::string(3000, 'n');
  kivModuleClass module;
  for (const bool sink : {false, true}) {
    kivConsole_SetSink(sink ? &Quiet : nullptr, nullptr);
    int saved = 1;
    const int runs = SweepNewFailures([&] { saved = module.Save(name.c_str()); }, [&] { EXPECT_EQ(saved, 0); });
    EXPECT_GT(runs, 1);
  }
  kivConsole_SetSink(nullptr, nullptr);
}

}  // namespace
