// towerhost run as a hostile user runs it: hard and symbolic links planted in its folders,
// standard streams that are pipes, non-blocking or the save's own target, saves into FIFOs,
// pictures that cannot be made, models without a rotor, paths too long to record, and a
// frame counter run to its end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "FullFileSystem.h"

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A child process reading `fifo` into `copy` until the writer closes it, or only its first
// `limit` bytes, after which it goes away. The FIFO is opened before the child starts, so
// the reader is there before any writer looks for one.
pid_t StartReader(const fs::path& fifo, const fs::path& copy, size_t limit) {
  const int in = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char buffer[4096];
    size_t total = 0;
    while (total < limit) {
      pollfd ready{in, POLLIN, 0};
      if (::poll(&ready, 1, 60000) <= 0) ::_exit(2);
      const size_t want = std::min(sizeof buffer, limit - total);
      const ssize_t got = ::read(in, buffer, want);
      if (got == 0) ::_exit(0);  // the writer closed it
      if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        ::_exit(3);
      }
      if (::write(out, buffer, static_cast<size_t>(got)) != got) ::_exit(4);
      total += static_cast<size_t>(got);
    }
    ::_exit(0);
  }
  ::close(in);
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class TowerhostPressure : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps two runs at once (two presets, two work trees) out of each other's folder.
    dir_ = fs::path(testing::TempDir()) /
           ("towerhost-pressure-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Runs towerhost with --out first; `options` as the test needs them.
  testsupport::ChildResult Run(Args args, testsupport::ChildOptions options = {}) {
    args.insert(args.begin(), {TOWERHOST_PROGRAM, "--out", Out().string()});
    return testsupport::RunChild(args, options);
  }
  fs::path Script(const std::string& lines) const {
    std::ofstream(dir_ / "session.txt") << lines;
    return dir_ / "session.txt";
  }
  fs::path Out() const { return dir_ / "out"; }
  fs::path Settings() const { return Out() / "acttower.settings"; }
  fs::path Fifo() const { return dir_ / "pipe.sav"; }
  testsupport::ChildResult RunScript(const std::string& towers, const std::string& lines) {
    testsupport::ChildOptions options;
    options.timeout = std::chrono::seconds(60);
    return Run({"--towers", towers, "--script", Script(lines).string()}, options);
  }

  fs::path dir_;
};

