// One side of a race on one file, run as a process of its own beside others:
//   kivFileRace save FILE COUNT TAG    saves FILE COUNT times through the settings writer, each
//                                      time "TAG i" and a line of padding (exit 1 on a failure)
//   kivFileRace backup FILE COUNT      backs FILE up COUNT times through kivModuleClass, all in
//                                      one second of a fixed clock (exit 1 on a failure)
//   kivFileRace read FILE STOP         reads FILE as a plain C program does (fopen, fread),
//                                      again and again until the file STOP exists, and prints
//                                      what it found: "opens N missing M refused R torn T"
// The reader judges nothing: the test that starts it does.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kivFile.h"
#include "kivFileOut.h"
#include "kivQModule.h"

namespace {

constexpr size_t kPadding = 3000;

int Save(const char* file, int count, const char* tag) {
  const std::string padding(kPadding, 'x');
  for (int i = 0; i < count; ++i) {
    kivFileOut* out = kivFileOut_Open(file);
    if (out == nullptr || kivFileOut_Printf(out, "%s %d\n%s\n", tag, i, padding.c_str()) != 1 ||
        kivFileOut_Close(out) != 1) {
      std::fprintf(stderr, "save %d of '%s' failed: %s\n", i, file, kivFile_Reason(errno));
      return 1;
    }
  }
  return 0;
}

void FixedSecond(kivLocalTime* out) { *out = {2004, 3, 9, 8, 5, 7}; }

int Backup(const char* file, int count) {
  kivFile_SetClock(&FixedSecond);
  kivModuleClass module;
  for (int i = 0; i < count; ++i) {
    if (module.backup_file(file) == 0) {
      std::fprintf(stderr, "backup %d of '%s' failed\n", i, file);
      return 1;
    }
  }
  std::printf("backups %d\n", count);
  return 0;
}

// A whole save: "TAG i", a line break (CR LF where the writer writes text so), the padding
// and a last line break.
bool Whole(const std::string& text) {
  const size_t first = text.find('\n');
  if (first == std::string::npos) return false;
  const size_t padding = first + 1;
  const size_t end = text.size() - (text.size() >= 2 && text[text.size() - 2] == '\r' ? 2 : 1);
  return text.back() == '\n' && end >= padding && end - padding == kPadding &&
         text.find_first_not_of('x', padding) == end;
}

int Read(const char* file, const char* stop) {
  long opens = 0, missing = 0, refused = 0, torn = 0;
  std::string firstFailure;
  for (long round = 0;; ++round) {
    if (round % 8 == 0) {
      if (FILE* done = std::fopen(stop, "rb")) {
        std::fclose(done);
        break;
      }
    }
    ++opens;
    FILE* in = std::fopen(file, "rb");
    if (in == nullptr) {
      const int error = errno;
      ++(error == ENOENT ? missing : refused);
      if (firstFailure.empty()) firstFailure = std::strerror(error);
      continue;
    }
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
    std::fclose(in);
    if (!Whole(text)) {
      ++torn;
      if (firstFailure.empty()) firstFailure = "a torn file of " + std::to_string(text.size()) + " bytes";
    }
  }
  std::printf("opens %ld missing %ld refused %ld torn %ld%s%s\n", opens, missing, refused, torn,
              firstFailure.empty() ? "" : "; first: ", firstFailure.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "save" && argc == 5) return Save(argv[2], std::atoi(argv[3]), argv[4]);
  if (mode == "backup" && argc == 4) return Backup(argv[2], std::atoi(argv[3]));
  if (mode == "read" && argc == 4) return Read(argv[2], argv[3]);
  std::fprintf(stderr, "usage: kivFileRace save FILE COUNT TAG | backup FILE COUNT | read FILE STOP\n");
  return 2;
}
