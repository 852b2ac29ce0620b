// towerhost.exe as a program on Windows: the default scene (the refusal of pictures is
// picturesAbsent_test.cpp's), scripts written on Windows, UTF-8 names, the output folder's lock, and plug-ins that throw or exit.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"
#include "console.h"
#include "options.h"
#include "outputFolder.h"

namespace fs = std::filesystem;

namespace {

testsupport::ChildResult RunTowerhost(std::vector<std::string> args, const std::string& workDir = {}) {
  args.insert(args.begin(), TOWERHOST_PROGRAM);
  testsupport::ChildOptions options;
  options.mergeOutput = true;
  options.workDir = workDir;
  return testsupport::RunChild(args, options);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(TowerhostWindows, DefaultSceneRunsSavesAndLeaksNothing) {
  TempDir dir;
  const testsupport::ChildResult run = RunTowerhost({"--towers", "3", "--frames", "20", "--out", dir.File("out")});
  ASSERT_EQ(run.Status(), 0) << run.Describe();
  EXPECT_TRUE(Has(run.out, "state identical")) << run.out;
  EXPECT_TRUE(Has(run.out, "kivMemLeak: no leaks")) << run.out;
  const std::string settings = ReadFile(dir.File("out") + "\\acttower.settings");
  EXPECT_EQ(settings.rfind("// *** Module autosave ***\r\nmodule = ", 0), 0u) << "text with Windows' line ends";
  EXPECT_TRUE(fs::is_regular_file(dir.File("out") + "\\towers.sav"));
}

// A plug-in named in a folder the Windows way is taken as given; a bare name is the file in
// the current folder, as on Linux (options_test.cpp).
TEST(TowerhostWindows, APluginInAFolderIsTakenAsGiven) {
  for (const char* given : {"C:\\plugins\\actTower.dll", "plugins\\actTower.dll", "C:actTower.dll"}) {
    const char* argv[] = {"towerhost", "--plugin", given};
    towerhost::HostOptions o;
    std::string error;
    ASSERT_TRUE(towerhost::ParseOptions(3, argv, &o, &error)) << error;
    EXPECT_EQ(o.plugin, given);
  }
}

// Lines ending in "\r\n", as Windows' editors write them, and UTF-8 names throughout. The
// command line arrives in UTF-16, read as such ("\u5854" has no form in a Western ANSI code
// page, which a program's narrow argv is in).
TEST(TowerhostWindows, ScriptsWrittenOnWindowsAndUtf8Names) {
  TempDir dir;
  // In UTF-8, as the program passes names on (TempDir::File would read a narrow name in the
  // ANSI code page).
  const std::u8string wideFolder = (dir.Path() / u8"T\u00fcrme_\u5854").u8string();
  const std::string folder(wideFolder.begin(), wideFolder.end());
  const std::string save = folder + "\\\xC3\xA9tat.sav";
  const std::string script = dir.File("script.txt");
  std::ofstream(script, std::ios::binary) << "# a comment\r\nspawn 1 0 2\r\nstep 3\r\nsave " << save
                                          << "\r\nload " << save << "\r\nLOD_range 20\r\nquit\r\n";
  const testsupport::ChildResult run =
      RunTowerhost({"--towers", "1", "--frames", "1", "--out", folder, "--script", script});
  ASSERT_EQ(run.Status(), 0) << run.Describe();
  EXPECT_FALSE(Has(run.out, "error:")) << run.out;
  EXPECT_TRUE(Has(run.out, "> spawn 1 0 2\n")) << "the script echoed without its line ends' carriage returns";
  // Named as typed, backslashes and all, as every message names a file.
  EXPECT_TRUE(Has(run.out, "saved 2 towers to " + save + "\n")) << run.out;
  EXPECT_TRUE(Has(run.out, "loaded 2 towers from " + save + "\n")) << run.out;
  const fs::path wide(std::u8string(folder.begin(), folder.end()));
  EXPECT_TRUE(fs::is_regular_file(wide / u8"acttower.settings")) << "the folder named in UTF-16 at the system";
  EXPECT_TRUE(fs::is_regular_file(wide / u8"\u00e9tat.sav"));
}

// Paths with blanks, as Windows has them ("C:\Users\Jo Smith\...", "Program Files"): on the
// command line as one argument, and in the console as the rest of a save or load line or in
// double quotes (which keep a blank that begins the name); a script saved by a Windows editor,
// with its byte order mark. Each file is named in messages as typed.
TEST(TowerhostWindows, PathsWithBlanksOnTheCommandLineAndInTheConsole) {
  TempDir dir;
  const std::string user = dir.File("Users\\Jo Smith"), programs = dir.File("Program Files\\act Tower");
  ASSERT_TRUE(fs::create_directories(user));
  ASSERT_TRUE(fs::create_directories(programs));
  const std::string plain = user + "\\my towers.sav", quoted = programs + "\\ lead.sav";
  const std::string script = user + "\\session script.txt";
  std::ofstream(script, std::ios::binary) << "\xEF\xBB\xBFstep 2\r\nsave " << plain << "\r\nload " << plain
                                          << "\r\nsave \"" << quoted << "\"\r\nload \"" << quoted << "\"\r\n";
  const testsupport::ChildResult run =
      RunTowerhost({"--towers", "2", "--out", programs + "\\out dir", "--script", script});
  ASSERT_EQ(run.Status(), 0) << run.Describe();
  EXPECT_TRUE(Has(run.out, "> step 2\n")) << run.out;
  for (const std::string& file : {plain, quoted}) {
    EXPECT_TRUE(Has(run.out, "saved 2 towers to " + file + "\n")) << run.out;
    EXPECT_TRUE(Has(run.out, "loaded 2 towers from " + file + "\n")) << run.out;
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
  }
  EXPECT_TRUE(fs::is_regular_file(programs + "\\out dir\\acttower.settings"));
}

// A name that ends in a dot or a blank, which Windows drops ("x.sav." would replace "x.sav",
// a folder "od2 " would be made as "od2"), is refused by name: by the console's save and
// load, leaving the file of the shorter name as it was, and as the output folder, before any
// folder on the way is made.
TEST(TowerhostWindows, NamesEndingInADotOrABlankAreRefused) {
  TempDir dir;
  const std::string saves = dir.File("saves"), kept = saves + "\\x.sav", script = dir.File("script.txt");
  ASSERT_TRUE(fs::create_directories(saves));
  WriteFile(kept, "kept");
  std::ofstream(script, std::ios::binary) << "save " << kept << ".\nsave \"" << kept << " \"\nload " << kept << ".\n";
  testsupport::ChildResult run = RunTowerhost({"--towers", "1", "--out", dir.File("out"), "--script", script});
  EXPECT_EQ(run.Status(), 1) << run.Describe();
  EXPECT_TRUE(Has(run.out, "the name 'x.sav.' ends in a dot, which Windows drops from a name (it would reach 'x.sav')"))
      << run.out;
  EXPECT_TRUE(Has(run.out, "the name 'x.sav ' ends in a blank")) << run.out;
  EXPECT_FALSE(Has(run.out, "saved ")) << run.out;
  EXPECT_EQ(ReadFile(kept), "kept");
  for (const std::string& folder : {std::string("od2 "), std::string("od3."), std::string("od4 \\inner")}) {
    SCOPED_TRACE(folder);
    run = RunTowerhost({"--towers", "1", "--frames", "1", "--out", folder}, dir.Path().string());
    EXPECT_EQ(run.Status(), 1) << run.Describe();
    EXPECT_TRUE(Has(run.out, "towerhost: the output folder: '")) << run.out;
    EXPECT_TRUE(Has(run.out, "which Windows drops from a name")) << run.out;
  }
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"out", "saves", "script.txt"})) << "a folder made on the way";
}