// A file elsewhere, hard-linked into the output folder as its lock file or into the picture
// folder as a picture: the run must leave it as it was.
TEST_F(TowerhostPressure, HardLinksInItsFoldersAreNeverWrittenThrough) {
  const fs::path precious = dir_ / "precious.txt";
  std::ofstream(precious) << "keep me";
  struct Case {
    const char* name;
    fs::path link;
    Args args;
    int status;
    const char* message;
  };
  const fs::path pictures = dir_ / "pictures";
  const Case cases[] = {
      {"the lock file", Out() / "towerhost.lock", {"--towers", "1", "--frames", "2"}, 1, "a hard link"},
      {"a frame", pictures / "frame_00000.png",
       {"--towers", "1", "--frames", "2", "--png", pictures.string(), "--png-every", "1", "--size", "32x32"}, 0,
       "pictures: 2 frames"},
      {"the contact sheet", pictures / "contact_sheet.png",
       {"--towers", "1", "--frames", "2", "--png", pictures.string(), "--png-every", "1", "--size", "32x32"}, 0,
       "contact sheet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Out());
    fs::remove_all(pictures);
    fs::create_directories(c.link.parent_path());
    fs::create_hard_link(precious, c.link);
    testsupport::ChildOptions options;
    options.mergeOutput = true;
    const testsupport::ChildResult r = Run(c.args, options);
    EXPECT_EQ(r.Status(), c.status) << r.Describe();
    EXPECT_TRUE(Has(r.out, c.message)) << r.Describe();
    EXPECT_EQ(ReadFile(precious), "keep me");
    EXPECT_EQ(fs::hard_link_count(precious), c.status == 0 ? 1u : 2u) << "a picture replaces the link's name";
  }
}

// A symbolic link planted in the output folder at the settings file's or the default
// scene's save's name, pointing at a file elsewhere: refused by name, the file untouched.
TEST_F(TowerhostPressure, SymbolicLinksInItsOutputFolderAreNeverWrittenThrough) {
  const fs::path precious = dir_ / "precious.txt";
  for (const char* name : {"acttower.settings", "towers.sav"}) {
    SCOPED_TRACE(name);
    std::ofstream(precious) << "keep me";
    fs::remove_all(Out());
    fs::create_directories(Out());
    fs::create_symlink(precious, Out() / name);
    testsupport::ChildOptions options;
    options.mergeOutput = true;
    const testsupport::ChildResult r = Run({"--towers", "1", "--frames", "2"}, options);
    EXPECT_EQ(r.Status(), 1) << r.Describe();
    EXPECT_TRUE(Has(r.out, "cannot write '" + (Out() / name).string() +
                               "': it is a symbolic link, which the host never writes through"))
        << r.Describe();
    EXPECT_EQ(ReadFile(precious), "keep me");
    EXPECT_TRUE(fs::is_symlink(Out() / name));
  }
}

// A pipe in non-blocking mode as standard input, with a pause before the later lines: they
// are run all the same.
TEST_F(TowerhostPressure, NonBlockingStandardInputIsReadToItsEnd) {
  int in[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(in[0], F_SETFL, O_NONBLOCK), 0);
  std::thread writer([fd = in[1]] {
    const std::string first = "spawn\n", later = "show\nquit\n";
    EXPECT_EQ(::write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(::write(fd, later.data(), later.size()), static_cast<ssize_t>(later.size()));
    ::close(fd);
  });
  testsupport::ChildOptions options;
  options.stdinFd = in[0];
  const testsupport::ChildResult r = Run({"--towers", "1", "--console"}, options);
  writer.join();
  ::close(in[0]);
  EXPECT_EQ(r.Status(), 0) << r.Describe();
  EXPECT_TRUE(Has(r.out, "spawned tower 1")) << r.Describe();
  EXPECT_TRUE(Has(r.out, "2 towers")) << "the line after the pause ran\n" << r.Describe();
}

// A pipe in non-blocking mode as standard output, its reader slow to start: every line
// and the save written to it arrive, as they do in a file.
TEST_F(TowerhostPressure, NonBlockingStandardOutputLosesNothing) {
  const Args args = {"--towers", "3000", "--frames", "1", "--script", Script("show\nsave /dev/stdout\nshow\n").string()};
  testsupport::ChildOptions toFile;
  toFile.stdoutFile = (dir_ / "expected.txt").string();
  const testsupport::ChildResult expected = Run(args, toFile);
  ASSERT_EQ(expected.Status(), 0) << expected.Describe();
  const std::string expectedText = ReadFile(dir_ / "expected.txt");
  ASSERT_GT(expectedText.size(), 3u * 65536) << "more than a pipe holds";
  fs::remove_all(Out());  // the same run again, with no settings of its own to back up

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
  std::string got;
  std::thread reader([fd = out[0], &got] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;)
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
      else if (errno != EINTR) break;
  });
  testsupport::ChildOptions options;
  options.stdoutFd = out[1];
  const testsupport::ChildResult r = Run(args, options);
  ::close(out[1]);
  reader.join();
  ::close(out[0]);
  EXPECT_EQ(r.Status(), 0) << r.Describe();
  EXPECT_EQ(got.size(), expectedText.size());
  EXPECT_TRUE(got == expectedText) << "the output differs from the same run's into a file";
}

