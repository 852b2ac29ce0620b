#include "progress.h"

#include <cstdio>
#include <utility>

#include "kivFileCheck.h"
#include "session.h"

namespace towerhost {
namespace {

// Whether a progress line stands on the terminal now, to be erased before other text.
bool g_lineShown = false;

}  // namespace

Progress::Progress(std::string what, size_t total)
    : what_(std::move(what)), total_(total), shown_(total >= kProgressFrom && kivFile_RewritableLine(2)) {
  if (!shown_) return;
  // What standard output holds goes first when both are the terminal.
  std::fflush(stdout);
  Show(0);
}

Progress::~Progress() {
  if (shown_) ClearProgressLine();
}

void Progress::Show(size_t done) {
  std::fprintf(stderr, "\r%s: %s: %zu of %zu\033[K", ProgramName(), what_.c_str(), done, total_);
  std::fflush(stderr);
  g_lineShown = true;
  next_ = done + total_ / 100;
}

void ClearProgressLine() {
  if (!g_lineShown) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  g_lineShown = false;
}

}  // namespace towerhost