// A plug-in file without an extension is loaded as the file it is (the loader would add
// ".dll" and look for another).
TEST(TowerhostWindows, APluginWithoutAnExtensionIsLoaded) {
  TempDir dir;
  ASSERT_TRUE(CopyFileA(TOWER_PLUGIN, dir.File("actTower").c_str(), FALSE));
  const testsupport::ChildResult run =
      RunTowerhost({"--plugin", dir.File("actTower"), "--towers", "1", "--frames", "2", "--out", dir.File("out")});
  EXPECT_EQ(run.Status(), 0) << run.Describe();
}

// Appends the manifest resource `name` to the std::string at `found`.
BOOL CALLBACK CollectManifest(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR found) {
  const HRSRC resource = FindResourceA(module, name, type);
  const HGLOBAL data = resource != nullptr ? LoadResource(module, resource) : nullptr;
  if (data != nullptr)
    reinterpret_cast<std::string*>(found)->append(static_cast<const char*>(LockResource(data)),
                                                  SizeofResource(module, resource));
  return TRUE;
}

// The programs carry no manifest that sets their code page (Windows 10 1903 and later only):
// they read their command line in UTF-16 themselves.
TEST(TowerhostWindows, TheProgramCarriesNoCodePageManifest) {
  const HMODULE program = LoadLibraryExA(TOWERHOST_PROGRAM, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(program, nullptr);
  std::string manifests;
  EnumResourceNamesA(program, MAKEINTRESOURCEA(24), &CollectManifest, reinterpret_cast<LONG_PTR>(&manifests));
  FreeLibrary(program);
  EXPECT_EQ(manifests.find("activeCodePage"), std::string::npos) << manifests;
}

// The plug-in given in Windows' own spellings: drive and backslashes, the current drive's
// root, a name in the current folder.
TEST(TowerhostWindows, PluginPathsInWindowsSpelling) {
  TempDir dir;
  wchar_t full[MAX_PATH];
  ASSERT_GT(GetFullPathNameW(fs::path(TOWER_PLUGIN).wstring().c_str(), MAX_PATH, full, nullptr), 0u);
  const std::string drive = fs::path(full).string();
  ASSERT_EQ(drive.substr(1, 2), ":\\") << drive;
  const fs::path folder = fs::path(full).parent_path();
  const struct {
    std::string plugin, workDir;
  } cases[] = {{drive, ""}, {drive.substr(2), ""}, {fs::path(full).filename().string(), folder.string()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plugin);
    const testsupport::ChildResult run =
        RunTowerhost({"--plugin", c.plugin, "--towers", "1", "--frames", "2", "--out", dir.File("out")}, c.workDir);
    EXPECT_EQ(run.Status(), 0) << run.Describe();
  }
}

// An output folder that names a device, or lies in one, is refused by name before any
// folder on the way is made.
TEST(TowerhostWindows, AnOutputFolderNamingADeviceIsRefusedFirst) {
  TempDir dir;
  for (const std::string& out : {std::string("NUL"), std::string("CON:"), std::string("con.d"),
                                 dir.File("x") + "\\COM1", dir.File("y") + "/z/lpt1.d", dir.File("w") + "\\AUX\\v"}) {
    SCOPED_TRACE(out);
    const testsupport::ChildResult run = RunTowerhost({"--towers", "1", "--frames", "1", "--out", out}, dir.Path().string());
    EXPECT_EQ(run.Status(), 1) << run.Describe();
    EXPECT_TRUE(Has(run.out, "towerhost: the output folder: '")) << run.out;
    EXPECT_TRUE(Has(run.out, "names the device ")) << run.out;
    EXPECT_TRUE(dir.Entries().empty()) << "a folder made on the way";
  }
}

// Another process holding the folder's lock: towerhost waits, then names it; once it lets go
// the run goes ahead.
TEST(TowerhostWindows, AFolderInUseNamesItsHolder) {
  TempDir dir;
  const std::string out = dir.File("out");
  fs::create_directories(out);
  const std::string lockFile = out + "\\" + towerhost::kLockFileName;
  const HANDLE lock = CreateFileA(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  const std::string pid = std::to_string(GetCurrentProcessId()) + "\n";
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(lock, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr));
  // The byte the hosts lock, beyond the pid they read.
  OVERLAPPED at{};
  at.Offset = 0x7FFFFFFF;
  ASSERT_TRUE(LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));
  testsupport::ChildResult run = RunTowerhost({"--towers", "1", "--frames", "1", "--out", out, "--lock-wait", "1"});
  EXPECT_EQ(run.Status(), 1) << run.Describe();
  EXPECT_TRUE(Has(run.out, "the output folder '" + out + "' is in use: process " + std::to_string(GetCurrentProcessId()) +
                               " holds its lock file"))
      << run.out;
  UnlockFileEx(lock, 0, 1, 0, &at);
  CloseHandle(lock);
  run = RunTowerhost({"--towers", "1", "--frames", "1", "--out", out, "--lock-wait", "1"});
  EXPECT_EQ(run.Status(), 0) << run.Describe();
}