// `save /dev/stdout` with standard output redirected to a file: the save joins the log
// where it stands, and what was printed before and after stays.
TEST_F(TowerhostPressure, SaveToStandardOutputAddsToTheRedirectedLog) {
  const fs::path log = dir_ / "log.txt";
  testsupport::ChildOptions options;
  options.stdoutFile = log.string();
  const fs::path script = Script("show\nsave /dev/stdout\nshow\n");
  const testsupport::ChildResult r = Run({"--towers", "2", "--script", script.string()}, options);
  ASSERT_EQ(r.Status(), 0) << r.Describe();
  const std::string text = ReadFile(log);
  const size_t save = text.find("KTWR");
  ASSERT_NE(save, std::string::npos) << text;
  EXPECT_TRUE(Has(text.substr(0, save), "towerhost: plug-in")) << "the log before the save is kept";
  EXPECT_TRUE(Has(text.substr(save), "saved 2 towers to /dev/stdout")) << text;
  EXPECT_TRUE(Has(text.substr(save), "kivMemLeak: no leaks")) << "the log after the save follows it";
}

// Standard output a pipe whose reader is gone: no silent death by SIGPIPE; the run saves,
// writes its settings and fails with the reason.
TEST_F(TowerhostPressure, ClosedOutputPipeIsReportedAndTheRunStillSaves) {
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ::close(out[0]);
  testsupport::ChildOptions options;
  options.stdoutFd = out[1];
  const testsupport::ChildResult r = Run({"--towers", "2", "--frames", "20"}, options);
  ::close(out[1]);
  EXPECT_EQ(r.Status(), 1) << r.Describe();
  EXPECT_TRUE(Has(r.err, "towerhost: cannot write standard output: Broken pipe")) << r.Describe();
  EXPECT_TRUE(fs::exists(Out() / "towers.sav"));
  EXPECT_TRUE(fs::exists(Settings()));
}

// Pictures decide only about pictures: a session that chose no frame has none to miss, and
// pictures that cannot be made leave the settings to be written.
TEST_F(TowerhostPressure, PicturesDecideOnlyAboutPictures) {
  const std::string pictures = (dir_ / "pictures").string();
  testsupport::ChildOptions session;
  session.stdinFile = Script("show\n").string();
  testsupport::ChildResult r = Run({"--towers", "1", "--console", "--png", pictures, "--size", "32x32"}, session);
  EXPECT_EQ(r.Status(), 0) << r.Describe();
  EXPECT_FALSE(Has(r.err, "--png")) << r.Describe();

  fs::remove_all(Out());
  testsupport::ChildOptions noGl;
  noGl.setEnv = {"__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent/egl_vendor.json"};
  r = Run({"--towers", "1", "--frames", "4", "--png", pictures}, noGl);
  EXPECT_EQ(r.Status(), 1) << r.Describe();
  EXPECT_TRUE(Has(r.err, "--png: no pictures")) << r.Describe();
  EXPECT_TRUE(fs::exists(Settings())) << r.Describe();
  EXPECT_TRUE(Has(r.out, "parameters of 'acttower'")) << r.Describe();
}

