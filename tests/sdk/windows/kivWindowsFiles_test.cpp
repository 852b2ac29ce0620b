// The settings file and its backups through the Windows layer: text written as a text-mode
// stream writes it, the local time of GetLocalTime, the replacement in one step, and the
// names and paths Windows treats apart (devices, links, long and non-ASCII paths).
#include <fcntl.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ConsoleCapture.h"
#include "TempDir.h"
#include "kivFile.h"
#include "kivFileCheck.h"
#include "kivFileOut.h"
#include "kivQModule.h"
#include "kivWinPath.h"

namespace fs = std::filesystem;

namespace {

char text[] = "hello world";
int32_t count = 3;

struct SettingsModule : kivModuleClass {
  KIV_DELETING_DESTRUCTOR(SettingsModule)
  explicit SettingsModule(const std::string& file) {
    Setup("test", file.c_str(), "mod", nullptr);
    AddParam(KIV_NEW kivParam("count", PARAM_INT, &count));
    AddParam(KIV_NEW kivParam("text", PARAM_STRING, text));
  }
};

// A path given in UTF-8, as the layer takes it once told so.
fs::path Utf8Path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// The layer reads names in UTF-8 while it lives, as this project's programs have it read them.
class Utf8Names {
 public:
  Utf8Names() : before_(kivFile_SetUtf8Names(1)) {}
  ~Utf8Names() { kivFile_SetUtf8Names(before_); }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  int before_;
};

// `wide` in the ANSI code page, as a program of the system's A functions passes it; empty
// when the page has no form for one of its characters.
std::string InAnsiCodePage(const std::wstring& wide) {
  BOOL lacking = FALSE;
  char narrow[MAX_PATH * 2];
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, narrow, sizeof narrow, nullptr, &lacking);
  return n > 0 && !lacking ? std::string(narrow) : std::string();
}

std::string InUtf8(const std::wstring& wide) {
  char narrow[MAX_PATH * 4];
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, narrow, sizeof narrow, nullptr, nullptr);
  return n > 0 ? std::string(narrow) : std::string();
}

void FixedClock(kivLocalTime* out) { *out = {2004, 3, 9, 8, 5, 7}; }

std::string ReadUtf8(const std::string& utf8) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!kivFile_ReadAll(utf8, 1 << 20, &bytes, &error)) return "<" + error + ">";
  return std::string(bytes.begin(), bytes.end());
}

// Names of the folder's entries that the writers leave while they work.
int Temporaries(const fs::path& folder) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator(folder))
    if (kivFileOut_TemporaryPid(entry.path().filename().string().c_str()) != 0) ++n;
  return n;
}

TEST(WindowsSettings, LinesEndInCarriageReturnAndLineFeed) {
  TempDir dir;
  SettingsModule module(dir.File("settings.txt"));
  ASSERT_EQ(module.Save(nullptr), 1);
  EXPECT_EQ(ReadFile(dir.File("settings.txt")),
            "// *** Module autosave ***\r\nmodule = mod\r\ncount = 3\r\ntext = hello world");
  // Raw bytes stay as they are.
  kivFileOut* out = kivFileOut_Open(dir.File("raw.bin").c_str());
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(kivFileOut_Write(out, "a\nb\r\n", 5), 1);
  ASSERT_EQ(kivFileOut_Close(out), 1);
  EXPECT_EQ(ReadFile(dir.File("raw.bin")), "a\nb\r\n");
}

// The tests run in a zone far from UTC (CMakeLists.txt), which the check of the zone shows.
TEST(WindowsSettings, BackupCarriesTheLocalTimeOfGetLocalTime) {
  SYSTEMTIME local, utc;
  GetLocalTime(&local);
  GetSystemTime(&utc);
  ASSERT_NE(local.wMinute, utc.wMinute) << "the local time is UTC: run the test with TZ=Asia/Kathmandu";
  TempDir dir;
  const std::string name = dir.File("settings.txt");
  WriteFile(name, "first");
  kivModuleClass module;
  module.Setup("m", name.c_str(), "", nullptr);
  // The second may turn between the two readings: then once more.
  for (int attempt = 0; attempt < 3; ++attempt) {
    SYSTEMTIME before, after;
    GetLocalTime(&before);
    ASSERT_NE(module.Backup(), 0);
    GetLocalTime(&after);
    if (before.wSecond != after.wSecond) {
      fs::remove_all(dir.Path());
      fs::create_directories(dir.Path());
      WriteFile(name, "first");
      continue;
    }
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%dy%02dm%02dd_%02d_%02d_%02d", before.wYear, before.wMonth, before.wDay,
                  before.wHour, before.wMinute, before.wSecond);
    EXPECT_EQ(ReadFile(name + suffix), "first") << suffix;
    return;
  }
  FAIL() << "the second turned at every attempt";
}

