// Loading a plug-in module: the file that was checked is the file loaded, whatever its name
// names by the time the loader runs, and exports are taken only when they are functions.
#include "kivModuleLoad.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "TempDir.h"
#include "kivFileCheck.h"

// What the next dlopen of a name under /proc/self/fd does first (then it is cleared): the
// interposed dlopen below runs it right before the loader, as another process racing the load
// would act.
std::function<void()> g_beforeLoader;

extern "C" void* dlopen(const char* file, int mode) noexcept {
  static auto* const loader = reinterpret_cast<void* (*)(const char*, int)>(dlsym(RTLD_NEXT, "dlopen"));
  if (g_beforeLoader && file != nullptr && std::strncmp(file, "/proc/self/fd/", 14) == 0) {
    const std::function<void()> before = std::move(g_beforeLoader);
    g_beforeLoader = nullptr;
    before();
  }
  return loader(file, mode);
}

namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The name of a checked module is replaced before the loader runs: by a FIFO, on which an
// open by name would wait for a writer for ever (this test's time limit ends that), and by
// another file, which would be loaded in its place.
TEST(kivModuleLoad, LoadsTheCheckedFileWhateverItsNameBecame) {
  TempDir dir;
  const std::string path = dir.File("plugin.so"), swap = dir.File("swap");
  const struct {
    const char* name;
    bool fifo;
  } cases[] = {{"a FIFO", true}, {"a text file", false}};
  for (const auto& c : cases) {
    fs::remove(path);
    fs::copy_file(FAKE_NO_FACTORY_MODULE, path);
    std::string error;
    const int fd = kivFile_OpenChecked(path, O_RDONLY, 0, kivFileKinds::Regular, &error);
    ASSERT_GE(fd, 0) << error;
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(swap.c_str(), 0600), 0);
    } else {
      std::ofstream(swap) << "not a module";
    }
    ASSERT_EQ(std::rename(swap.c_str(), path.c_str()), 0);
    void* handle = kivModuleLoad_OpenDescriptor(fd, path, RTLD_NOW | RTLD_LOCAL, &error);
    ::close(fd);
    ASSERT_NE(handle, nullptr) << c.name << ": " << error;
    EXPECT_NE(dlsym(handle, "GetSdkInfo"), nullptr) << c.name;
    dlclose(handle);
  }
}

// A FIFO put at the module's name once the loader is about to open it by that name: the
// loader's open, which would wait for a writer for ever (the alarm ends a test that would
// wait), returns at once, and the load is refused as a file replaced. So is another file.
TEST(kivModuleLoad, ANameReplacedAsTheLoaderOpensItIsRefusedAtOnce) {
  TempDir dir;
  const std::string path = dir.File("plugin.so"), swap = dir.File("swap");
  for (const bool fifo : {true, false}) {
    fs::remove(path);
    fs::copy_file(FAKE_NO_FACTORY_MODULE, path);
    if (fifo) {
      ASSERT_EQ(::mkfifo(swap.c_str(), 0600), 0);
    } else {
      std::ofstream(swap) << "not a module";
    }
    g_beforeLoader = [&] { ASSERT_EQ(std::rename(swap.c_str(), path.c_str()), 0); };
    std::string error;
    ::alarm(20);
    EXPECT_EQ(kivModuleLoad_Open(path, RTLD_NOW | RTLD_LOCAL, &error), nullptr) << fifo;
    ::alarm(0);
    EXPECT_FALSE(g_beforeLoader) << "the loader was not asked for the module by its folder";
    EXPECT_EQ(error, "cannot load the plug-in '" + path + "': it was replaced while it was loaded") << fifo;
  }
}

// Each load closes its descriptor, so the next one gets the same number: the second module
// must not be taken for the first, which is still loaded under that number's name.
TEST(kivModuleLoad, ModulesLoadedInTurnStayApart) {
  const char* const modules[] = {FAKE_VERSION_MODULE, FAKE_SIZE_MODULE, FAKE_NO_FACTORY_MODULE};
  std::vector<void*> handles, descriptions;
  for (const char* module : modules) {
    std::string error;
    handles.push_back(kivModuleLoad_Open(module, RTLD_NOW | RTLD_LOCAL, &error));
    ASSERT_NE(handles.back(), nullptr) << module << ": " << error;
    descriptions.push_back(dlsym(handles.back(), "GetSdkInfo"));
    for (size_t i = 0; i + 1 < handles.size(); ++i) {
      EXPECT_NE(handles[i], handles.back()) << module << " taken for " << modules[i];
      EXPECT_NE(descriptions[i], descriptions.back()) << module << " taken for " << modules[i];
    }
  }
  for (void* handle : handles) dlclose(handle);
}

// The loader's reason names the path the user gave, not the descriptor it was loaded by.
TEST(kivModuleLoad, FailuresNameTheUsersPath) {
  TempDir dir;
  const std::string text = dir.File("text.so"), fifo = dir.File("fifo.so");
  std::ofstream(text) << "not a module";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {text, "cannot load the plug-in '" + text + "': " + text + ": "},
      {fifo, "cannot load the plug-in: '" + fifo + "' is a FIFO, not a regular file"},
      {dir.File("none.so"), "cannot load the plug-in: cannot open '" + dir.File("none.so") + "': No such file"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(kivModuleLoad_Open(c.path, RTLD_NOW | RTLD_LOCAL, &error), nullptr) << c.path;
    EXPECT_TRUE(Has(error, c.message)) << c.path << ": " << error;
    EXPECT_FALSE(Has(error, "/proc/self/fd")) << error;
  }
}

TEST(kivModuleLoad, TakesOnlyFunctions) {
  const struct {
    const char* module;
    const char* name;
    bool found;
    const char* error;
  } cases[] = {
      {FAKE_NO_FACTORY_MODULE, "GetSdkInfo", true, ""},
      {FAKE_NO_FACTORY_MODULE, "CreateObjClass", false, ""},
      {FAKE_DATA_INFO_MODULE, "GetSdkInfo", false, "exports GetSdkInfo as data, not as a function"},
      {FAKE_DATA_FACTORY_MODULE, "CreateObjClass", false, "exports CreateObjClass as data, not as a function"},
      {FAKE_DATA_FACTORY_MODULE, "GetSdkInfo", true, ""},
  };
  for (const auto& c : cases) {
    std::string error;
    void* handle = kivModuleLoad_Open(c.module, RTLD_NOW | RTLD_LOCAL, &error);
    ASSERT_NE(handle, nullptr) << c.module << ": " << error;
    void* function = &error;
    EXPECT_EQ(kivModuleLoad_Function(handle, c.name, &function, &error), c.found) << c.module << " " << c.name;
    EXPECT_EQ(function != nullptr, c.found) << c.module << " " << c.name;
    EXPECT_EQ(error, c.error) << c.module << " " << c.name;
    dlclose(handle);
  }
}

}  // namespace
