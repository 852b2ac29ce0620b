// The default destination of the debugger lines: the file named by MX_output, kept open and
// flushed line by line, and never anything but a regular file (a FIFO must not hang).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "TempDir.h"
#include "mxProbe.h"
#include "mxPlatform.h"
#include "mxmath.h"

namespace {

// The probe with MX_output naming the target, its lines left to the default destination.
std::string probeWithOutput(const std::string& target) {
  return runProbe({"DisableMXCPUOpt=1", "MX_output=" + target}, {}, {"--no-sink"});
}

const std::string kSelectionLine = disabledLine();

TEST(ChildProcess, DebugOutputFileIsAppendedTo) {
  TempDir dir;
  const std::string log = dir.File("mx.log");
  WriteFile(log, "before\n");
  EXPECT_EQ(probeWithOutput(log), "result 2 4 6\nstatus 0\n");
  EXPECT_EQ(probeWithOutput(log), "result 2 4 6\nstatus 0\n");
  EXPECT_EQ(ReadFile(log), "before\n" + kSelectionLine + kSelectionLine);
}

TEST(ChildProcess, DebugOutputSpecialFilesAreRefusedWithoutHanging) {
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string refusedFifo =
      "MX: the debug output \"" + fifo + "\" is not written: is a FIFO, not a regular file\r\n";
  // No reader: a blocking open would wait for one forever.
  EXPECT_EQ(probeWithOutput(fifo), refusedFifo + "result 2 4 6\nstatus 0\n");
  // A reader: the open would succeed, and the writes could block once the pipe is full.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(probeWithOutput(fifo), refusedFifo + "result 2 4 6\nstatus 0\n");
  char byte;
  EXPECT_LE(read(reader, &byte, 1), 0) << "nothing may have been written into the FIFO";
  close(reader);

  EXPECT_EQ(probeWithOutput(dir.Path().string()), "MX: the debug output \"" + dir.Path().string() +
                                                       "\" is not written: is a directory, not a regular file\r\n"
                                                       "result 2 4 6\nstatus 0\n");
  EXPECT_EQ(probeWithOutput("/dev/null"),
            "MX: the debug output \"/dev/null\" is not written: is a character device, not a regular file\r\n"
            "result 2 4 6\nstatus 0\n");
  const std::string missing = dir.File("no/such/folder/mx.log");
  EXPECT_EQ(probeWithOutput(missing),
            "MX: the debug output \"" + missing + "\" is not written: No such file or directory\r\n"
            "result 2 4 6\nstatus 0\n");
}

TEST(DebugOutput, TheFileStaysOpenAndEachLineIsWrittenAtOnce) {
  TempDir dir;
  const std::string first = dir.File("first.log"), second = dir.File("second.log");
  const auto& output = mx::linuxPlatform().debugOutput;
  setenv("MX_output", first.c_str(), 1);
  output("MX: one\r\n");
  EXPECT_EQ(ReadFile(first), "MX: one\r\n");  // flushed with its line end
  // Removed after the first line: reopening per line would make it anew.
  std::filesystem::remove(first);
  output("MX: two\r\n");
  EXPECT_FALSE(std::filesystem::exists(first));
  // Another name: that file is opened from then on.
  setenv("MX_output", second.c_str(), 1);
  output("MX: three\r\n");
  output("MX: four\r\n");
  EXPECT_EQ(ReadFile(second), "MX: three\r\nMX: four\r\n");
  unsetenv("MX_output");
}

// A host frees a sink's context once MXSetDebugSink has replaced that sink: no line may
// still be on its way into the old sink then, and every line reaches a sink with its own
// context.
TEST(DebugOutput, ReplacingTheSinkWaitsForTheLineInTheOldOne) {
  struct OldSink {
    std::atomic<bool> entered{false}, replaced{false};
    bool replacedWhileInside = false;
    void* context = nullptr;
  };
  static OldSink old;
  MXSetDebugSink(
      [](const char*, void* context) {
        OldSink* sink = static_cast<OldSink*>(&old);
        sink->context = context;
        sink->entered = true;
        // Time for a replacement on the other thread, were it to go ahead.
        for (int i = 0; i < 200 && !sink->replaced; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sink->replacedWhileInside = sink->replaced;
      },
      &old);
  std::thread line([] { mx::linuxPlatform().debugOutput("MX: line\r\n"); });
  while (!old.entered) std::this_thread::yield();
  int fresh = 0;
  MXSetDebugSink([](const char*, void*) {}, &fresh);
  old.replaced = true;
  line.join();
  EXPECT_FALSE(old.replacedWhileInside) << "MXSetDebugSink returned while a line was still in the old sink";
  EXPECT_EQ(old.context, &old);
  MXSetDebugSink(nullptr, nullptr);
}

}  // namespace
