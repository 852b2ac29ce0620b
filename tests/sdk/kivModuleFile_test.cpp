// The settings file and its backups.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ConsoleCapture.h"
#include "FullFileSystem.h"
#include "TempDir.h"
#include "Unprivileged.h"
#include "kivFileOut.h"
#include "kivQModule.h"

namespace fs = std::filesystem;

namespace {

// Set, the file system is one without a rename that refuses to replace (as NFS is): the
// platform layer's renameat2 with RENAME_NOREPLACE lands here first and fails with EINVAL.
bool noReplaceUnsupported = false;
// Counts the calls turned away below, so a test can confirm that the platform layer's rename
// really reached this function.
int noReplaceRefused = 0;

}  // namespace

// Defined in the test binary, this renameat2 is found before the C library's by calls resolved
// through the dynamic linker. It refuses only RENAME_NOREPLACE requests, and only while
// noReplaceUnsupported is set; every other call is forwarded unchanged.
extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
  if (noReplaceUnsupported && (flags & RENAME_NOREPLACE) != 0) {
    ++noReplaceRefused;
    errno = EINVAL;
    return -1;
  }
  using Rename = int (*)(int, const char*, int, const char*, unsigned int);
  // RTLD_NEXT finds the next definition after this one, the library's. The static local means the
  // lookup happens only once.
  static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat2"));
  return real(fromFolder, from, toFolder, to, flags);
}

namespace {

// Writable globals that the parameters point at; a save reads whatever they hold at that moment.
char text[] = "hello world";
char emptyText[] = "";
int32_t count = 3;
float speed = 1.5f;

// A module with one parameter of each kind of line.
struct SettingsModule : kivModuleClass {
  KIV_DELETING_DESTRUCTOR(SettingsModule)
  explicit SettingsModule(const std::string& file) {
    // Setup takes the name, the settings file and the module text. The AddParam order below is the
    // line order in kExpected.
    Setup("test", file.c_str(), "mod", nullptr);
    AddParam(KIV_NEW kivParam("speed", PARAM_FLOAT, &speed));
    AddParam(KIV_NEW kivParam("count", PARAM_INT, &count));
    AddParam(KIV_NEW kivParam("empty", PARAM_STRING, emptyText));
    AddParam(KIV_NEW kivParam("blob", PARAM_OPAQUE, nullptr));
    AddParam(KIV_NEW kivParam("text", PARAM_STRING, text));
  }
};

// Trace of kExpected: speed 1.5 prints with five decimals as 1.50000. The empty string and the
// opaque parameter are written behind "//". No line break follows the last line.
const char* const kExpected =
    "// *** Module autosave ***\nmodule = mod\nspeed = 1.50000\ncount = 3\n//empty = \n//blob = \ntext = hello world";

TEST(Settings, FileHoldsHeaderModuleLineAndOneLinePerParameter) {
  TempDir dir;
  SettingsModule module(dir.File("settings.txt"));
  // A null name saves to the module's own file.
  EXPECT_EQ(module.Save(nullptr), 1);
  EXPECT_EQ(ReadFile(dir.File("settings.txt")), kExpected);
}

TEST(Settings, ModuleWithoutParametersWritesTwoLines) {
  TempDir dir;
  kivModuleClass module;
  module.Setup("m", dir.File("a.txt").c_str(), "", nullptr);
  EXPECT_EQ(module.Save(nullptr), 1);
  // Even with no parameters the header and the module line are written, the module line with an
  // empty value.
  EXPECT_EQ(ReadFile(dir.File("a.txt")), "// *** Module autosave ***\nmodule = ");
}

TEST(Settings, SavingUnderAnotherNameLeavesTheFileField) {
  TempDir dir;
  SettingsModule module(dir.File("own.txt"));
  EXPECT_EQ(module.Save(dir.File("other.txt").c_str()), 1);
  // Saving under another name writes only other.txt. module.file still names own.txt, and own.txt
  // is never created.
  EXPECT_EQ(std::string(module.file), dir.File("own.txt"));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"other.txt"}));
}

TEST(Settings, SaveReplacesEarlierContentAndKeepsPermissions) {
  TempDir dir;
  const std::string name = dir.File("settings.txt");
  // 5000 bytes of old content, longer than the new text, so any leftover tail would show if the
  // file were overwritten only from its start.
  WriteFile(name, std::string(5000, 'o'));
  ::chmod(name.c_str(), 0640);
  SettingsModule module(name);
  EXPECT_EQ(module.Save(nullptr), 1);
  EXPECT_EQ(ReadFile(name), kExpected);
  // The replacement must carry the old file's 0640 mode, and the single entry left shows no
  // temporary remains.
  EXPECT_EQ(fs::status(name).permissions(), fs::perms(0640));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"settings.txt"}));
}

