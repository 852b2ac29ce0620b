// Loading plug-in DLLs with the checks of every platform: a regular file, exports that are
// functions.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "TempDir.h"
#include "kivModuleLoad.h"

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
  }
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
