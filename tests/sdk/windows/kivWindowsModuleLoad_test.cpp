// Loading plug-in DLLs with the checks of every platform: a regular file, exports that are
// functions.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TempDir.h"
#include "kivModuleImports.h"
#include "kivModuleLoad.h"
#include "kivWinPath.h"

namespace {

TEST(WindowsModuleLoad, RefusesWhatIsNoDllNamingTheUsersPath) {
  TempDir dir;
  WriteFile(dir.File("text.dll"), "not a module");
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {dir.File("missing.dll"), "cannot load the plug-in: cannot open '"},
      {dir.Path().string(), "is a directory, not a regular file"},
      {dir.File("NUL"), "names the device NUL"},
      {"\\\\.\\pipe\\kivTest", "names a device"},
      {dir.File("text.dll"), "cannot load the plug-in '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_EQ(kivModuleLoad_Open(c.path, kivModuleLoad_PluginFlags(), &error), nullptr);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(error.find('%'), std::string::npos) << "a system message's insert left in: " << error;
  }
}

// A file the loader takes for no module of this program is named for what it is: no Windows
// DLL at all, or a DLL for another processor (here the test's own DLL, marked for the other
// of x86 and x64).
TEST(WindowsModuleLoad, ADllOfAnotherProcessorIsNamedAsSuch) {
  TempDir dir;
  WriteFile(dir.File("text.dll"), std::string(4096, 'x'));
  std::string dll = ReadFile(EXPORTS_MODULE);
  ASSERT_GT(dll.size(), 0x200u);
  uint32_t header = 0;
  std::memcpy(&header, dll.data() + 0x3C, sizeof header);
  const bool x64 = sizeof(void*) == 8;
  const uint16_t other = x64 ? IMAGE_FILE_MACHINE_I386 : IMAGE_FILE_MACHINE_AMD64;
  std::memcpy(dll.data() + header + 4, &other, sizeof other);
  WriteFile(dir.File("other.dll"), dll);
  const struct {
    std::string path, reason;
  } cases[] = {
      {dir.File("text.dll"), "': it is not a Windows DLL"},
      {dir.File("other.dll"), std::string("': it is a module for ") + (x64 ? "32-bit x86" : "x64") +
                                  ", and this program is for " + (x64 ? "x64" : "32-bit x86")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_EQ(kivModuleLoad_Open(c.path, kivModuleLoad_PluginFlags(), &error), nullptr);
    EXPECT_EQ(error, "cannot load the plug-in '" + c.path + c.reason) << error;
  }
}

// A DLL of the import chain, as built.
std::string Built(const std::string& dll) {
  std::string path = IMPORT_CHAIN_DIR;
  path += '/';
  path += dll;
  return path;
}

// A plug-in whose own dependency is missing is refused naming that DLL, down the chain of
// imports, where the system says only that "the specified module could not be found".
TEST(WindowsModuleLoad, AMissingDependencyIsNamed) {
  const struct {
    std::vector<std::string> copied;  // the first is the plug-in loaded
    std::string reason;               // empty: it loads
  } cases[] = {
      {{"kivChain1.dll"}, "it needs kivChain0.dll, which is not found (looked for beside the module that needs it, "
                          "in the system folders, in the current folder and on PATH)"},
      {{"kivChain2.dll"}, "it needs kivChain1.dll, which is not found (looked for"},
      {{"kivChain2.dll", "kivChain1.dll"}, "it needs kivChain1.dll, which needs kivChain0.dll, which is not found"},
      {{"kivChain2.dll", "kivChain1.dll", "kivChain0.dll"}, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const std::string& dll : c.copied)
      ASSERT_TRUE(CopyFileA(Built(dll).c_str(), dir.File(dll).c_str(), FALSE)) << dll;
    const std::string plugin = dir.File(c.copied.front());
    SCOPED_TRACE(plugin + " beside " + std::to_string(c.copied.size() - 1) + " of its chain");
    std::string error;
    void* module = kivModuleLoad_Open(plugin, kivModuleLoad_PluginFlags(), &error);
    if (c.reason.empty()) {
      ASSERT_NE(module, nullptr) << error;
      void* function = nullptr;
      ASSERT_TRUE(kivModuleLoad_Function(module, "kivChainValue2", &function, &error)) << error;
      EXPECT_EQ(reinterpret_cast<int (*)()>(function)(), 3);
      kivModuleLoad_Close(module);
      continue;
    }
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(error.rfind("cannot load the plug-in '" + plugin + "': " + c.reason, 0), 0u) << error;
  }
}

// The import table as the file holds it, for either width of module: the test program's own
// DLLs, and files that are none.
TEST(WindowsModuleLoad, ImportTablesAreReadFromTheFile) {
  const auto imports = [](const std::string& path, std::vector<std::string>* names) {
    kivWin::Handle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    return file.valid() && kivWin::ImportedDlls(file.get(), names);
  };
  std::vector<std::string> names;
  ASSERT_TRUE(imports(Built("kivChain2.dll"), &names));
  EXPECT_NE(std::find(names.begin(), names.end(), "kivChain1.dll"), names.end()) << ::testing::PrintToString(names);
  ASSERT_TRUE(imports(Built("kivChain0.dll"), &names));
  EXPECT_EQ(std::find(names.begin(), names.end(), "kivChain1.dll"), names.end()) << ::testing::PrintToString(names);
  TempDir dir;
  std::string dll = ReadFile(EXPORTS_MODULE);
  const struct {
    const char* name;
    std::string bytes;
  } refused[] = {
      {"empty.dll", ""},
      {"text.dll", std::string(4096, 'x')},
      {"cut.dll", dll.substr(0, 0x180)},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    WriteFile(dir.File(r.name), r.bytes);
    EXPECT_FALSE(imports(dir.File(r.name), &names));
  }
}

// The system's messages without their inserts, and an exception's code, which has no text.
TEST(WindowsModuleLoad, SystemReasonsReadAsSentences) {
  EXPECT_EQ(kivWin::Reason(ERROR_BAD_EXE_FORMAT).find('%'), std::string::npos) << kivWin::Reason(ERROR_BAD_EXE_FORMAT);
  EXPECT_EQ(kivWin::Reason(0xE0000001), "exception 0xE0000001");
  EXPECT_EQ(kivWin::Reason(0x2000FFFF), "system error 536936447");
}

TEST(WindowsModuleLoad, TakesOnlyFunctions) {
  std::string error;
  void* module = kivModuleLoad_Open(EXPORTS_MODULE, kivModuleLoad_PluginFlags(), &error);
  ASSERT_NE(module, nullptr) << error;
  void* function = nullptr;
  EXPECT_TRUE(kivModuleLoad_Function(module, "ExportedFunction", &function, &error)) << error;
  ASSERT_NE(function, nullptr);
  EXPECT_EQ(reinterpret_cast<int (*)()>(function)(), 42);
  EXPECT_FALSE(kivModuleLoad_Function(module, "ExportedData", &function, &error));
  EXPECT_EQ(function, nullptr);
  EXPECT_EQ(error, "exports ExportedData as data, not as a function");
  EXPECT_FALSE(kivModuleLoad_Function(module, "NotExported", &function, &error));
  EXPECT_EQ(error, "") << "a missing export is no error of its own";
  kivModuleLoad_Close(module);
  kivModuleLoad_Close(nullptr);
}

// The checked file is held, shared for reading only, until it is loaded; once loaded, a DLL
// cannot be replaced under the process.
TEST(WindowsModuleLoad, LoadedModuleIsTheCheckedFile) {
  TempDir dir;
  const std::string copy = dir.File("copy.dll");
  ASSERT_TRUE(CopyFileA(EXPORTS_MODULE, copy.c_str(), FALSE));
  std::string error;
  void* module = kivModuleLoad_Open(copy, kivModuleLoad_PluginFlags(), &error);
  ASSERT_NE(module, nullptr) << error;
  char loaded[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(static_cast<HMODULE>(module), loaded, sizeof loaded), 0u);
  EXPECT_NE(std::string(loaded).find("copy.dll"), std::string::npos) << loaded;
  kivModuleLoad_Close(module);
}

}  // namespace