TEST(Settings, UnopenableNameGivesZero) {
  TempDir dir;
  SettingsModule module(dir.File("missing/settings.txt"));
  EXPECT_EQ(module.Save(nullptr), 0);
  kivModuleClass unnamed;
  ConsoleCapture console;
  EXPECT_EQ(unnamed.Save(nullptr), 0) << "an empty file name";
  EXPECT_NE(console.Urgent().find("has no settings file name"), std::string::npos) << console.Urgent();
  // The folder itself is given as the name; dir still holds no entries, so no temporary was left
  // beside it.
  EXPECT_EQ(module.Save(dir.Path().c_str()), 0) << "a folder";
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(Settings, WriteProtectedFileIsNotReplaced) {
  TempDir dir;
  const std::string name = dir.File("settings.txt");
  WriteFile(name, "protected");
  // Run executes the save as the unprivileged user and treats an empty returned string as success.
  ASSERT_TRUE(unprivileged::HandOver(dir.Path()));
  ::chmod(name.c_str(), 0444);
  SettingsModule module(name);
  EXPECT_EQ(unprivileged::Run([&] { return module.Save(nullptr) == 0 ? "" : "Save wrote a protected file"; }), "");
  EXPECT_EQ(ReadFile(name), "protected");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"settings.txt"}));
}

TEST(Settings, SymbolicLinkReplacesTheFileItPointsTo) {
  TempDir dir;
  fs::create_directory(dir.Path() / "real");
  WriteFile(dir.File("real/settings.txt"), "old");
  fs::create_symlink("real/settings.txt", dir.Path() / "link.txt");
  SettingsModule module(dir.File("link.txt"));
  EXPECT_EQ(module.Save(nullptr), 1);
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "link.txt"));
  // The link stays a link, and the new content lands at its target inside real/.
  EXPECT_EQ(ReadFile(dir.File("real/settings.txt")), kExpected);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"link.txt", "real"}));
}

// Undoes kivSettings_WriteText's escapes.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // at() throws on a trailing lone backslash, failing the test instead of reading past the end.
    const char c = text.at(++i);
    if (c == 'x') {
      // Two hex digits follow \x: for example "7F" gives 127, and i then skips both digits.
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      // Any other escaped character stands for itself, so a doubled backslash yields one
      // backslash.
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
  }
  return out;
}

// The lines of a settings file after the header, each split at its first " = ".
std::vector<std::pair<std::string, std::string>> ReadSettings(const std::string& file) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::istringstream in(ReadFile(file));
  std::string line;
  // Skips the header line.
  std::getline(in, line);
  while (std::getline(in, line)) {
    // Split at the first " = ". A value containing " = " (texts 7 and 8) stays whole on the right,
    // and a name containing it reads back only if the writer escaped it.
    const size_t equals = line.find(" = ");
    EXPECT_NE(equals, std::string::npos) << line;
    if (equals != std::string::npos) entries.emplace_back(Unescape(line.substr(0, equals)), Unescape(line.substr(equals + 3)));
  }
  return entries;
}

// Each text must read back unchanged: line breaks that would otherwise start forged lines,
// backslashes, a literal "\n", control bytes, DEL and non-UTF-8 bytes. The module text and an odd
// parameter name must read back likewise.
TEST(Settings, TextsCannotForgeLinesAndReadBackAsTheyWere) {
  const std::string texts[] = {
      "two\nlines = 1",  "crlf\r\nforged = 2", "C:\\towers\\out", "\\n is no line break", "tab\there",
      "bell\a\x01\x1F", "del\x7F",              " = ",                  "a = b = c",            "  padded  ",
      "caf\xC3\xA9 \xFF",
  };
  TempDir dir;
  const std::string file = dir.File("settings.txt");
  // Each buffer is KIV_VALUE_TEXT_SIZE bytes, and kivText_Copy bounds every copy by that size.
  char values[std::size(texts)][KIV_VALUE_TEXT_SIZE];
  kivModuleClass module;
  module.Setup("m", file.c_str(), "module\nforged = 3", nullptr);
  for (size_t i = 0; i < std::size(texts); ++i) {
    kivText_Copy(values[i], sizeof values[i], texts[i].c_str());
    module.AddParam(KIV_NEW kivParam(("p" + std::to_string(i)).c_str(), PARAM_STRING, values[i]));
  }
  // Reuses values[0] for an extra parameter whose name holds " = " and a line break.
  module.AddParam(KIV_NEW kivParam("odd = name\n", PARAM_STRING, values[0]));
  ASSERT_EQ(module.Save(nullptr), 1);

  const auto entries = ReadSettings(file);
  // One entry per text, plus the module line and the odd-named parameter.
  ASSERT_EQ(entries.size(), std::size(texts) + 2) << ReadFile(file);
  EXPECT_EQ(entries[0], std::make_pair(std::string("module"), std::string("module\nforged = 3")));
  for (size_t i = 0; i < std::size(texts); ++i) {
    EXPECT_EQ(entries[i + 1].first, "p" + std::to_string(i));
    EXPECT_EQ(entries[i + 1].second, texts[i]) << i;
  }
  EXPECT_EQ(entries.back().first, "odd = name\n");
  // Ordinary texts are written as they are.
  EXPECT_NE(ReadFile(file).find("\np8 = a = b = c\n"), std::string::npos);
  // Leading and trailing spaces survive, so the reader must not trim values.
  EXPECT_NE(ReadFile(file).find("\np9 =   padded  \n"), std::string::npos);
}

