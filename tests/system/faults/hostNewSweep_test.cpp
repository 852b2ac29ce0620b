// towerhost with its own `operator new` failing in turn: a console session that loads,
// spawns, steps with pictures, saves and ends with its contact sheet and settings.
//
// Each run must end as the fault-free run did, or with a message ("towerhost: " for the run,
// "error: " for a console line) and exit status 1. It must not die by a signal or hang, and
// the files it writes are whole: the save file is the old one or a complete new one, and no
// temporary stays behind. The runs take at most kMostPoints failure points, spread evenly
// over the calls the fault-free run made (each point costs a run, slow under the emulator).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned long kMostPoints = 30;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// A save file whole: its header (magic, version 2, the kind's length and the kind, the
// count, the sizes) announces exactly the bytes it holds.
bool WholeSave(const std::string& bytes) {
  if (bytes.size() < 12 || bytes.compare(0, 4, "KTWR") != 0) return false;
  const auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
  };
  if (u32(4) != 2) return false;
  const uint64_t countAt = 12 + uint64_t{u32(8)};
  if (bytes.size() < countAt + 4) return false;
  const uint64_t count = u32(countAt);
  if (bytes.size() < countAt + 4 + 4 * count) return false;
  uint64_t size = countAt + 4 + 4 * count;
  for (uint64_t i = 0; i < count; ++i) size += u32(countAt + 4 + 4 * i);
  return size == bytes.size();
}

class HostNewSweep : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("acttower-new-sweep-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string save = (dir_ / "out" / "s.sav").string();
    std::ofstream(dir_ / "session.txt") << "spawn\n"
                                           "save " << save << "\n"
                                           "spawn 10 0 -5\n"
                                           "step 2\n"
                                           "load " << save << "\n"
                                           "spawn\n"
                                           "step 2\n"
                                           "show\n"
                                           "save " << save << "\n"
                                           "params\n";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  struct HostRun {
    testsupport::ChildResult child;
    unsigned long news = 0, failed = 0;
  };

  // Runs the session with the Nth counted operator new failing (0: none), after an earlier
  // run's files were put in place.
  HostRun RunHost(unsigned long nth) {
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    std::ofstream(dir_ / "out" / "s.sav", std::ios::binary) << oldSave_;
    const fs::path report = dir_ / "report";
    fs::remove(report);
    testsupport::ChildOptions options;
    const char* preload = std::getenv("LD_PRELOAD");
    options.setEnv = {std::string("LD_PRELOAD=") + NEW_FAULT_SWITCH + (preload ? std::string(":") + preload : ""),
                      "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0", "KIV_NEW_FAULT_REPORT=" + report.string(),
                      "KIV_NEW_FAULT_NTH=" + std::to_string(nth)};
    HostRun run;
    run.child = testsupport::RunChild({TOWERHOST_PROGRAM, "--out", (dir_ / "out").string(), "--towers", "2",
                                       "--script", (dir_ / "session.txt").string(), "--png",
                                       (dir_ / "pictures").string(), "--png-every", "1", "--size", "32x32"},
                                      options);
    std::ifstream in(report);
    std::string word;
    in >> word >> run.news >> word >> run.failed;
    return run;
  }

  fs::path dir_;
  std::string oldSave_ = "KTWR\1\0\0\0\0\0\0\0";  // an earlier, empty save
};

TEST_F(HostNewSweep, EveryFailingOperatorNewEndsInSuccessOrAClearFailure) {
  oldSave_.resize(12);
  const HostRun clean = RunHost(0);
  ASSERT_EQ(clean.child.Status(), 0) << clean.child.Describe();
  ASSERT_GT(clean.news, 0u) << "the fault switch counted no operator new of the program";
  const unsigned long stride = std::max(1ul, clean.news / kMostPoints);
  unsigned long points = 0, successes = 0, failures = 0;
  for (unsigned long nth = 1; nth <= clean.news; nth += stride) {
    SCOPED_TRACE(testing::Message() << "operator new " << nth << " of " << clean.news << " fails");
    const HostRun r = RunHost(nth);
    ++points;
    const std::string& out = r.child.out;
    ASSERT_FALSE(r.child.timedOut) << r.child.Describe();
    ASSERT_TRUE(r.child.exited) << r.child.Describe();
    // The last calls of a run (its report, its output's buffers) vary a little in number:
    // a point past the run's end is a run without a failure.
    EXPECT_LE(r.failed, 1u);
    if (r.failed == 0) {
      EXPECT_EQ(r.child.exitCode, 0) << r.child.Describe();
      ++successes;
    } else if (r.child.exitCode == 0 && out == clean.child.out) {
      ++successes;
    } else {
      ++failures;
      EXPECT_EQ(r.child.exitCode, 1) << r.child.Describe();
      EXPECT_TRUE(Has(r.child.err, "towerhost: ") || Has(out, "error: ")) << r.child.Describe();
    }
    const std::string save = ReadFile(dir_ / "out" / "s.sav");
    EXPECT_TRUE(save == oldSave_ || WholeSave(save)) << "a save file cut short";
    // What the run says of its files is true: that they stay as they were, only when it wrote
    // none of them.
    if (Has(r.child.err, "the files of the output folder stay as they were")) {
      EXPECT_EQ(save, oldSave_) << r.child.Describe();
      EXPECT_FALSE(fs::exists(dir_ / "out" / "acttower.settings")) << r.child.Describe();
    }
    for (const auto& entry : fs::directory_iterator(dir_ / "out"))
      EXPECT_NE(entry.path().filename().string().rfind(".kiv", 0), 0u) << "a temporary left: " << entry.path();
    if (HasFailure()) return;
  }
  std::printf("allocation sweep of the host's operator new: %lu calls, %lu failure points driven "
              "(%lu ended as the fault-free run, %lu with a failure message)\n",
              clean.news, points, successes, failures);
}

}  // namespace