// Windows keeps these names for devices in every folder, with any extension: writing one
// would reach the device. They are refused, and nothing is made.
TEST(WindowsSettings, DeviceNamesAreRefused) {
  TempDir dir;
  for (const char* device : {"NUL", "nul.txt", "CON", "con.settings", "PRN", "AUX", "COM1", "com9.log", "LPT1",
                             "lpt3.ini", "CONOUT$", "CONIN$", "NUL ", "NUL.tar.gz", "CON:", "NUL:", "COM1:",
                             "lpt1:x", "aux:.txt"}) {
    SCOPED_TRACE(device);
    const std::string name = dir.Path().string() + "\\" + device;
    SettingsModule module(name);
    errno = 0;
    EXPECT_EQ(module.Save(nullptr), 0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(kivFile_Exists(name.c_str()), 0);
    EXPECT_EQ(kivFile_Copy(EXPORTS_MODULE, name.c_str()), 0);
    std::string error;
    EXPECT_EQ(kivFile_OpenChecked(name, 0, 0, kivFileKinds::Regular, &error), -1);
    EXPECT_NE(error.find("names the device"), std::string::npos) << error;
  }
  for (const char* path : {"\\\\.\\NUL", "//./CON", "\\\\.\\pipe\\kivTest", "\\\\?\\GLOBALROOT\\Device\\Null"}) {
    SCOPED_TRACE(path);
    std::string error;
    EXPECT_EQ(kivFile_OpenChecked(path, 0, 0, kivFileKinds::Regular, &error), -1);
    EXPECT_NE(error.find("names a device"), std::string::npos) << error;
    EXPECT_EQ(kivFileOut_Open(path), nullptr);
  }
  for (const char* path : {"\\?\?\\GLOBALROOT\\Device\\Null", "\\?\?\\pipe\\kivTest", "\\?\?\\UNC\\x\\y", "\\?\?\\C:\\x.txt"}) {
    SCOPED_TRACE(path);
    std::string error;
    EXPECT_EQ(kivFile_OpenChecked(path, 0, 0, kivFileKinds::Regular, &error), -1);
    EXPECT_NE(error.find("is a path of the system's object names"), std::string::npos) << error;
    EXPECT_EQ(kivFileOut_Open(path), nullptr);
    EXPECT_EQ(kivFile_Exists(path), 0);
  }
  EXPECT_TRUE(dir.Entries().empty());
  // A device named after a drive, relative to its current folder.
  EXPECT_EQ(kivFileOut_Open("C:CON"), nullptr);
  EXPECT_EQ(kivFile_Exists("C:nul:"), 0);
  // Names that merely begin like one are files.
  for (const char* file : {"NULL", "console", "COM10", "lpt", "nul_", "aux2.txt"}) {
    SCOPED_TRACE(file);
    SettingsModule module(dir.Path().string() + "\\" + file);
    EXPECT_EQ(module.Save(nullptr), 1);
  }
}

// A link at the settings path is never written through. Windows reports links and junctions
// as reparse points, which the layer refuses. Wine 8 makes no links itself and shows a host's
// symbolic link to a file as a plain file: the save then replaces the link itself (one
// rename of the name), and the link's target keeps its content. A host's link to a folder
// Wine shows as a reparse point.
TEST(WindowsSettings, LinkAtTheSettingsPathIsNeverWrittenThrough) {
  const std::string links = WINDOWS_LINKS_DIR;
  const std::string target = links + "/target.txt", fileLink = links + "/fileLink.txt";
  const std::string nameLink = links + "/nameLink.txt", folderLink = links + "/folderLink";
  const DWORD fileLinkAttributes = GetFileAttributesA(fileLink.c_str());
  ASSERT_NE(fileLinkAttributes, INVALID_FILE_ATTRIBUTES) << "the links are made before the test (CMakeLists.txt)";
  ASSERT_EQ(ReadFile(target), "the link's target");
  SettingsModule module(fileLink);
  const int saved = module.Save(nullptr);
  EXPECT_EQ(ReadFile(target), "the link's target") << "written through the link, or its target removed";
  if ((fileLinkAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    EXPECT_EQ(saved, 0) << "a link is refused";
  } else {
    EXPECT_EQ(saved, 1);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fileLink))) << "the link itself replaced";
  }
  // The form that replaces a link by its new file, with a name relative to the folder (the
  // form in which Wine's ReplaceFileW removed the link's target).
  const fs::path cwd = fs::current_path();
  fs::current_path(links);
  kivFileOut* out = kivFileOut_OpenName(".\\nameLink.txt");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(kivFileOut_Printf(out, "new\n"), 1);
  EXPECT_EQ(kivFileOut_Close(out), 1);
  fs::current_path(cwd);
  EXPECT_EQ(ReadFile(nameLink), "new\r\n");
  EXPECT_EQ(ReadFile(target), "the link's target");

  const DWORD folderAttributes = GetFileAttributesA(folderLink.c_str());
  ASSERT_NE(folderAttributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << "a link to a folder is a reparse point";
  SettingsModule intoFolder(folderLink);
  errno = 0;
  EXPECT_EQ(intoFolder.Save(nullptr), 0);
  EXPECT_EQ(errno, EPERM) << "refused as a link, before it is looked at as a folder";
  EXPECT_EQ(kivFileOut_Open(folderLink.c_str()), nullptr);
  EXPECT_EQ(Temporaries(fs::path(links)), 0);
  EXPECT_EQ(ReadFile(target), "the link's target");

  TempDir dir;
  SettingsModule plainFolder(dir.Path().string());
  errno = 0;
  EXPECT_EQ(plainFolder.Save(nullptr), 0);
  EXPECT_EQ(errno, EISDIR);
}