TEST(Settings, LongNamesThatOpenAreSaved) {
  TempDir dir;
  // The longest name a folder entry may have: no room for a suffix after it.
  const std::string name = dir.File(std::string(255, 'n'));
  SettingsModule module(dir.File("own.txt"));
  EXPECT_EQ(module.Save(name.c_str()), 1);
  EXPECT_EQ(ReadFile(name), kExpected);
  WriteFile(name, "previous");
  // The second save replaces an existing file of the same long name; only that one entry remains
  // afterwards.
  EXPECT_EQ(module.Save(name.c_str()), 1);
  EXPECT_EQ(ReadFile(name), kExpected);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{std::string(255, 'n')}));
}

TEST(Settings, RootKeepsTheOwnerOfAReplacedFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to another owner";
  TempDir dir;
  const std::string name = dir.File("settings.txt");
  WriteFile(name, "user's");
  // 4321 and 4322 are just ids other than root's. The replacement must keep them together with the
  // 0604 mode.
  ASSERT_EQ(::chown(name.c_str(), 4321, 4322), 0);
  ::chmod(name.c_str(), 0604);
  SettingsModule module(name);
  EXPECT_EQ(module.Save(nullptr), 1);
  struct stat st;
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(ReadFile(name), kExpected);
}

// In a sticky folder only a file's owner may rename over it: another user's writable
// file there is not written in place either, and stays as it was.
TEST(Settings, OtherUsersWritableFileInAStickyFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "making files of two other users needs the superuser";
  TempDir dir;
  const std::string sticky = dir.File("shared");
  fs::create_directory(sticky);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  const std::string name = sticky + "/settings.txt";
  WriteFile(name, "previous");
  ASSERT_EQ(::chown(name.c_str(), 4321, 4321), 0);
  ASSERT_EQ(::chmod(name.c_str(), 0666), 0);
  SettingsModule module(name);
  // Only the child drops privileges, so the parent stays root for the checks after waitpid.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another user than the file's owner, who may write it but not replace it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ConsoleCapture console;
    // Nothing may be printed before the save; the save must then return 0 with a reason naming the
    // sticky folder.
    const bool named = console.Urgent().empty() && module.Save(nullptr) == 0 &&
                       console.Urgent().find("its folder '" + sticky + "' is sticky and the file is another user's") !=
                           std::string::npos;
    ::_exit(named ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "refused, naming the sticky folder";
  EXPECT_EQ(ReadFile(name), "previous");
  EXPECT_EQ(fs::directory_iterator(sticky)->path().filename(), "settings.txt");
  struct stat st;
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  // The owner is unchanged, so the file was not replaced by a new one owned by the child's user.
  EXPECT_EQ(st.st_uid, 4321u);
}

// Writing a file in place would let a reader find part of it, and a kill cut it: in a folder
// this user may not write, a writable file is refused, naming the folder, and stays whole.
TEST(Settings, WritableFileInAFolderWeCannotWriteIsRefusedNamingTheFolder) {
  TempDir dir;
  fs::create_directory(dir.Path() / "locked");
  const std::string name = dir.File("locked/settings.txt");
  WriteFile(name, "previous");
  // The folder is handed to the unprivileged user before being locked to 0555, so the refusal
  // comes from the folder's mode alone.
  ASSERT_TRUE(unprivileged::HandOver(dir.Path()));
  ::chmod(dir.File("locked").c_str(), 0555);
  SettingsModule module(name);
  EXPECT_EQ(unprivileged::Run([&]() -> std::string {
              ConsoleCapture console;
              if (module.Save(nullptr) != 0) return "the save wrote the file";
              // The whole expected reason; the folder is named, not the file, which is itself
              // writable.
              const std::string want = "cannot open '" + name + "': its folder '" + dir.File("locked") +
                                       "' is read-only to this user: the file is replaced whole, by a new file "
                                       "beside it, or not at all";
              return console.Urgent().find(want) != std::string::npos ? "" : "not said: " + console.Urgent();
            }),
            "");
  ::chmod(dir.File("locked").c_str(), 0755);
  EXPECT_EQ(ReadFile(name), "previous");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"locked"}));
  // The locked folder still holds settings.txt and dir holds only the folder, so no temporary was
  // made.
  EXPECT_EQ(fs::directory_iterator(dir.Path() / "locked")->path().filename(), "settings.txt");
}

