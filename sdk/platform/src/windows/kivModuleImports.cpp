// Reading a module's import table from its file, and following its imports to the first DLL
// the loader would not find.
#include "kivModuleImports.h"

#include <algorithm>

#include "kivWinPath.h"

namespace kivWin {
namespace {

// More would be no module a linker wrote; the bounds keep a damaged file from costing time.
constexpr WORD kMaxSections = 96;
constexpr DWORD kMaxImports = 4096;
constexpr size_t kMaxName = 260;
constexpr int kMaxDepth = 8;

// The file offset of the relative virtual address `rva`, through the section that holds it.
bool FileOffset(const std::vector<IMAGE_SECTION_HEADER>& sections, DWORD rva, DWORD* offset) {
  for (const IMAGE_SECTION_HEADER& s : sections) {
    const DWORD size = std::max(s.Misc.VirtualSize, s.SizeOfRawData);
    if (rva >= s.VirtualAddress && rva - s.VirtualAddress < size) {
      if (rva - s.VirtualAddress >= s.SizeOfRawData) return false;  // in the zero-filled tail
      *offset = s.PointerToRawData + (rva - s.VirtualAddress);
      return true;
    }
  }
  return false;
}

// A name the table holds, ending with its NUL within kMaxName bytes.
bool ReadName(HANDLE h, DWORD offset, std::string* name) {
  name->clear();
  char chunk[64];
  while (name->size() < kMaxName) {
    OVERLAPPED at{};
    at.Offset = offset + static_cast<DWORD>(name->size());
    DWORD read = 0;
    if (!ReadFile(h, chunk, sizeof chunk, &read, &at) || read == 0) return false;
    char* end = std::find(chunk, chunk + read, '\0');
    name->append(chunk, end);
    if (end != chunk + read) return !name->empty();
  }
  return false;
}

std::wstring Lower(std::wstring text) {
  if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// A path as the search functions take it: without the "\\?\" form GetFinalPathNameByHandleW gives.
std::wstring Plain(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

std::wstring FolderOf(const std::wstring& path) {
  const size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? L"." : path.substr(0, cut);
}

std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(folder, length) : std::wstring();
}

// Where the loader looks for what a module in `folder` imports, as it loads a plug-in
// (LoadLibraryExW with LOAD_WITH_ALTERED_SEARCH_PATH): that folder, the system folders, the
// current folder and PATH.
std::wstring SearchPath(const std::wstring& folder) {
  std::wstring search = folder;
  const std::wstring system = SystemFolder();
  if (!system.empty()) search += L";" + system;
  wchar_t windows[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  if (length > 0 && length < MAX_PATH) search += L";" + std::wstring(windows, length);
  search += L";.";
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size > 1) {
    std::wstring path(size, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), size));
    search += L";" + path;
  }
  return search;
}

// The file the search finds for the DLL `name`, or empty.
std::wstring Find(const std::wstring& search, const std::wstring& name) {
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        SearchPathW(search.c_str(), name.c_str(), nullptr, static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (length == 0) return {};
    if (length < found.size()) {
      found.resize(length);
      return found;
    }
    found.resize(length);
  }
}

// The chain from the imports of `module` down to the first DLL not found, or empty. Each DLL
// is judged once: `seen` holds the names looked at.
std::string MissingBelow(const std::wstring& module, int depth, std::vector<std::wstring>* seen) {
  Handle file(CreateFileW(module.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  std::vector<std::string> names;
  if (!file.valid() || !ImportedDlls(file.get(), &names)) return {};
  const std::wstring search = SearchPath(FolderOf(Plain(module)));
  const std::wstring system = Lower(SystemFolder()) + L"\\";
  for (const std::string& name : names) {
    std::wstring wide;
    if (!Widen(name, &wide)) continue;
    const std::wstring lower = Lower(wide);
    // API sets name no file: the system maps them to its own DLLs.
    if (lower.rfind(L"api-ms-", 0) == 0 || lower.rfind(L"ext-ms-", 0) == 0) continue;
    if (std::find(seen->begin(), seen->end(), lower) != seen->end()) continue;
    seen->push_back(lower);
    // A DLL of that name in the process already is the one the loader takes.
    if (GetModuleHandleW(wide.c_str()) != nullptr) continue;
    const std::wstring found = Find(search, wide);
    if (found.empty()) return name + ", which is not found";
    if (depth + 1 < kMaxDepth && Lower(found).rfind(system, 0) != 0) {
      const std::string below = MissingBelow(found, depth + 1, seen);
      if (!below.empty()) return name + ", which needs " + below;
    }
  }
  return {};
}

}  // namespace

bool ReadAt(HANDLE h, DWORD offset, void* data, DWORD bytes) {
  OVERLAPPED at{};
  at.Offset = offset;
  DWORD read = 0;
  return ReadFile(h, data, bytes, &read, &at) && read == bytes;
}

bool ImportedDlls(HANDLE h, std::vector<std::string>* names) {
  names->clear();
  IMAGE_DOS_HEADER dos{};
  DWORD signature = 0;
  IMAGE_FILE_HEADER header{};
  if (!ReadAt(h, 0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0) return false;
  const DWORD nt = static_cast<DWORD>(dos.e_lfanew);
  if (!ReadAt(h, nt, &signature, sizeof signature) || signature != IMAGE_NT_SIGNATURE ||
      !ReadAt(h, nt + sizeof signature, &header, sizeof header))
    return false;
  const DWORD optional = nt + sizeof signature + sizeof header;
  WORD magic = 0;
  if (!ReadAt(h, optional, &magic, sizeof magic)) return false;
  IMAGE_DATA_DIRECTORY imports{};
  if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    IMAGE_OPTIONAL_HEADER32 o{};
    if (header.SizeOfOptionalHeader < sizeof o || !ReadAt(h, optional, &o, sizeof o)) return false;
    if (o.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_IMPORT) imports = o.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    IMAGE_OPTIONAL_HEADER64 o{};
    if (header.SizeOfOptionalHeader < sizeof o || !ReadAt(h, optional, &o, sizeof o)) return false;
    if (o.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_IMPORT) imports = o.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  } else {
    return false;
  }
  if (imports.VirtualAddress == 0) return true;  // imports nothing
  if (header.NumberOfSections > kMaxSections) return false;
  std::vector<IMAGE_SECTION_HEADER> sections(header.NumberOfSections);
  if (!sections.empty() &&
      !ReadAt(h, optional + header.SizeOfOptionalHeader, sections.data(),
              static_cast<DWORD>(sections.size() * sizeof(IMAGE_SECTION_HEADER))))
    return false;
  DWORD table = 0;
  if (!FileOffset(sections, imports.VirtualAddress, &table)) return false;
  for (DWORD i = 0; i < kMaxImports; ++i) {
    IMAGE_IMPORT_DESCRIPTOR entry{};
    if (!ReadAt(h, table + i * sizeof entry, &entry, sizeof entry)) return false;
    if (entry.Name == 0) return true;  // the table's closing entry
    DWORD at = 0;
    std::string name;
    if (!FileOffset(sections, entry.Name, &at) || !ReadName(h, at, &name)) return false;
    names->push_back(name);
  }
  return false;
}

std::string MissingImport(const std::wstring& path) {
  std::vector<std::wstring> seen;
  const std::string chain = MissingBelow(path, 0, &seen);
  if (chain.empty()) return {};
  return "it needs " + chain +
         " (looked for beside the module that needs it, in the system folders, in the current folder and on PATH)";
}

}  // namespace kivWin