// A file saved again under a relative name, bare or with either separator, is replaced each
// time (Wine's ReplaceFileW fails for such names without a backslash). The hidden mark of
// the file replaced stays.
TEST(WindowsSettings, RelativeNamesAreSavedAgain) {
  TempDir dir;
  ASSERT_TRUE(fs::create_directory(dir.Path() / "sub"));
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.Path());
  for (const char* name : {"my.sav", "./plain.ini", ".\\dot.ini", "sub/x.ini", "sub\\y.ini"}) {
    SCOPED_TRACE(name);
    for (int round = 1; round <= 3; ++round) {
      kivFileOut* out = kivFileOut_Open(name);
      ASSERT_NE(out, nullptr) << std::strerror(errno);
      EXPECT_EQ(kivFileOut_Printf(out, "round %d\n", round), 1);
      EXPECT_EQ(kivFileOut_Close(out), 1) << "round " << round << ": " << std::strerror(errno);
      EXPECT_EQ(ReadFile(name), "round " + std::to_string(round) + "\r\n");
      if (round == 1) SetFileAttributesA(name, FILE_ATTRIBUTE_HIDDEN);
    }
    EXPECT_NE(GetFileAttributesA(name) & FILE_ATTRIBUTE_HIDDEN, 0u) << "the replaced file's mark kept";
  }
  fs::current_path(cwd);
  EXPECT_EQ(Temporaries(dir.Path()), 0);
  EXPECT_EQ(Temporaries(dir.Path() / "sub"), 0);
}