// Folders that make no files, whatever the user: /proc's say "No such file" to a new name,
// which the reason must not put on the file itself.
TEST(Settings, FileInAFolderThatTakesNoNewFilesIsRefusedNamingTheFolder) {
  // /proc/self/comm holds this process's name. An in-place write would change what PR_GET_NAME
  // reports, so comparing the before and after values detects one.
  SettingsModule module("/proc/self/comm");
  char before[64] = {};
  ASSERT_EQ(::prctl(PR_GET_NAME, before), 0);
  ConsoleCapture console;
  EXPECT_EQ(module.Save(nullptr), 0);
  EXPECT_NE(console.Urgent().find("cannot open '/proc/self/comm': its folder '/proc/self' takes no new files"),
            std::string::npos)
      << console.Urgent();
  char after[64] = {};
  ASSERT_EQ(::prctl(PR_GET_NAME, after), 0);
  EXPECT_STREQ(after, before) << "the file was written in place";
}

// A real file system that is full (a small tmpfs, filled): the save and the backup fail with
// the reason, the file and its earlier backup stay whole, and no temporary is left.
TEST(Settings, FullFileSystemLeavesTheFileAndItsBackupsWhole) {
  TempDir dir;
  const fs::path full = dir.Path() / "full";
  fs::create_directory(full);
  const std::string name = (full / "settings.txt").string();
  // The body runs against the small file system at full. Each problem found appends text to the
  // result, so an empty string means every check passed.
  EXPECT_EQ(fullfs::Run(full, 64, [&]() -> std::string {
              WriteFile(name, "previous settings");
              SettingsModule module(name);
              // A backup is made while there is still room, so there is an earlier backup to
              // protect.
              if (module.backup_file(name.c_str()) == 0) return "no backup before the file system was full";
              std::vector<std::string> before;
              for (const auto& entry : fs::directory_iterator(full)) before.push_back(entry.path().filename());
              const std::string filled = fullfs::Fill(full / "filler");
              if (!filled.empty()) return filled;
              // filler is added by hand because it was made after the listing.
              before.push_back("filler");
              std::sort(before.begin(), before.end());
              std::string wrong;
              // Round 0 saves and round 1 backs up. Each must fail and name both the file and the
              // ENOSPC text.
              for (int round = 0; round < 2; ++round) {
                ConsoleCapture console;
                const char* what = round == 0 ? "the save" : "the backup";
                const int done = round == 0 ? module.Save(nullptr) : module.backup_file(name.c_str());
                if (done != 0) wrong += std::string(what) + " succeeded on a full file system\n";
                if (console.Urgent().find(name) == std::string::npos ||
                    console.Urgent().find(std::strerror(ENOSPC)) == std::string::npos)
                  wrong += std::string(what) + " gave no reason: " + console.Urgent() + "\n";
              }
              std::vector<std::string> after;
              for (const auto& entry : fs::directory_iterator(full)) {
                after.push_back(entry.path().filename());
                const std::string file = entry.path().filename();
                // Every entry except filler, meaning the file and its earlier backup, must still
                // hold the original text.
                if (file != "filler" && ReadFile(entry.path().string()) != "previous settings")
                  wrong += "'" + file + "' holds " + ReadFile(entry.path().string()) + "\n";
              }
              std::sort(after.begin(), after.end());
              // Any entry that appeared or vanished means a temporary or a partial backup was
              // left.
              if (after != before) wrong += "the folder's files changed: a temporary or a backup left\n";
              return wrong;
            }),
            "");
}

TEST(Settings, DeviceThatIsFullGivesZero) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  SettingsModule module("/dev/full");
  // The open works but the writes fail. Save returns 0, and the device remains a character device
  // instead of being replaced by a regular file.
  EXPECT_EQ(module.Save(nullptr), 0);
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST(Settings, FifoIsWrittenInPlace) {
  TempDir dir;
  const std::string name = dir.File("pipe");
  ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
  SettingsModule module(name);
  // With no reader, the open is refused at once instead of waiting for one.
  EXPECT_EQ(module.Save(nullptr), 0) << "no reader: refused instead of blocking";

  // O_NONBLOCK lets the test open the read end with no writer present. Once this end is held,
  // Save's open finds a reader.
  const int reader = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // kExpected is small enough to fit in the pipe's buffer, so the write completes before the
  // single read below.
  EXPECT_EQ(module.Save(nullptr), 1);
  char buffer[512] = {};
  const ssize_t got = ::read(reader, buffer, sizeof buffer - 1);
  ::close(reader);
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0), kExpected);
  EXPECT_TRUE(fs::is_fifo(name));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"pipe"}));
}

// Output calls that fail at one chosen step with "disk full".
enum class Step { None, Write, Fsync, Close, Rename };
// Shared by the Faulty* functions. SaveFailure::SetUp and NoTemporary set these before each use.
Step failStep;
int failAtCall;  // for Write: which write call fails (1 = the first)
int writeCalls;
int tempError;  // nonzero: no temporary file can be made, for this reason

