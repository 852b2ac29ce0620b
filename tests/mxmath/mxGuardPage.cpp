/*
 * Maps two pages and makes the second inaccessible, so data ending at the first page's end faults
 * on any access beyond it.
 */
#include <sys/mman.h>
#include <unistd.h>

#include "mxTestSupport.h"

namespace mxtest {

GuardPage::GuardPage() {
  page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  base_ = static_cast<char*>(mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  // The second page stays mapped but unreadable, and the destructor unmaps both pages together.
  mprotect(base_ + page_, page_, PROT_NONE);
}

GuardPage::~GuardPage() { munmap(base_, 2 * page_); }

}  // namespace mxtest
