// The DLLs a module file imports at load, read from its import table, and the first one down
// its chain that the loader would not find: where LoadLibraryExW says only "The specified
// module could not be found", a host names the DLL its plug-in lacks.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kivWin {

// Reads `bytes` bytes at `offset` of the file open as `h`; false when fewer are there.
bool ReadAt(HANDLE h, DWORD offset, void* data, DWORD bytes);

// The names of the DLLs the module file open as `h` imports at load (not those it loads late
// or itself), in the table's order; false when the file is no Windows module of either
// width or its import table lies outside it.
bool ImportedDlls(HANDLE h, std::vector<std::string>* names);

// Why the module file at `path` cannot load when the loader found a module missing: "it needs
// a.dll, which needs b.dll, which is not found (looked for ...)" for the first DLL down its imports that
// is neither loaded already nor found where the loader looks (beside the module, the system
// folders, the current folder, PATH); empty when each one is found. The system's own DLLs
// are not looked into.
std::string MissingImport(const std::wstring& path);

}  // namespace kivWin
