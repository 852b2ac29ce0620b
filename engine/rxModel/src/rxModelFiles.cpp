// Files the model library reads.
#include "rxModelFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>

#include "rxModelInstance.h"
#include "rxModelText.h"

namespace rxmodel {

namespace {

// Reads exactly out->size() bytes, or fewer when the file shrank meanwhile.
bool ReadAll(int fd, const std::string& path, std::vector<unsigned char>* out, std::string* error) {
  // Each pass asks only for the bytes still missing, so a short read resumes at `done`, and a read
  // interrupted by a signal (EINTR) is simply retried.
  size_t done = 0;
  while (done < out->size()) {
    const ssize_t n = read(fd, out->data() + done, out->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = Format("cannot read '%s': %s", path.c_str(), std::strerror(errno));
      return false;
    }
    // End of file before the expected size means the file shrank after its size was taken; the
    // buffer is trimmed to what arrived instead of keeping zero-filled bytes.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out->resize(done);
  return true;
}

bool Inside(const std::string& canonical, const std::string& folder) {
  // The trailing slash stops a sibling from matching: for folder "/m", "/mx/a" fails and "/m/a"
  // passes. The folder "/" already ends in one.
  const std::string prefix = folder == "/" ? folder : folder + "/";
  return canonical.compare(0, prefix.size(), prefix) == 0;
}

bool RefuseBuffer(Confinement* c, std::string text, std::string* error) {
  // The message goes both to the confinement and to the caller, and the false return lets each
  // refusal be a single return statement.
  c->error = text;
  *error = std::move(text);
  return false;
}

}  // namespace

bool ReadConfinedFile(const std::string& path, Confinement* c, std::vector<unsigned char>* out,
                      std::string* error) {
  if (c->folder.empty())
    return RefuseBuffer(c, Format("buffer URI '%s' names a file, and a model read from memory without a "
                                  "folder may only embed its buffers", path.c_str()), error);
  const std::string folderPrefix = c->folder == "/" ? c->folder : c->folder + "/";
  const std::string uri =
      path.compare(0, folderPrefix.size(), folderPrefix) == 0 ? path.substr(folderPrefix.size()) : path;
  const std::string outside = Format("buffer URI '%s' is outside the model folder", uri.c_str());
  // An empty or absolute remainder is refused before the file system is consulted.
  if (uri.empty() || uri[0] == '/') return RefuseBuffer(c, outside, error);
  const std::string canonical = kivFile_Canonical(path);
  if (canonical.empty()) {
    // errno is taken here because the second kivFile_Canonical call below may overwrite it.
    const std::string reason = std::strerror(errno);
    // A missing file is outside when the folder it would be in is.
    const std::string parent = kivFile_Canonical(path.substr(0, path.find_last_of('/')));
    // Inside() fails for the folder itself, so a parent equal to the folder is let through
    // separately. An unresolvable parent falls through to the open error.
    if (!parent.empty() && parent != c->folder && !Inside(parent, c->folder)) return RefuseBuffer(c, outside, error);
    return RefuseBuffer(c, Format("buffer URI '%s': cannot open '%s': %s", uri.c_str(), path.c_str(), reason.c_str()),
                        error);
  }
  if (!Inside(canonical, c->folder)) return RefuseBuffer(c, outside, error);
  std::string reason;
  kivFileStamp info;
  // The cap is the smaller of the remaining budget and the per-file limit, so the subtraction
  // below never takes the budget below zero.
  if (!ReadRegularFile(canonical, std::min(c->budget, kMaxFileBytes), out, &reason, &info))
    return RefuseBuffer(c, Format("buffer URI '%s': %s", uri.c_str(), reason.c_str()), error);
  c->budget -= out->size();
  c->read.push_back(FileRead{path, info, ContentHash(*out)});
  return true;
}

size_t ContentHash(const std::vector<unsigned char>& bytes) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool ReadRegularFile(const std::string& path, size_t maxBytes, std::vector<unsigned char>* out,
                     std::string* error, kivFileStamp* info) {
  const int fd = kivFile_OpenChecked(path, O_RDONLY, 0, kivFileKinds::Regular, error);
  if (fd < 0) return false;
  kivFileStamp st;
  bool ok = false;
  if (!kivFile_StampOf(fd, &st)) {
    *error = Format("cannot inspect '%s': %s", path.c_str(), std::strerror(errno));
  } else if (st.size > maxBytes) {
    *error = Format("'%s' is larger than %zu bytes", path.c_str(), maxBytes);
  } else {
    out->resize(static_cast<size_t>(st.size));
    ok = ReadAll(fd, path, out, error);
    if (info != nullptr) *info = st;
  }
  // Every path after a successful open reaches this close.
  close(fd);
  return ok;
}

}  // namespace rxmodel