// The lock file cannot be removed or renamed while a host holds it: a second host would
// make a new one, which nobody has locked.
TEST(TowerhostWindows, TheLockFileStaysWhileItsHolderRuns) {
  TempDir dir;
  const std::string out = dir.File("out");
  const std::string lockFile = out + "\\" + towerhost::kLockFileName;
  towerhost::FolderLock first;
  std::string error;
  ASSERT_TRUE(first.Acquire(out, 0, &error)) << error;
  EXPECT_FALSE(DeleteFileA(lockFile.c_str())) << "the lock file was removed while held";
  EXPECT_FALSE(MoveFileExA(lockFile.c_str(), (out + "\\moved").c_str(), 0)) << "the lock file was renamed while held";
  const testsupport::ChildResult run = RunTowerhost({"--towers", "1", "--frames", "1", "--out", out, "--lock-wait", "1"});
  EXPECT_EQ(run.Status(), 1) << run.Describe();
  EXPECT_TRUE(Has(run.out, "the output folder '" + out + "' is in use: process " + std::to_string(GetCurrentProcessId()) +
                               " holds its lock file"))
      << run.out;
  EXPECT_FALSE(fs::exists(out + "\\acttower.settings")) << "the second host wrote into the folder";
}

// A plug-in that throws where the host calls it, or ends the process, fails the run with
// one message naming the plug-in and the call; one the host refuses is named with the
// reason. Windows' exit handlers are not told the
// status: the message says "exit".
TEST(TowerhostWindows, APluginThatThrowsOrExitsFailsTheRun) {
  TempDir dir;
  const struct {
    const char* module;
    const char* message;
  } cases[] = {
      {FAKE_THROW1_MODULE, "' failed: GetSdkInfo threw an exception: no description today\n"},
      {FAKE_THROW2_MODULE, "' failed: CreateObjClass threw an exception: no class today\n"},
      {FAKE_THROW3_MODULE, "' failed: CreateObjClass threw something that is not a std::exception\n"},
      {FAKE_THROW4_MODULE, "' failed: an actor's Update threw an exception: no update today\n"},
      {FAKE_EXITS_MODULE, "' ended the process (exit) during an actor's Update\n"},
      {FAKE_VERSION_MODULE, "' was built against another SDK layout"},
      {FAKE_OTHER_ABI_MODULE, "' speaks the Itanium C++ ABI, this host the MSVC one; refusing it\n"},
      {FAKE_NO_FACTORY_MODULE, "' exports no CreateObjClass"},
      {FAKE_DATA_INFO_MODULE, "' exports GetSdkInfo as data, not as a function; refusing it\n"},
      {FAKE_DATA_FACTORY_MODULE, "' exports CreateObjClass as data, not as a function; refusing it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    const testsupport::ChildResult run =
        RunTowerhost({"--plugin", c.module, "--towers", "1", "--frames", "2", "--out", dir.File("out")});
    EXPECT_EQ(run.Status(), 1) << run.Describe();
    EXPECT_TRUE(Has(run.out, std::string("the plug-in '") + c.module)) << run.out;
    EXPECT_TRUE(Has(run.out, c.message)) << run.out;
  }
}

// A plug-in that aborts or faults in a call fails the run with status 1 and one message naming
// the plug-in, the call and how it ended, before the system would report a crash of its own.
// One that throws out of a destructor (declared noexcept(false), which Windows' slot 0 lets
// through into the host) is named once: the abort that follows is that end. One that runs out
// of memory stops the run as the host's own running out does: the host ends the plug-in's
// exception in the call, whose destruction is the plug-in's code and would run after the
// host unloaded the DLL.
TEST(TowerhostWindows, APluginThatAbortsOrFaultsIsNamed) {
  TempDir dir;
  const std::string plugin = std::string("towerhost: the plug-in '") + FAKE_ACTOR_MODULE + "' ";
  const struct {
    const char* fault;
    int status;
    std::string message;
  } cases[] = {
      {"abort-update", 1, plugin + "ended the process (abort) during an actor's Update\n"},
      {"fault-update", 1, plugin + "ended the process (access violation) during an actor's Update\n"},
      {"abort-selectlod", 1, plugin + "ended the process (abort) during an actor's SelectLOD\n"},
      {"trap-createobj", 1, plugin + "ended the process (illegal instruction) during the class's CreateObj\n"},
      {"throw-destructor", 3,
       plugin + "failed: an actor's destructor threw an exception: no destruction today; the process stops\n"},
      {"throw-classdestructor", 3,
       plugin + "failed: the class's destructor threw an exception: no class destruction today; the process stops\n"},
      {"no-memory-create", 1, "towerhost: out of memory: the run stopped"},
      {"no-memory-update", 1, "towerhost: out of memory: the run stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    testsupport::ChildOptions options;
    options.mergeOutput = true;
    options.setEnv = {std::string("FAKE_ACTOR=") + c.fault};
    const testsupport::ChildResult run = testsupport::RunChild(
        {TOWERHOST_PROGRAM, "--plugin", FAKE_ACTOR_MODULE, "--towers", "1", "--frames", "2", "--out", dir.File("out")},
        options);
    EXPECT_EQ(run.Status(), c.status) << run.Describe();
    EXPECT_TRUE(Has(run.out, c.message)) << run.out;
    EXPECT_EQ(run.out.find("ended the process"), run.out.rfind("ended the process")) << "said once\n" << run.out;
    EXPECT_FALSE(Has(run.out, "Unhandled")) << "no crash report of the system's\n" << run.out;
  }
}

}  // namespace