int FaultyOpen(const char* path, int flags, int mode) {
  // Only names whose last part starts with ".kiv" are refused; the tests treat these as the
  // writer's temporaries. Every other open passes through.
  if (tempError != 0 && fs::path(path).filename().string().rfind(".kiv", 0) == 0) {
    errno = tempError;
    return -1;
  }
  return kivFileOut_SystemOps()->open(path, flags, mode);
}

long FaultyWrite(int fd, const void* data, size_t bytes) {
  // Writes are counted only while a write failure is armed. failAtCall 4 lets three writes succeed
  // first.
  if (failStep == Step::Write && ++writeCalls == failAtCall) {
    errno = ENOSPC;
    return -1;
  }
  return kivFileOut_SystemOps()->write(fd, data, bytes);
}
int FaultyFsync(int fd) {
  if (failStep == Step::Fsync) {
    errno = EIO;
    return -1;
  }
  return kivFileOut_SystemOps()->fsync(fd);
}
int FaultyClose(int fd) {
  // The descriptor is really closed before the failure is reported, so the caller sees ENOSPC
  // without a descriptor being left open.
  const int result = kivFileOut_SystemOps()->close(fd);
  if (failStep == Step::Close) {
    errno = ENOSPC;
    return -1;
  }
  return result;
}
int FaultyRename(const char* from, const char* to) {
  if (failStep == Step::Rename) {
    errno = ENOSPC;
    return -1;
  }
  return kivFileOut_SystemOps()->rename(from, to);
}

struct FailureCase {
  const char* what;
  Step step;
  int call;
};
// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class SaveFailure : public testing::TestWithParam<FailureCase> {
 protected:
  void SetUp() override {
    failStep = GetParam().step;
    failAtCall = GetParam().call;
    writeCalls = 0;
    tempError = 0;
    // Starts from the system operations and replaces five of them, so any other operation stays
    // real.
    ops = *kivFileOut_SystemOps();
    ops.open = &FaultyOpen;
    ops.write = &FaultyWrite;
    ops.fsync = &FaultyFsync;
    ops.close = &FaultyClose;
    ops.rename = &FaultyRename;
    // ops is a member, so the pointer stays valid for the whole test; TearDown passes nullptr in
    // its place.
    kivFileOut_SetOps(&ops);
  }
  void TearDown() override { kivFileOut_SetOps(nullptr); }
  kivFileOutOps ops;
};

TEST_P(SaveFailure, LeavesTheOldFileAndNoTemporaryFile) {
  TempDir dir;
  const std::string name = dir.File("settings.txt");
  WriteFile(name, "previous settings");
  SettingsModule module(name);
  ConsoleCapture console;
  EXPECT_EQ(module.Save(nullptr), 0);
  // Whichever step fails, the reason begins "cannot write" followed by the file's name.
  EXPECT_NE(console.Urgent().find("cannot write '" + name + "': "), std::string::npos) << console.Urgent();
  EXPECT_EQ(ReadFile(name), "previous settings");
  // Only the original name remains: no temporary is left on any failure path.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"settings.txt"}));
}

// While it lives, no temporary can be made (the folder refuses it with `error`).
struct NoTemporary {
  explicit NoTemporary(int error) {
    // Only open is faulty. Step::None keeps every later step real.
    ops.open = &FaultyOpen;
    failStep = Step::None;
    tempError = error;
    kivFileOut_SetOps(&ops);
  }
  ~NoTemporary() { kivFileOut_SetOps(nullptr); }
  // Members are initialized before the constructor body runs, so ops holds the system operations
  // before open is replaced.
  kivFileOutOps ops = *kivFileOut_SystemOps();
};

// Where no temporary can be made beside it, a file is never written in place: that would cut
// it first (under every name it has, a hard link's too), and a reader or a kill would find
// part of it. The save fails with the reason, and every name keeps the old content.
TEST(Settings, NoTemporaryMeansNoSave) {
  TempDir dir;
  const std::string name = dir.File("settings.txt");
  WriteFile(name, "precious");
  // The hard link gives the file a second name. An in-place write would change that name's content
  // too, so checking it shows no such write happened.
  ASSERT_EQ(::link(name.c_str(), dir.File("precious.txt").c_str()), 0);
  const struct {
    int error;
    std::string said;
  } cases[] = {
      {EACCES, "its folder '" + dir.Path().string() + "' takes no new files"},
      {ENAMETOOLONG, std::strerror(ENAMETOOLONG)},
      {ENOSPC, std::strerror(ENOSPC)},
  };
  for (const auto& c : cases) {
    // Scoped to one iteration, so the operations are restored at the end of each case.
    NoTemporary refused(c.error);
    SettingsModule module(name);
    ConsoleCapture console;
    EXPECT_EQ(module.Save(nullptr), 0) << c.said;
    EXPECT_NE(console.Urgent().find("cannot open '" + name + "': " + c.said), std::string::npos) << console.Urgent();
    EXPECT_EQ(ReadFile(name), "precious") << c.said;
    EXPECT_EQ(ReadFile(dir.File("precious.txt")), "precious") << c.said;
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"precious.txt", "settings.txt"})) << c.said;
  }
}

