// Loading a plug-in DLL with LoadLibraryExW and finding its exports with GetProcAddress. The
// file is opened and checked first and stays open, shared for reading only, until the loader
// has mapped it: between the check and the load it cannot be written, replaced or removed.
// The flags of the Linux loader have no meaning here.
#include "kivModuleLoad.h"

#include <fcntl.h>
#include <io.h>

#include "kivModuleImports.h"
#include "kivPluginCode.h"
#include "kivWinPath.h"

namespace {

void Set(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

// The path the open handle reaches, links resolved, in the form the loader takes.
bool FinalPath(HANDLE h, std::wstring* path) {
  path->assign(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(h, path->data(), static_cast<DWORD>(path->size()), VOLUME_NAME_DOS);
    if (length == 0) return false;
    if (length < path->size()) {
      path->resize(length);
      return true;
    }
    path->resize(length + 1);
  }
}

// Whether `address` lies in an executable section of the module that holds it: GetProcAddress
// hands back data exports (and exports forwarded to other modules) alike.
bool InCode(const void* address) {
  HMODULE owner = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &owner))
    return false;
  const auto* base = reinterpret_cast<const unsigned char*>(owner);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  const uintptr_t rva = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(base);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    const uintptr_t size = section->Misc.VirtualSize != 0 ? section->Misc.VirtualSize : section->SizeOfRawData;
    if (rva >= section->VirtualAddress && rva < section->VirtualAddress + size)
      return (section->Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0;
  }
  return false;
}

const char* MachineName(WORD machine) {
  switch (machine) {
    case IMAGE_FILE_MACHINE_I386:
      return "32-bit x86";
    case IMAGE_FILE_MACHINE_AMD64:
      return "x64";
    case IMAGE_FILE_MACHINE_ARM64:
      return "ARM64";
    case IMAGE_FILE_MACHINE_ARMNT:
      return "32-bit ARM";
    default:
      return "another processor";
  }
}

// Why the loader took the file open as `h` for no module of this program: not a Windows
// executable at all, or one for another processor (an x64 DLL in the 32-bit host).
std::string BadFormat(HANDLE h) {
  IMAGE_DOS_HEADER dos{};
  DWORD signature = 0;
  IMAGE_FILE_HEADER header{};
  if (!kivWin::ReadAt(h, 0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0 ||
      !kivWin::ReadAt(h, static_cast<DWORD>(dos.e_lfanew), &signature, sizeof signature) || signature != IMAGE_NT_SIGNATURE ||
      !kivWin::ReadAt(h, static_cast<DWORD>(dos.e_lfanew) + sizeof signature, &header, sizeof header))
    return "it is not a Windows DLL";
  const WORD own = sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;
  if (header.Machine != own)
    return std::string("it is a module for ") + MachineName(header.Machine) + ", and this program is for " +
           MachineName(own);
  return "it is not a valid Windows DLL";
}

}  // namespace

void* kivModuleLoad_OpenDescriptor(int fd, const std::string& path, int /*flags*/, std::string* error) {
  std::wstring final;
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (!FinalPath(h, &final)) {
    Set(error, "cannot load the plug-in '" + path + "': " + kivWin::Reason(GetLastError()));
    return nullptr;
  }
  // The loader adds ".dll" to a name without an extension; a trailing dot says there is none,
  // and the path rules then drop it, which they do only for a path without the "\\?\" form.
  const size_t name = final.find_last_of(L'\\') + 1;
  if (final.find(L'.', name) == std::wstring::npos) {
    if (final.compare(0, 8, L"\\\\?\\UNC\\") == 0 && final.size() - 6 < MAX_PATH)
      final = L"\\\\" + final.substr(8);
    else if (final.compare(0, 4, L"\\\\?\\") == 0 && final.size() - 4 < MAX_PATH)
      final = final.substr(4);
    final += L'.';
  }
  // The module's own folder is searched first for the DLLs it imports.
  const HMODULE module = LoadLibraryExW(final.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    const DWORD code = GetLastError();
    std::string why;
    if (code == ERROR_BAD_EXE_FORMAT) why = BadFormat(h);
    // The system does not say which module is missing: the plug-in's imports do.
    else if (code == ERROR_MOD_NOT_FOUND) why = kivWin::MissingImport(final);
    if (why.empty()) why = kivWin::Reason(code);
    Set(error, "cannot load the plug-in '" + path + "': " + why);
    return nullptr;
  }
  // The whole image, as the loader mapped it, is the plug-in's code.
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  kivPluginCode_Note(module, reinterpret_cast<uintptr_t>(base), reinterpret_cast<uintptr_t>(base) + nt->OptionalHeader.SizeOfImage);
  return module;
}

void* kivModuleLoad_Open(const std::string& path, int flags, std::string* error) {
  std::wstring wide;
  std::string why;
  if (!kivWin::SystemPath(path, &wide, &why)) {
    Set(error, "cannot load the plug-in: " + why);
    return nullptr;
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    Set(error, "cannot load the plug-in: '" + path + "' is a directory, not a regular file");
    return nullptr;
  }
  kivWin::Handle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file.valid()) {
    Set(error, "cannot load the plug-in: cannot open '" + path + "': " + kivWin::Reason(GetLastError()));
    return nullptr;
  }
  bool regular = false;
  const char* kind = kivWin::KindOf(file.get(), &regular);
  if (!regular) {
    Set(error, "cannot load the plug-in: '" + path + "' is " + kind + ", not a regular file");
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_RDONLY);
  if (fd < 0) {
    Set(error, "cannot load the plug-in: cannot open '" + path + "': no descriptor is left");
    return nullptr;
  }
  file.release();
  void* module = kivModuleLoad_OpenDescriptor(fd, path, flags, error);
  _close(fd);
  return module;
}

bool kivModuleLoad_Function(void* handle, const char* name, void** function, std::string* error) {
  *function = nullptr;
  Set(error, "");
  const FARPROC address = GetProcAddress(static_cast<HMODULE>(handle), name);
  if (address == nullptr) return false;
  void* entry = reinterpret_cast<void*>(address);
  if (!InCode(entry)) {
    Set(error, std::string("exports ") + name + " as data, not as a function");
    return false;
  }
  *function = entry;
  return true;
}

std::string kivModuleLoad_UserPath(const std::string& path) { return path; }

void kivModuleLoad_Close(void* handle) {
  if (handle == nullptr) return;
  kivPluginCode_Forget(handle);
  FreeLibrary(static_cast<HMODULE>(handle));
}

int kivModuleLoad_PluginFlags() { return 0; }
