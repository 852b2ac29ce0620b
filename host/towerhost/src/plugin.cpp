/*
 * Loads a plug-in module, checks it, and keeps its actor-class factory; also finds the default
 * plug-in and model paths beside the running program. Open loads the file, requires an accepted
 * GetSdkInfo description and a CreateObjClass export, and closes the module on every refusal.
 * CreateObjClass calls the stored factory through the plug-in host, or yields null when no module
 * is open. DefaultPluginPath and DefaultModelDir both resolve from ProgramDir.
 */
#include "plugin.h"

#include <filesystem>

#include "actActor.h"
#include "kivFileCheck.h"
#include "kivModuleLoad.h"
#include "kivPluginCall.h"
#include "kivProcess.h"
#include "kivSdkInfo.h"
#include "rxPluginHost.h"

namespace towerhost {
namespace {

bool IsFile(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

bool PluginModule::Open(const std::string& path, std::string* error) {
  // Any module already open is dropped first, so handle_ and factory_ never come from two modules.
  Close();
  std::string ignored;
  // A null error still gets its messages, into a local string, so later lines assign *error
  // without checks.
  if (error == nullptr) error = &ignored;
  // The file checked is the file loaded: a FIFO put in its place cannot block dlopen.
  // The module's entry runs as it is loaded and again as it is unloaded.
  handle_ = kivPluginCall("the module's entry",
                          [&] { return kivModuleLoad_Open(path, kivModuleLoad_PluginFlags(), error); });
  if (!handle_) return false;
  void* symbol = nullptr;
  std::string why;
  if (!kivModuleLoad_Function(handle_, "GetSdkInfo", &symbol, &why)) {
    *error = "the plug-in '" + path + "' " + (why.empty() ? "has no SDK description (GetSdkInfo)" : why) +
             "; refusing it";
    Close();
    return false;
  }
  auto info = reinterpret_cast<kivGetSdkInfoFn>(symbol);
  const kivSdkInfo* described = nullptr;
  // A throwing GetSdkInfo unloads the module before the exception passes on.
  try {
    described = kivPluginCall("GetSdkInfo", info);
  } catch (...) {
    Close();
    throw;
  }
  const std::string refusal = kivSdkInfo_Refusal(described);
  if (!refusal.empty()) {
    *error = "the plug-in '" + path + "' " + refusal + "; refusing it";
    Close();
    return false;
  }
  if (!kivModuleLoad_Function(handle_, "CreateObjClass", &symbol, &why)) {
    *error = "the plug-in '" + path + "' " + (why.empty() ? "exports no CreateObjClass" : why + "; refusing it");
    Close();
    return false;
  }
  factory_ = reinterpret_cast<kivActorClass* (*)()>(symbol);
  return true;
}

kivActorClass* PluginModule::CreateObjClass() const {
  return factory_ ? kivPluginHost_CreateObjClass(factory_) : nullptr;
}

void PluginModule::Close() {
  if (handle_) kivPluginCall_Destroy("the module's entry", [this] { kivModuleLoad_Close(handle_); });
  // Cleared after unloading, so a second Close does nothing and CreateObjClass then returns null.
  handle_ = nullptr;
  factory_ = nullptr;
}

std::string ProgramDir() {
  const std::string program = kivProcess_ProgramPath();
  // With no program path known, paths resolve from the current folder.
  return program.empty() ? "." : kivFile_Utf8(kivFile_Path(program).parent_path());
}

std::string DefaultPluginPath() {
  const std::filesystem::path dir = kivFile_Path(ProgramDir());
  // The build's library folder is tried before "lib"; the first regular file found is used.
  for (const char* rel : {"../" TOWERHOST_LIBDIR "/actTower" TOWERHOST_MODULE_SUFFIX, "../lib/actTower" TOWERHOST_MODULE_SUFFIX}) {
    const auto p = (dir / rel).lexically_normal();
    if (IsFile(p)) return kivFile_Utf8(p);
  }
  // With neither present, the lib path is returned anyway, so opening it reports the missing file.
  return kivFile_Utf8((dir / "../lib/actTower" TOWERHOST_MODULE_SUFFIX).lexically_normal());
}

std::string DefaultModelDir() {
  return kivFile_Utf8((kivFile_Path(ProgramDir()) / "../" TOWERHOST_DATADIR).lexically_normal());
}

}  // namespace towerhost