// A non-blocking standard output whose reader is slow: the writer waits for room instead
// of losing what did not fit.
TEST(Settings, NonBlockingStandardOutputIsWaitedFor) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeEnds[0]);
    // dup2 places the pipe's write end at standard output.
    if (::dup2(pipeEnds[1], STDOUT_FILENO) != STDOUT_FILENO) ::_exit(2);
    ::fcntl(STDOUT_FILENO, F_SETFL, ::fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    // 1 MiB is far more than a pipe holds, so the writer must wait while the parent reads.
    const std::string text(1 << 20, 'x');
    kivFileOut* out = kivFileOut_Open("/dev/stdout");
    const int written = kivFileOut_Write(out, text.data(), text.size());
    ::_exit(kivFileOut_Close(out) == 1 && written == 1 ? 0 : 1);
  }
  ::close(pipeEnds[1]);
  ::usleep(200 * 1000);  // the pipe fills and the writer meets EAGAIN
  // The parent closed its own write end, so read returns 0 once the child exits. Reads interrupted
  // with EINTR are retried.
  size_t total = 0;
  char buffer[65536];
  for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) != 0;)
    if (got > 0) total += static_cast<size_t>(got);
    else if (errno != EINTR) break;
  ::close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Exactly 1 MiB arrived, so nothing was dropped when the pipe was full.
  EXPECT_EQ(total, size_t{1} << 20);
}

// Any other reason (a full disk, no descriptors) would fail in place too, after the old
// content was cut: the old file stays.
TEST(Settings, TemporaryRefusedForLackOfRoomLeavesTheOldFile) {
  kivFileOutOps ops = *kivFileOut_SystemOps();
  ops.open = &FaultyOpen;
  failStep = Step::None;
  kivFileOut_SetOps(&ops);
  TempDir dir;
  const std::string name = dir.File("settings.txt");
  WriteFile(name, "previous settings");
  SettingsModule module(name);
  // Each error in turn on the same module; each reason must carry that error's strerror text.
  for (int error : {ENOSPC, EMFILE, EIO}) {
    tempError = error;
    ConsoleCapture console;
    EXPECT_EQ(module.Save(nullptr), 0);
    EXPECT_NE(console.Urgent().find(std::strerror(error)), std::string::npos) << console.Urgent();
  }
  kivFileOut_SetOps(nullptr);
  EXPECT_EQ(ReadFile(name), "previous settings");
}

// The five cases fail the first write, the fourth write, fsync, close or rename. The lambda names
// each instance by its what field.
INSTANTIATE_TEST_SUITE_P(Steps, SaveFailure,
                         testing::Values(FailureCase{"FirstWrite", Step::Write, 1},
                                         FailureCase{"LaterWrite", Step::Write, 4},
                                         FailureCase{"Flush", Step::Fsync, 0}, FailureCase{"Close", Step::Close, 0},
                                         FailureCase{"Rename", Step::Rename, 0}),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.what; });

// Backups.

kivLocalTime fixedTime;
void FixedClock(kivLocalTime* out) { *out = fixedTime; }

class Backup : public testing::Test {
 protected:
  // Every backup in this fixture gets the same fixed time, so the stamped names are known in
  // advance.
  void SetUp() override {
    fixedTime = {2004, 3, 9, 8, 5, 7};
    kivFile_SetClock(&FixedClock);
  }
  void TearDown() override { kivFile_SetClock(nullptr); }
  TempDir dir;
};

TEST_F(Backup, CopiesToATimeStampedName) {
  const std::string name = dir.File("settings.txt");
  WriteFile(name, "first");
  kivModuleClass module;
  module.Setup("m", name.c_str(), "", nullptr);
  // Backup() copies the module's own file, the name given to Setup.
  EXPECT_NE(module.Backup(), 0);
  EXPECT_EQ(ReadFile(name + ".2004y03m09d_08_05_07"), "first");

  // The same second again, and again: each backup keeps its own name, numbered, none
  // replaces another.
  for (const char* text : {"second", "third", "fourth", "fifth"}) {
    WriteFile(name, text);
    EXPECT_NE(module.backup_file(name.c_str()), 0) << text;
  }
  EXPECT_EQ(ReadFile(name + ".2004y03m09d_08_05_07"), "first");
  EXPECT_EQ(ReadFile(name + ".2004y03m09d_08_05_07_2"), "second");
  EXPECT_EQ(ReadFile(name + ".2004y03m09d_08_05_07_3"), "third");
  EXPECT_EQ(ReadFile(name + ".2004y03m09d_08_05_07_5"), "fifth");
  // Trace: the first backup takes the unnumbered name, and the second through fifth take _2 to _5,
  // since numbering starts at 2. Five backups plus the file make 6 entries.
  EXPECT_EQ(dir.Entries().size(), 6u);
}

