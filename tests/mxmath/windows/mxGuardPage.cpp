/*
 * Reserves and commits two pages of read-write memory, then makes the second one inaccessible, so
 * an access running past the end of the first page faults; the destructor releases both pages.
 */
#include <windows.h>

#include "mxTestSupport.h"

namespace mxtest {

GuardPage::GuardPage() {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  page_ = system.dwPageSize;
  base_ = static_cast<char*>(VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  DWORD was;
  VirtualProtect(base_ + page_, page_, PAGE_NOACCESS, &was);
}

GuardPage::~GuardPage() { VirtualFree(base_, 0, MEM_RELEASE); }

}  // namespace mxtest