// Two processes saving one file at once both succeed every time, and the name always names
// a whole file: the replacement is one rename.
TEST(WindowsSettings, TwoProcessesSaveOneFileAtOnce) {
  TempDir dir;
  const std::string name = dir.File("shared.ini");
  WriteFile(name, "first\r\n");
  constexpr int kSaves = 60;
  testsupport::ChildResult results[2];
  std::atomic<int> running{2};
  std::vector<std::thread> writers;
  for (int i = 0; i < 2; ++i)
    writers.emplace_back([&, i] {
      results[i] = testsupport::RunChild({FILE_RACE, "save", name, std::to_string(kSaves), "writer" + std::to_string(i)});
      --running;
    });
  int checks = 0, missing = 0;
  while (running.load() > 0) {
    ++checks;
    if (GetFileAttributesA(name.c_str()) == INVALID_FILE_ATTRIBUTES) ++missing;
  }
  for (auto& writer : writers) writer.join();
  for (const auto& result : results) EXPECT_EQ(result.Status(), 0) << result.Describe();
  EXPECT_EQ(missing, 0) << "of " << checks << " looks, the file was missing";
  const std::string last = ReadFile(name);
  EXPECT_TRUE(last.rfind("writer0 59\r\n", 0) == 0 || last.rfind("writer1 59\r\n", 0) == 0) << last.substr(0, 20);
  EXPECT_EQ(Temporaries(dir.Path()), 0);
}

TEST(WindowsSettings, NonAsciiNamesAreUtf8Inside) {
  const Utf8Names utf8;
  TempDir dir;
  const std::string folder = dir.Path().string() + "\\T\xC3\xBCrme \xE5\xA1\x94";
  ASSERT_TRUE(fs::create_directory(Utf8Path(folder)));
  const std::string name = folder + "\\\xC3\xA9t\xC3\xA9 \xF0\x9F\x97\xBC.txt";
  SettingsModule module(name);
  ASSERT_EQ(module.Save(nullptr), 1);
  EXPECT_TRUE(fs::is_regular_file(Utf8Path(name))) << "the name as UTF-16 at the system calls";
  EXPECT_EQ(ReadUtf8(name), "// *** Module autosave ***\r\nmodule = mod\r\ncount = 3\r\ntext = hello world");
  EXPECT_EQ(kivFile_Exists(name.c_str()), 1);
  ASSERT_NE(module.backup_file(name.c_str()), 0);
  int backups = 0;
  for (const auto& entry : fs::directory_iterator(Utf8Path(folder))) {
    const std::u8string file = entry.path().filename().u8string();
    backups += file.size() > 20 && file.find(u8".txt.") != std::u8string::npos;
  }
  EXPECT_EQ(backups, 1);
  std::string error;
  EXPECT_EQ(kivFile_OpenChecked("\xC3(", 0, 0, kivFileKinds::Regular, &error), -1) << "not UTF-8";
  EXPECT_NE(error.find("not UTF-8"), std::string::npos) << error;
}