TEST_F(Backup, SuffixPadsEverythingButTheYear) {
  const std::string name = dir.File("s");
  WriteFile(name, "x");
  kivModuleClass module;
  // The year 987 stays three digits; every other field is padded to two.
  fixedTime = {987, 12, 31, 23, 59, 0};
  EXPECT_NE(module.backup_file(name.c_str()), 0);
  EXPECT_TRUE(fs::exists(name + ".987y12m31d_23_59_00"));
  fixedTime = {2025, 1, 1, 0, 0, 0};
  EXPECT_NE(module.backup_file(name.c_str()), 0);
  EXPECT_TRUE(fs::exists(name + ".2025y01m01d_00_00_00"));
}

TEST_F(Backup, NothingToCopyGivesZero) {
  kivModuleClass module;
  EXPECT_EQ(module.backup_file(dir.File("none.txt").c_str()), 0);
  EXPECT_EQ(module.backup_file(nullptr), 0);
  EXPECT_EQ(module.Backup(), 0) << "no file name at all";
  fs::create_directory(dir.Path() / "folder");
  // The folder exists, but copying it fails, and nothing new is created.
  EXPECT_EQ(module.backup_file(dir.File("folder").c_str()), 0) << "a folder passes the test, its copy fails";
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"folder"}));
}

TEST_F(Backup, NameWhoseBackupWouldNotFitIsRefused) {
  // 234 characters make a backup name of exactly 255; one more does not fit.
  const std::string prefix = dir.File("");
  ASSERT_LT(prefix.size(), 200u);
  // The whole path of fits is 234 characters; with the 21-character stamp its backup path is 255.
  // tooLong's file exists, yet its backup is refused, so the limit applies to the whole backup
  // path.
  const std::string fits = prefix + std::string(234 - prefix.size(), 'f');
  const std::string tooLong = prefix + std::string(235 - prefix.size(), 'g');
  WriteFile(fits, "a");
  WriteFile(tooLong, "b");
  kivModuleClass module;
  EXPECT_NE(module.backup_file(fits.c_str()), 0);
  EXPECT_TRUE(fs::exists(fits + ".2004y03m09d_08_05_07"));
  EXPECT_EQ(module.backup_file(tooLong.c_str()), 0);
  // The two files and one backup: nothing was made for the long name.
  EXPECT_EQ(dir.Entries().size(), 3u) << "nothing created for the long name";
}

// A link planted at the backup name is never written through nor replaced: it takes the
// name as a backup there would, whether it reaches a file or nothing, and the backup gets the
// next number.
TEST_F(Backup, LinkPlantedAtTheBackupNameIsNeverFollowed) {
  const std::string name = dir.File("settings.txt");
  WriteFile(name, "settings");
  WriteFile(dir.File("victim"), "precious");
  fs::create_symlink(dir.File("victim"), name + ".2004y03m09d_08_05_07");
  fs::create_symlink(dir.File("nowhere"), name + ".2004y03m09d_08_05_08");
  kivModuleClass module;
  EXPECT_NE(module.backup_file(name.c_str()), 0);
  // Moves the clock one second forward, so the second backup meets the dangling link.
  fixedTime.second = 8;
  EXPECT_NE(module.backup_file(name.c_str()), 0);
  EXPECT_EQ(ReadFile(dir.File("victim")), "precious");
  // The dangling link's target was never created, so the backup did not write through the link.
  EXPECT_FALSE(fs::exists(dir.File("nowhere")));
  EXPECT_TRUE(fs::is_symlink(name + ".2004y03m09d_08_05_08")) << "the dangling link left as it was";
  for (const char* backup : {".2004y03m09d_08_05_07_2", ".2004y03m09d_08_05_08_2"}) {
    EXPECT_FALSE(fs::is_symlink(name + backup)) << backup;
    EXPECT_EQ(ReadFile(name + backup), "settings");
  }
}

// Whatever else holds a backup's name is left as it is, without waiting on it: the backup
// takes the next number.
TEST_F(Backup, AnythingAtTheBackupNameIsLeftAlone) {
  const std::string name = dir.File("settings.txt");
  WriteFile(name, "settings");
  const std::string first = name + ".2004y03m09d_08_05_07";
  // A FIFO, a folder and another's file take the first three names. Opening a FIFO could wait for
  // a reader, and the backup must not.
  ASSERT_EQ(::mkfifo(first.c_str(), 0600), 0);
  ASSERT_TRUE(fs::create_directory(first + "_2"));
  WriteFile(first + "_3", "another's");
  kivModuleClass module;
  EXPECT_NE(module.backup_file(name.c_str()), 0);
  EXPECT_TRUE(fs::is_fifo(first));
  EXPECT_TRUE(fs::is_empty(first + "_2"));
  EXPECT_EQ(ReadFile(first + "_3"), "another's");
  // The backup lands at _4, the first free number.
  EXPECT_EQ(ReadFile(first + "_4"), "settings");
}

