// What kivFileOut.h's writer does the same on every platform; the platform's kivFileOut.cpp
// opens the file and writes it (kivFileOutShared.h).
#include "kivFileOutShared.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "kivFile.h"

namespace {

const kivFileOutOps systemOps = {&kivFileOutPlatform::SysOpen,  &kivFileOutPlatform::SysWrite,
                                 &kivFileOutPlatform::SysFsync, &kivFileOutPlatform::SysClose,
                                 &kivFileOutPlatform::SysRename, &kivFileOutPlatform::SysUnlink};
std::atomic<const kivFileOutOps*> currentOps{&systemOps};
// The first errno of a failed flush or write of each standard stream (0: none yet): stdio
// keeps only that the stream failed, and a later report needs why.
std::atomic<int> streamErrors[3] = {0, 0, 0};

// Why this thread's last open failed, where the errno alone would not say it
// (kivFileOut_OpenReason); error 0 when there is nothing to add.
struct OpenFailure {
  int error;
  char text[1024];
};
thread_local OpenFailure openFailure{0, ""};

// Writing into one of the process's own standard streams: a copy of its descriptor, so
// the text lands where the stream stands (after what was printed, before what follows)
// instead of replacing the file the stream writes to.
kivFileOut* OpenStandardStream(int stream, const std::string& name) {
  auto record = std::make_unique<kivFileOut>(kivFileOut{kivFileOutShared::CurrentOps(), -1, kivFileOutWay::Stream,
                                                        false, name, std::string(), std::string(), stream});
  errno = 0;
  if (std::fflush(stream == 2 ? stderr : stdout) != 0) kivFileOutShared::NoteStreamError(stream, errno);
  record->fd = kivFileOutPlatform::DupStream(stream);
  if (record->fd < 0) return nullptr;
  return record.release();
}

// A failed allocation fails the open, with nothing left behind.
kivFileOut* OpenChecked(const char* name, bool followLinks) {
  if (name == nullptr || name[0] == '\0') {
    errno = ENOENT;
    return nullptr;
  }
  kivFileOut* out = nullptr;
  openFailure.error = 0;
  try {
    const int stream = kivFileOut_StandardStream(name);
    if (stream >= 0) return OpenStandardStream(stream, name);
    return kivFileOutPlatform::Open(name, followLinks, &out);
  } catch (const std::bad_alloc&) {
    if (out != nullptr) {
      out->temp.clear();  // a name tried, not a file of ours
      kivFileOutShared::Discard(out);
    }
    errno = ENOMEM;
    return nullptr;
  }
}

}  // namespace

namespace kivFileOutShared {

const kivFileOutOps* CurrentOps() { return currentOps.load(); }

void NoteStreamError(int stream, int error) {
  int none = 0;
  if (stream >= 0 && stream <= 2 && error != 0) streamErrors[stream].compare_exchange_strong(none, error);
}

void Discard(kivFileOut* out) {
  const int error = errno;
  if (out->fd >= 0) out->ops->close(out->fd);
  if (!out->temp.empty()) out->ops->unlink(out->temp.c_str());
  delete out;
  errno = error;
}

void RefusedByFolder(int error, const std::string& dir, const char* what) {
  // A folder's name too long for the text is left out rather than cut.
  const int length = std::snprintf(openFailure.text, sizeof openFailure.text,
                                   "its folder '%s' %s: the file is replaced whole, by a new file beside it, or not at all",
                                   dir.c_str(), what);
  if (length < 0 || static_cast<size_t>(length) >= sizeof openFailure.text)
    std::snprintf(openFailure.text, sizeof openFailure.text,
                  "its folder %s: the file is replaced whole, by a new file beside it, or not at all", what);
  openFailure.error = error;
  errno = error;
}

bool WriteAll(kivFileOut* out, const char* data, size_t bytes) {
  while (bytes > 0) {
    const long written = out->ops->write(out->fd, data, bytes);
    if (written > 0) {
      data += written;
      bytes -= static_cast<size_t>(written);
    } else if (!kivFileOutPlatform::WriteAgain(out, written)) {
      return false;
    }
  }
  return true;
}

}  // namespace kivFileOutShared

using kivFileOutShared::Discard;
using kivFileOutShared::WriteAll;

extern "C" kivFileOut* kivFileOut_Open(const char* name) { return OpenChecked(name, true); }

extern "C" kivFileOut* kivFileOut_OpenName(const char* name) { return OpenChecked(name, false); }

extern "C" const char* kivFileOut_OpenReason(int error) {
  return openFailure.error != 0 && openFailure.error == error ? openFailure.text : kivFile_Reason(error);
}

extern "C" int kivFileOut_StreamError(int stream) {
  return stream >= 0 && stream <= 2 ? streamErrors[stream].load() : 0;
}

extern "C" int kivFileOut_Printf(kivFileOut* out, const char* format, ...) {
  if (out == nullptr || out->failed) return 0;
  char small[512];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) {
    out->failed = true;
    return 0;
  }
  try {
    if (static_cast<size_t>(length) < sizeof small) {
      out->failed = !kivFileOutPlatform::WriteText(out, small, static_cast<size_t>(length));
    } else {
      std::vector<char> large(static_cast<size_t>(length) + 1);
      va_start(args, format);
      std::vsnprintf(large.data(), large.size(), format, args);
      va_end(args);
      out->failed = !kivFileOutPlatform::WriteText(out, large.data(), static_cast<size_t>(length));
    }
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    out->failed = true;
  }
  return out->failed ? 0 : 1;
}

extern "C" int kivFileOut_Write(kivFileOut* out, const void* data, size_t bytes) {
  if (out == nullptr || out->failed) return 0;
  out->failed = !WriteAll(out, static_cast<const char*>(data), bytes);
  return out->failed ? 0 : 1;
}

extern "C" int kivFileOut_Close(kivFileOut* out) {
  if (out == nullptr) return 0;
  if (out->failed) {
    Discard(out);
    return 0;
  }
  // Devices, FIFOs, consoles and pipes have nothing to sync; only the close can still fail.
  if (out->way != kivFileOutWay::Stream && out->ops->fsync(out->fd) != 0) {
    Discard(out);
    return 0;
  }
  const int closed = out->ops->close(out->fd);
  out->fd = -1;
  if (out->way != kivFileOutWay::Replace) {
    delete out;
    return closed == 0 ? 1 : 0;
  }
  if (closed != 0 || out->ops->rename(out->temp.c_str(), out->target.c_str()) != 0) {
    Discard(out);
    return 0;
  }
  kivFileOutPlatform::KeepRename(out);
  delete out;
  return 1;
}

extern "C" void kivFileOut_Abort(kivFileOut* out) {
  if (out != nullptr) Discard(out);
}

extern "C" const kivFileOutOps* kivFileOut_SetOps(const kivFileOutOps* ops) {
  return currentOps.exchange(ops != nullptr ? ops : &systemOps);
}

extern "C" const kivFileOutOps* kivFileOut_SystemOps(void) { return &systemOps; }