// A name passed through the SDK's narrow calls is read as the system's A functions read it,
// in the ANSI code page, as an engine of those functions passes it; a program that says its
// names are UTF-8 is read in UTF-8. Both reach the same file, which the A functions find by
// the first name and the W functions by its characters. A name the code page can read in no
// way, or a character it has no form for, is refused by name.
TEST(WindowsNames, NarrowNamesAreReadAsTheAFunctionsReadThemOrAsUtf8) {
  ASSERT_EQ(kivFile_SetUtf8Names(0), 0) << "the layer reads the A functions' code page unless told otherwise";
  TempDir dir;
  const std::wstring folder = fs::absolute(dir.Path()).wstring();
  const std::wstring cafe = folder + L"\\caf\u00e9.txt";
  const std::string ansi = InAnsiCodePage(cafe), utf8 = InUtf8(cafe);
  ASSERT_FALSE(ansi.empty()) << "the ANSI code page " << GetACP() << " has no \u00e9: run with a Western one";
  // Each form, read the other way, would reach another name ("caf\u00c3\u00a9.txt").
  ASSERT_NE(ansi, utf8);
  kivFile_SetClock(&FixedClock);
  const struct {
    const char* way;
    std::string name;
    bool utf8;
  } ways[] = {{"ANSI code page", ansi, false}, {"UTF-8", utf8, true}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.way);
    const std::unique_ptr<Utf8Names> names = way.utf8 ? std::make_unique<Utf8Names>() : nullptr;
    DeleteFileW(cafe.c_str());
    DeleteFileW((cafe + L".2004y03m09d_08_05_07").c_str());
    SettingsModule module("unused.txt");
    ASSERT_EQ(module.Save(way.name.c_str()), 1);
    EXPECT_NE(GetFileAttributesW(cafe.c_str()), INVALID_FILE_ATTRIBUTES) << "the W functions find it by its characters";
    EXPECT_NE(GetFileAttributesA(ansi.c_str()), INVALID_FILE_ATTRIBUTES) << "the A functions find it by the ANSI name";
    EXPECT_EQ(kivFile_Exists(way.name.c_str()), 1);
    EXPECT_EQ(ReadUtf8(way.name), "// *** Module autosave ***\r\nmodule = mod\r\ncount = 3\r\ntext = hello world");
    EXPECT_NE(module.backup_file(way.name.c_str()), 0);
    EXPECT_NE(GetFileAttributesW((cafe + L".2004y03m09d_08_05_07").c_str()), INVALID_FILE_ATTRIBUTES);
    std::string canonical = way.name;
    std::replace(canonical.begin(), canonical.end(), '\\', '/');
    EXPECT_EQ(kivFile_Canonical(way.name), canonical) << "given back in the same form";
    EXPECT_EQ(kivFile_Path(way.name).wstring(), cafe);
  }
  kivFile_SetClock(nullptr);
  EXPECT_EQ(dir.Entries().size(), 2u) << "one file and its backup, whichever way it was named";
  {
    // Not UTF-8: the ANSI name of the file, once the layer reads UTF-8.
    const Utf8Names utf8;
    std::string error;
    EXPECT_EQ(kivFile_OpenChecked(ansi, 0, 0, kivFileKinds::Regular, &error), -1);
    EXPECT_NE(error.find("is not UTF-8 text"), std::string::npos) << error;
  }
  // A character the ANSI page lacks has no narrow name there: the name given back for it is
  // refused, never taken for another file's.
  const std::wstring tower = folder + L"\\\u5854.txt";
  HANDLE h = CreateFileW(tower.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(kivFile_Canonical(kivFile_Name(fs::path(tower))), "") << "no ANSI name reaches it";
}