// Where the file system has no rename that refuses to replace, a backup takes its name as a
// second name of the finished copy (a hard link), which fails just as well when the name is
// taken, and the copy's temporary name goes.
TEST_F(Backup, AFileSystemWithoutANoReplaceRenameTakesTheNameByALink) {
  const std::string name = dir.File("settings.txt");
  WriteFile(name, "settings");
  kivModuleClass module;
  // From here on the interposed renameat2 refuses RENAME_NOREPLACE.
  noReplaceUnsupported = true;
  errno = 0;
  // Copying onto its own name: the name is taken, so the link fallback fails with EEXIST.
  EXPECT_EQ(kivFile_CopyNew(name.c_str(), name.c_str()), 0);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_NE(module.backup_file(name.c_str()), 0);
  EXPECT_NE(module.backup_file(name.c_str()), 0);
  noReplaceUnsupported = false;
  // Three refused renames: one from kivFile_CopyNew and one for each backup.
  EXPECT_EQ(noReplaceRefused, 3) << "the layer's rename did not come here";
  EXPECT_EQ(ReadFile(name + ".2004y03m09d_08_05_07"), "settings");
  EXPECT_EQ(ReadFile(name + ".2004y03m09d_08_05_07_2"), "settings");
  // A link count of 1 means the temporary name was removed after the backup name was linked.
  EXPECT_EQ(fs::hard_link_count(name + ".2004y03m09d_08_05_07"), 1u) << "the temporary name removed";
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"settings.txt", "settings.txt.2004y03m09d_08_05_07",
                                                     "settings.txt.2004y03m09d_08_05_07_2"}));
}

TEST_F(Backup, KeepsTheModeAndNeverLeavesAPartialCopy) {
  const std::string name = dir.File("settings.txt");
  const std::string content(200000, 's');
  WriteFile(name, content);
  ::chmod(name.c_str(), 0640);
  const std::string backup = name + ".2004y03m09d_08_05_07";
  kivModuleClass module;
  EXPECT_NE(module.backup_file(name.c_str()), 0);
  EXPECT_EQ(fs::status(backup).permissions(), fs::perms(0640));
  EXPECT_EQ(ReadFile(backup), content);

  // A disk that fills during the copy (a file size limit stands in for it): the earlier
  // backup stays whole, and no piece of the new one is left anywhere.
  WriteFile(name, std::string(200000, 't'));
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // SIGXFSZ is ignored because its default action ends the process. A write past the limit then
  // fails with EFBIG ("File too large").
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  // Writes beyond 4096 bytes fail, well short of the 200000-byte copy.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  ConsoleCapture console;
  const int result = module.backup_file(name.c_str());
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(result, 0);
  EXPECT_NE(console.Urgent().find("File too large"), std::string::npos) << console.Urgent();
  EXPECT_NE(console.Urgent().find(backup), std::string::npos) << console.Urgent();
  // The earlier backup is untouched, and only the file and that backup remain.
  EXPECT_EQ(ReadFile(backup), content);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"settings.txt", "settings.txt.2004y03m09d_08_05_07"}));
}

TEST_F(Backup, FolderWhereNoCopyCanBeMadeIsReported) {
  fs::create_directory(dir.Path() / "locked");
  const std::string name = dir.File("locked/settings.txt");
  WriteFile(name, "settings");
  ASSERT_TRUE(unprivileged::HandOver(dir.Path()));
  ::chmod(dir.File("locked").c_str(), 0555);
  kivModuleClass module;
  EXPECT_EQ(unprivileged::Run([&]() -> std::string {
              ConsoleCapture console;
              // Run as the unprivileged user with the folder at 0555: the copy cannot be created,
              // and the reason carries the system's "Permission denied".
              if (module.backup_file(name.c_str()) != 0) return "backup_file made a copy";
              if (console.Urgent().find("Permission denied") == std::string::npos)
                return "no reason given: " + console.Urgent();
              return "";
            }),
            "");
  ::chmod(dir.File("locked").c_str(), 0755);
  // The locked folder still holds only settings.txt as its first entry, so no copy or temporary
  // was made there.
  EXPECT_EQ(fs::directory_iterator(dir.Path() / "locked")->path().filename(), "settings.txt");
}

TEST_F(Backup, BackupCallsTheDerivedBackupFile) {
  struct Derived : kivModuleClass {
    KIV_DELETING_DESTRUCTOR(Derived)
    int backup_file(const char* name) override {
      asked = name;
      return 7;
    }
    std::string asked;
  } module;
  module.Setup("m", "own.txt", "", nullptr);
  // Backup() calls the overriding backup_file with the module's file name and returns its result,
  // 7.
  EXPECT_EQ(module.Backup(), 7);
  EXPECT_EQ(module.asked, "own.txt");
}

}  // namespace