// Models whose tower has no "tag_rotor", or fewer rotor levels than tower levels: the
// plug-in draws the tower alone, and the host says so.
TEST_F(TowerhostPressure, TowersDrawnWithoutTheirRotorAreReported) {
  struct Case {
    const char* name;
    void (*spoil)(const fs::path& models);
  };
  const Case cases[] = {
      {"no tag_rotor",
       [](const fs::path& models) {
         for (const char* file : {"tower.gltf", "tower_1.gltf", "tower_2.gltf"}) {
           std::string text = ReadFile(models / file);
           text = std::regex_replace(text, std::regex("tag_rotor"), "tag_other");
           std::ofstream(models / file, std::ios::binary | std::ios::trunc) << text;
         }
       }},
      {"two rotor levels", [](const fs::path& models) { fs::remove(models / "tower_rotor_2.gltf"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path models = dir_ / "models";
    fs::remove_all(models);
    fs::copy(TOWER_MODELS, models, fs::copy_options::recursive);
    c.spoil(models);
    const testsupport::ChildResult r = Run({"--towers", "2", "--frames", "40", "--models", models.string()});
    EXPECT_TRUE(Has(r.err, "drawn without the rotor")) << r.Describe();
  }
  const testsupport::ChildResult whole = Run({"--towers", "2", "--frames", "40"});
  EXPECT_EQ(whole.Status(), 0) << whole.Describe();
  EXPECT_FALSE(Has(whole.err, "without the rotor")) << whole.Describe();
}

// A --models or --plugin path the settings file cannot record whole is refused before
// anything is made, rather than recorded cut, naming another folder.
TEST_F(TowerhostPressure, PathsTooLongToRecordAreRefused) {
  fs::path deep = dir_;
  while (deep.string().size() < 300) deep /= std::string(40, 'd');
  fs::create_directories(deep);
  fs::create_directory_symlink(TOWER_MODELS, deep / "models");
  fs::copy_file(TOWER_PLUGIN, deep / "actTower.so");
  struct Case {
    Args args;
    const char* option;
  };
  for (const Case& c : {Case{{"--models", (deep / "models").string()}, "--models"},
                        Case{{"--plugin", (deep / "actTower.so").string()}, "--plugin"}}) {
    SCOPED_TRACE(c.option);
    const testsupport::ChildResult r = Run(c.args);
    EXPECT_EQ(r.Status(), 1) << r.Describe();
    EXPECT_TRUE(Has(r.err, std::string("the ") + c.option + " path")) << r.Describe();
    EXPECT_TRUE(Has(r.err, "records at most 255")) << r.Describe();
    EXPECT_FALSE(fs::exists(Out())) << "nothing was made";
  }
}

// 2150 steps of a million frames pass the largest frame number: the step that would pass
// it is refused, and the counter never wraps.
TEST_F(TowerhostPressure, FrameCounterStopsAtItsLastFrame) {
  std::string lines = "remove 0\n";
  for (int i = 0; i < 2150; ++i) lines += "step 1000000\n";
  lines += "show\n";
  const testsupport::ChildResult r = Run({"--towers", "1", "--script", Script(lines).string()});
  EXPECT_EQ(r.Status(), 1) << "the refused steps fail the session";
  EXPECT_TRUE(Has(r.out, "frame 2147000000\n")) << r.Describe();
  EXPECT_TRUE(Has(r.out, "error: the frame counter stands at 2147000000")) << r.Describe();
  EXPECT_FALSE(Has(r.out, "frame -")) << r.Describe();
}

// A picture folder on a full disk (a 100 KB file system): the reason is the system's, no
// picture is left cut short, and the contact sheet's failure is not hidden.
TEST_F(TowerhostPressure, FullDiskLeavesNoCutPictureAndSaysWhy) {
  ASSERT_EQ(::geteuid(), 0u) << "mounting the small file system needs root (CI runs as root)";
  const fs::path pictures = dir_ / "pictures";
  fs::create_directories(pictures);
  ASSERT_EQ(::mount("tmpfs", pictures.c_str(), "tmpfs", 0, "size=100k"), 0) << std::strerror(errno);
  const testsupport::ChildResult r =
      Run({"--towers", "4", "--frames", "240", "--png", pictures.string(), "--png-every", "10", "--size", "320x180"});
  std::vector<std::pair<std::string, std::uintmax_t>> files;
  for (const auto& entry : fs::directory_iterator(pictures)) files.emplace_back(entry.path().filename(), entry.file_size());
  std::vector<std::string> unreadable;
  for (const auto& [name, size] : files) {
    const std::string bytes = ReadFile(pictures / name);
    // A whole PNG ends with its IEND chunk.
    if (bytes.size() < 12 || bytes.compare(bytes.size() - 8, 4, "IEND") != 0) unreadable.push_back(name);
  }
  ::umount2(pictures.c_str(), MNT_DETACH);
  EXPECT_EQ(r.Status(), 1) << r.Describe();
  EXPECT_TRUE(Has(r.err, "No space left on device")) << r.Describe();
  EXPECT_TRUE(unreadable.empty()) << "cut short: " << unreadable.front();
  EXPECT_TRUE(fs::exists(Settings())) << "pictures stop only the pictures";
}

// The output folder on a real file system that is full (a small tmpfs, filled): the run's
// saves, its settings file and its backup of the previous settings fail with the reason, and
// a console's save too; every file there stays whole and no temporary is left.
TEST_F(TowerhostPressure, FullFileSystemLeavesEveryFileWhole) {
  fs::create_directories(Out());
  const std::string save = (Out() / "towers.sav").string();
  EXPECT_EQ(fullfs::Run(Out(), 64, [&]() -> std::string {
              testsupport::ChildResult r = Run({"--towers", "2", "--frames", "2"});
              if (r.Status() != 0) return "the first run failed: " + r.Describe();
              std::map<std::string, std::string> before;
              for (const auto& entry : fs::directory_iterator(Out()))
                before[entry.path().filename()] = ReadFile(entry.path());
              const std::string filled = fullfs::Fill(Out() / "filler");
              if (!filled.empty()) return filled;
              std::string wrong;
              r = Run({"--towers", "3", "--frames", "2"});
              if (r.Status() != 1 || !Has(r.err, std::strerror(ENOSPC))) wrong += "the run: " + r.Describe() + "\n";
              r = Run({"--towers", "3", "--script", Script("save " + save + "\n").string()});
              if (r.Status() != 1 || !Has(r.out, "error: cannot write '" + save + "': " + std::strerror(ENOSPC)))
                wrong += "the console's save: " + r.Describe() + "\n";
              for (const auto& entry : fs::directory_iterator(Out())) {
                const std::string file = entry.path().filename();
                if (file == "filler" || file == "towerhost.lock") continue;  // the lock holds the last host's pid
                if (before.count(file) == 0) wrong += "'" + file + "' was left in the folder\n";
                else if (ReadFile(entry.path()) != before[file]) wrong += "'" + file + "' changed\n";
              }
              return wrong;
            }),
            "");
}

// A file size limit: the write that passes it fails with its reason, as a full disk does,
// rather than the signal ending the run with a temporary left behind.
TEST_F(TowerhostPressure, FileSizeLimitIsReportedAndLeavesNoTemporary) {
  testsupport::ChildOptions options;
  options.fileSizeLimit = 300;
  const testsupport::ChildResult r = Run({"--towers", "8", "--frames", "2"}, options);
  EXPECT_EQ(r.Status(), 1) << r.Describe();
  EXPECT_TRUE(Has(r.err, "File too large")) << r.Describe();
  for (const auto& entry : fs::directory_iterator(Out()))
    EXPECT_NE(entry.path().filename().string().rfind(".kiv", 0), 0u) << "a temporary left: " << entry.path();
}

// A picture a killed run was writing leaves its temporary in the picture folder; the next
// run clears it, as it does in the output folder.
TEST_F(TowerhostPressure, StalePictureTemporariesAreCleared) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const fs::path pictures = dir_ / "pictures";
  fs::create_directories(pictures);
  const fs::path stale = pictures / (".kiv" + std::to_string(child) + "_abcdef");
  std::ofstream(stale) << "half a picture";
  const testsupport::ChildResult r =
      Run({"--towers", "1", "--frames", "2", "--png", pictures.string(), "--size", "32x32"});
  EXPECT_TRUE(r.exited) << r.Describe();
  EXPECT_FALSE(fs::exists(stale)) << r.Describe();
}

// Standard output a full device, and a save to it that meets the failure first: the final
// message still gives the system's reason.
TEST_F(TowerhostPressure, FullStandardOutputGivesItsReason) {
  testsupport::ChildOptions options;
  options.stdoutFile = "/dev/full";
  const testsupport::ChildResult r =
      Run({"--towers", "2", "--frames", "1", "--script", Script("show\nsave /dev/stdout\n").string()}, options);
  EXPECT_EQ(r.Status(), 1) << r.Describe();
  EXPECT_TRUE(Has(r.err, "towerhost: cannot write standard output: No space left on device")) << r.Describe();
}

// `save` into a FIFO: a reader on it gets the save whole, the same bytes as a save into a
// file.
TEST_F(TowerhostPressure, SaveIntoAFifoWithAReaderIsWrittenInPlace) {
  ASSERT_EQ(::mkfifo(Fifo().c_str(), 0600), 0);
  const pid_t reader = StartReader(Fifo(), dir_ / "copy.sav", SIZE_MAX);
  ASSERT_GT(reader, 0);
  const testsupport::ChildResult r =
      RunScript("3", "save " + Fifo().string() + "\nsave " + (dir_ / "file.sav").string() + "\n");
  EXPECT_EQ(WaitFor(reader), 0);
  EXPECT_EQ(r.Status(), 0) << r.Describe();
  EXPECT_TRUE(Has(r.out, "saved 3 towers to " + Fifo().string())) << r.Describe();
  const std::string saved = ReadFile(dir_ / "file.sav");
  // The header (magic, version, the kind's length, "acttower", the count), then 3 towers.
  EXPECT_EQ(saved.size(), 16u + 8u + 3u * (4u + 116u));
  EXPECT_EQ(ReadFile(dir_ / "copy.sav"), saved);
  EXPECT_TRUE(fs::is_fifo(Fifo())) << "the FIFO must stay a FIFO";
}

// No reader: refused at once with the reason, the session goes on and fails at its end.
TEST_F(TowerhostPressure, SaveIntoAFifoWithoutAReaderFailsAtOnce) {
  ASSERT_EQ(::mkfifo(Fifo().c_str(), 0600), 0);
  const testsupport::ChildResult r = RunScript("1", "save " + Fifo().string() + "\nshow\n");
  ASSERT_FALSE(r.timedOut) << r.Describe();
  EXPECT_EQ(r.Status(), 1) << r.Describe();
  EXPECT_TRUE(Has(r.out, "error: cannot write '" + Fifo().string() + "': the FIFO has no reader")) << r.Describe();
  EXPECT_TRUE(Has(r.out, "> show")) << r.Describe();
  EXPECT_TRUE(fs::is_fifo(Fifo()));
}

// The reader takes 4 KB of a save larger than a pipe holds, then goes away: the host is
// not ended by the signal, says the save was cut, and goes on with the session.
TEST_F(TowerhostPressure, ReaderThatGoesAwayMidWriteFailsTheSave) {
  ASSERT_EQ(::mkfifo(Fifo().c_str(), 0600), 0);
  const pid_t reader = StartReader(Fifo(), dir_ / "copy.sav", 4096);
  ASSERT_GT(reader, 0);
  const testsupport::ChildResult r =
      RunScript("2000", "save " + Fifo().string() + "\nsave " + (dir_ / "file.sav").string() + "\n");
  EXPECT_EQ(WaitFor(reader), 0);
  ASSERT_TRUE(r.exited) << r.Describe();
  EXPECT_EQ(r.exitCode, 1) << r.Describe();
  EXPECT_TRUE(Has(r.out, "error: cannot write '" + Fifo().string() +
                             "': Broken pipe, its reader went away before the end"))
      << r.Describe();
  EXPECT_TRUE(Has(r.out, "saved 2000 towers to " + (dir_ / "file.sav").string())) << r.Describe();
  EXPECT_EQ(ReadFile(dir_ / "copy.sav").size(), 4096u);
}

// The FIFO is the host's own standard input: a save into it would be read back as commands
// or, larger than the pipe holds, wait forever on the host itself. Refused by name.
TEST_F(TowerhostPressure, SaveIntoItsOwnStandardInputIsRefused) {
  ASSERT_EQ(::mkfifo(Fifo().c_str(), 0600), 0);
  const int in = ::open(Fifo().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(in, 0);
  const int commands = ::open(Fifo().c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(commands, 0);
  const std::string lines = "save " + Fifo().string() + "\nshow\n";
  ASSERT_EQ(::write(commands, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  ::close(commands);
  testsupport::ChildOptions options;
  options.stdinFd = in;
  options.timeout = std::chrono::seconds(60);
  const testsupport::ChildResult r = Run({"--towers", "1000", "--console"}, options);
  ::close(in);
  ASSERT_FALSE(r.timedOut) << r.Describe();
  EXPECT_EQ(r.Status(), 1) << r.Describe();
  EXPECT_TRUE(Has(r.out, "error: cannot write '" + Fifo().string() + "': it is the host's own standard input"))
      << r.Describe();
  EXPECT_TRUE(Has(r.out, "1000 towers")) << "the line after it ran\n" << r.Describe();
}

}  // namespace