// Windows drops the dots and blanks that end a name ("x.sav." opens "x.sav", a folder "od2 "
// is made as "od2"): such a name is refused by what it is, and nothing is made or changed.
TEST(WindowsNames, NamesEndingInADotOrABlankAreRefusedByName) {
  TempDir dir;
  const std::string base = dir.Path().string();
  WriteFile(dir.File("x.sav"), "kept");
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {{"x.sav.", "the name 'x.sav.' ends in a dot, which Windows drops from a name (it would reach 'x.sav')"},
               {"x.sav ", "the name 'x.sav ' ends in a blank"},
               {"x.sav. .", "the name 'x.sav. .' ends in a dot"},
               {"od2 \\x.sav", "the name 'od2 ' ends in a blank"},
               {"od3.\\x.sav", "the name 'od3.' ends in a dot"},
               {"...", "(nothing would be left of it)"},
               {"sub\\ ", "the name ' ' ends in a blank"}};
  for (const auto& c : cases) {
    const std::string name = base + "\\" + c.name;
    SCOPED_TRACE(name);
    SettingsModule module(name);
    ConsoleCapture console;
    errno = 0;
    EXPECT_EQ(module.Save(nullptr), 0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(kivFile_Exists(name.c_str()), 0);
    EXPECT_EQ(kivFile_Copy(dir.File("x.sav").c_str(), name.c_str()), 0);
    std::string error;
    EXPECT_FALSE(kivFile_PathCanBeMade(name, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(kivFile_OpenChecked(name, 0, 0, kivFileKinds::Regular, &error), -1);
  }
  EXPECT_EQ(ReadFile(dir.File("x.sav")), "kept");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"x.sav"});
  // "." and ".." are no names, and dots inside a name are its own.
  ASSERT_TRUE(fs::create_directory(dir.Path() / "sub"));
  for (const char* name : {"sub\\.\\a.sav", "sub\\..\\b.sav", ".\\c..sav", "d. e.sav"}) {
    SettingsModule module(base + "\\" + name);
    EXPECT_EQ(module.Save(nullptr), 1) << name;
  }
}

// The form a path takes at the system's calls: "\\?\" beyond MAX_PATH, which lifts the
// limit (Wine has none: there the files below are written either way).
TEST(WindowsPaths, LongPathsTakeTheFormWithoutALimit) {
  std::wstring wide;
  ASSERT_TRUE(kivWin::SystemPath("settings.txt", &wide, nullptr));
  EXPECT_EQ(wide, L"settings.txt") << "a short path as given";
  const std::string longName = "C:\\" + std::string(300, 'x') + "\\..\\settings.txt";
  ASSERT_TRUE(kivWin::SystemPath(longName, &wide, nullptr));
  EXPECT_EQ(wide, L"\\\\?\\C:\\settings.txt") << "absolute, '..' resolved, with the prefix";
  ASSERT_TRUE(kivWin::SystemPath("\\\\server\\share\\" + std::string(300, 'y'), &wide, nullptr));
  EXPECT_EQ(wide.rfind(L"\\\\?\\UNC\\server\\share\\", 0), 0u);
  ASSERT_TRUE(kivWin::SystemPath("\\\\?\\C:\\" + std::string(300, 'z'), &wide, nullptr));
  EXPECT_EQ(wide, L"\\\\?\\C:\\" + std::wstring(300, L'z')) << "already in that form";
  std::string error;
  EXPECT_FALSE(kivWin::SystemPath("C:\\" + std::string(40000, 'w'), &wide, &error));
  EXPECT_NE(error.find("longer than the longest path Windows allows"), std::string::npos) << error;
}

// Beyond MAX_PATH the layer takes the path in the form that lifts the limit.
TEST(WindowsSettings, PathsLongerThanMaxPathAreWritten) {
  TempDir dir;
  // The folders and files beyond MAX_PATH, which std::filesystem cannot remove, go first.
  struct Deep {
    std::vector<std::wstring> folders;
    ~Deep() {
      for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        for (const wchar_t* file : {L"\\settings.txt", L"\\copy.txt"}) DeleteFileW((*folder + file).c_str());
        RemoveDirectoryW(folder->c_str());
      }
    }
  } deep;
  std::string folder = dir.Path().string();
  while (folder.size() < 300) {
    folder += "\\" + std::string(40, 'd');
    deep.folders.push_back(L"\\\\?\\" + fs::absolute(folder).wstring());
    ASSERT_TRUE(CreateDirectoryW(deep.folders.back().c_str(), nullptr)) << folder;
  }
  const std::string name = folder + "\\settings.txt";
  ASSERT_GT(name.size(), static_cast<size_t>(MAX_PATH));
  // A module keeps a settings file name of up to 255 characters; Save takes any.
  SettingsModule module(dir.File("short.txt"));
  ASSERT_EQ(module.Save(name.c_str()), 1);
  EXPECT_EQ(ReadUtf8(name), "// *** Module autosave ***\r\nmodule = mod\r\ncount = 3\r\ntext = hello world");
  EXPECT_EQ(kivFile_Exists(name.c_str()), 1);
  EXPECT_EQ(kivFile_Copy(name.c_str(), (folder + "\\copy.txt").c_str()), 1);
  EXPECT_EQ(ReadUtf8(folder + "\\copy.txt"), ReadUtf8(name));
  EXPECT_EQ(module.backup_file(name.c_str()), 0) << "a backup name beyond 255 characters is refused";
}

// Windows replaces no file that another process holds open without sharing deletion (its
// documented sharing rules), as every plain reader holds one (fopen shares reading and
// writing only). The save waits for the hold to end: a reader that lets go within the wait
// sees its save succeed; one that holds on makes the save fail as a sharing violation, named
// so, with the file and no temporary left behind.
TEST(WindowsSettings, FileHeldByAnotherIsWaitedForThenLeftAsItWas) {
  TempDir dir;
  const std::string name = dir.File("settings.txt");
  WriteFile(name, "held");
  SettingsModule module(name);
  const auto hold = [&] {
    return CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE held = hold();
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::thread letGo([held] {
    Sleep(300);
    CloseHandle(held);
  });
  EXPECT_EQ(module.Save(nullptr), 1) << "saved once the reader let go";
  letGo.join();
  WriteFile(name, "held");
  held = hold();
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  {
    ConsoleCapture console;
    errno = 0;
    EXPECT_EQ(module.Save(nullptr), 0);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_NE(console.Urgent().find("in use by another process (a sharing violation)"), std::string::npos)
        << console.Urgent();
    EXPECT_EQ(console.Urgent().find("Permission denied"), std::string::npos) << console.Urgent();
  }
  CloseHandle(held);
  EXPECT_EQ(ReadFile(name), "held");
  EXPECT_EQ(Temporaries(dir.Path()), 0);
  EXPECT_EQ(module.Save(nullptr), 1) << "once it is let go";
  SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_READONLY);
  errno = 0;
  EXPECT_EQ(module.Save(nullptr), 0) << "read-only";
  EXPECT_EQ(errno, EACCES);
  SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The writer's system calls, the one numbered g_failAt failing (an error that leaves no way
// but to give up: no new file could be made for want of room).
int g_failAt = 0, g_step = 0;
bool Fails() { return ++g_step == g_failAt; }
const kivFileOutOps& Real() { return *kivFileOut_SystemOps(); }
const kivFileOutOps kFailing = {
    [](const char* p, int f, int m) { return Fails() ? (errno = ENOSPC, -1) : Real().open(p, f, m); },
    [](int fd, const void* d, size_t n) { return Fails() ? (errno = ENOSPC, -1L) : Real().write(fd, d, n); },
    [](int fd) { return Fails() ? (errno = EIO, -1) : Real().fsync(fd); },
    [](int fd) { return Fails() ? (Real().close(fd), errno = EIO, -1) : Real().close(fd); },
    [](const char* a, const char* b) { return Fails() ? (errno = EACCES, -1) : Real().rename(a, b); },
    [](const char* p) { return Real().unlink(p); },
};

// Each system call of the writer failing in turn: the old file stays, and no temporary.
TEST(WindowsSettings, EveryFailedStepLeavesTheOldFile) {
  TempDir dir;
  const std::string name = dir.File("settings.txt");
  SettingsModule module(name);
  int failures = 0;
  for (g_failAt = 1;; ++g_failAt) {
    WriteFile(name, "old");
    g_step = 0;
    kivFileOut_SetOps(&kFailing);
    const int saved = module.Save(nullptr);
    kivFileOut_SetOps(nullptr);
    if (saved == 1) break;
    ++failures;
    EXPECT_EQ(ReadFile(name), "old") << "step " << g_failAt;
    EXPECT_EQ(Temporaries(dir.Path()), 0) << "step " << g_failAt;
  }
  EXPECT_GE(failures, 5) << "open, write, flush, close and rename each failed once";
  EXPECT_EQ(ReadFile(name), "// *** Module autosave ***\r\nmodule = mod\r\ncount = 3\r\ntext = hello world");
}

// A folder where this user may make no file: the file in it is not written in place, which
// would let a reader find part of it; the save fails naming the folder, and the file stays.
TEST(WindowsSettings, FileInAFolderThatRefusesNewFilesIsLeftAsItWas) {
  TempDir dir;
  const std::string name = dir.File("settings.txt");
  WriteFile(name, "old");
  static const kivFileOutOps noNewFile = {
      [](const char* p, int f, int m) { return (f & O_CREAT) != 0 ? (errno = EACCES, -1) : Real().open(p, f, m); },
      Real().write, Real().fsync, Real().close, Real().rename, Real().unlink};
  SettingsModule module(name);
  ConsoleCapture console;
  kivFileOut_SetOps(&noNewFile);
  const int saved = module.Save(nullptr);
  kivFileOut_SetOps(nullptr);
  EXPECT_EQ(saved, 0);
  EXPECT_NE(console.Urgent().find("its folder '" + kivFile_FolderOfName(name) + "' is read-only to this user"),
            std::string::npos)
      << console.Urgent();
  EXPECT_EQ(ReadFile(name), "old");
  EXPECT_EQ(Temporaries(dir.Path()), 0);
}

}  // namespace
