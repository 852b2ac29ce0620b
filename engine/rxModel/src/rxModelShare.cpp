// Models read from files, shared by their instances.
//
// A model is known by its file's device and file number (the platform's file stamp: the
// inode on Linux, the file index on Windows); it and each buffer file it read are
// checked as below. A file's size and its modification and change
// times (nanoseconds) tell whether it was written, renamed over or had its permissions
// changed since. Those times come from a clock that may tick far more coarsely than a
// nanosecond (a jiffy; two seconds on some file systems), so a file written shortly
// before it was read could be rewritten with the same times: its bytes are read and
// compared again until its times are old enough to tell.
#include "rxModelShare.h"

#include <cstdint>
#include <unordered_map>

#include "kivForever.h"
#include "rxModelFiles.h"

namespace rxmodel {

namespace {

// The coarsest file time granularity allowed for.
constexpr int64_t kTimeSlackSeconds = 2;
constexpr int64_t kNanoseconds = 1000000000;

struct Key {
  uint64_t device;
  uint64_t inode;
  bool operator==(const Key&) const = default;
};

struct KeyHash {
  size_t operator()(const Key& k) const {
    return std::hash<uint64_t>{}(static_cast<uint64_t>(k.inode) * 0x9E3779B97F4A7C15ull ^
                                 static_cast<uint64_t>(k.device));
  }
};

// One file a model was read from, and whether its times could not yet tell a rewrite from
// the bytes read.
struct Source {
  FileRead file;
  bool recent;
};

struct Entry {
  std::string folder;         // the model's folder, where its buffer files' URIs lead
  std::vector<Source> files;  // the model file, then its buffer files
  const Model* model;
  std::weak_ptr<const Model> shared;
  std::vector<std::string> names;  // the names loads found it by (Names)
};

// A name a load gave, as written, and where it led.
struct Name {
  Key key;
  const Model* model;
  uint64_t folderDevice, folderFile;  // the folder the name's last part lay in
};

// Never destroyed, like the set of live instances: models may outlive static destructors.
std::unordered_map<Key, Entry, KeyHash>& Files() {
  return kivForever<std::unordered_map<Key, Entry, KeyHash>, struct FilesTag>();
}

std::unordered_map<std::string, Name>& Names() {
  static auto* names = new std::unordered_map<std::string, Name>;
  return *names;
}

void ForgetNames(const Entry& entry) {
  for (const std::string& name : entry.names) {
    const auto it = Names().find(name);
    if (it != Names().end() && it->second.model == entry.model) Names().erase(it);
  }
}

// Whether a write after `readStart` could have left the file's times as they are.
bool Recent(const kivFileStamp& info, int64_t readStart) {
  const int64_t settled = readStart / kNanoseconds - kTimeSlackSeconds;
  return info.modified / kNanoseconds >= settled || info.changed / kNanoseconds >= settled;
}

// Whether the file at source's path is still the one read, reading it again while its
// times are recent; `known`, when given, is the file's stamp, just taken.
bool Unchanged(Source* source, const kivFileStamp* known = nullptr) {
  kivFileStamp st;
  if (known != nullptr)
    st = *known;
  else if (!kivFile_Stamp(source->file.path, &st))
    return false;
  if (!st.regular || !(source->file.info == st)) return false;
  if (!source->recent) return true;
  const int64_t readStart = kivFile_Now();
  std::vector<unsigned char> bytes;
  std::string error;
  kivFileStamp read;
  if (!ReadRegularFile(source->file.path, kMaxFileBytes, &bytes, &error, &read) || !(source->file.info == read) ||
      ContentHash(bytes) != source->file.contentHash)
    return false;
  source->recent = Recent(read, readStart);
  return true;
}

void Forget(const Key& key, const Model* model) {
  const auto it = Files().find(key);
  if (it == Files().end() || it->second.model != model) return;
  ForgetNames(it->second);
  Files().erase(it);
}

}  // namespace

std::shared_ptr<const Model> FindShared(const std::string& path, const std::string& folder) {
  kivFileStamp st;
  if (!kivFile_Stamp(path, &st) || !st.regular) return nullptr;
  const auto it = Files().find(Key{st.device, st.file});
  // The same file linked into another folder may find other buffer files there.
  if (it == Files().end() || it->second.folder != folder) return nullptr;
  it->second.files.front().file.path = path;  // checked under the name it is loaded by now
  for (Source& source : it->second.files)
    if (!Unchanged(&source)) return nullptr;
  return it->second.shared.lock();
}

std::shared_ptr<const Model> Share(std::unique_ptr<Model> model, const std::string& folder, const FileRead& file,
                                   const std::vector<FileRead>& buffers, int64_t readStart) {
  const Key key{file.info.device, file.info.file};
  Entry entry{folder, {{file, Recent(file.info, readStart)}}, model.get(), {}, {}};
  for (const FileRead& buffer : buffers) entry.files.push_back({buffer, Recent(buffer.info, readStart)});
  std::shared_ptr<const Model> shared(model.release(), [key](const Model* m) {
    Forget(key, m);
    delete m;
  });
  entry.shared = shared;
  // A model read anew replaces the one held for the file; the names that led to that one
  // lead nowhere now.
  if (const auto held = Files().find(key); held != Files().end()) ForgetNames(held->second);
  Files().insert_or_assign(key, std::move(entry));
  return shared;
}

std::shared_ptr<const Model> FindNamed(const std::string& path) {
  const auto name = Names().find(path);
  if (name == Names().end()) return nullptr;
  const auto it = Files().find(name->second.key);
  if (it == Files().end() || it->second.model != name->second.model) return nullptr;
  Entry& entry = it->second;
  kivFileStamp st;
  if (!kivFile_Stamp(path, &st) || !(st == entry.files.front().file.info)) return nullptr;
  // Buffer URIs lead from the model's folder: the name must still end in that folder, not
  // in a link to the same file elsewhere, beside other buffer files.
  if (entry.files.size() > 1) {
    kivFileStamp folder;
    if (kivFile_IsLink(path) != 0 || !kivFile_Stamp(kivFile_FolderOfName(path), &folder) ||
        folder.device != name->second.folderDevice || folder.file != name->second.folderFile)
      return nullptr;
  }
  if (!Unchanged(&entry.files.front(), &st)) return nullptr;
  for (size_t i = 1; i < entry.files.size(); ++i)
    if (!Unchanged(&entry.files[i])) return nullptr;
  return entry.shared.lock();
}

void RememberName(const std::string& path, const std::string& canonical, const std::shared_ptr<const Model>& shared) {
  try {
    kivFileStamp st, folder;
    if (!kivFile_Stamp(canonical, &st) || !kivFile_Stamp(kivFile_FolderOfName(path), &folder)) return;
    const Key key{st.device, st.file};
    const auto it = Files().find(key);
    if (it == Files().end() || it->second.model != shared.get()) return;
    const auto known = Names().find(path);
    const bool listed = known != Names().end() && known->second.model == shared.get();
    if (!listed) it->second.names.push_back(path);
    try {
      Names().insert_or_assign(path, Name{key, shared.get(), folder.device, folder.file});
    } catch (...) {
      if (!listed) it->second.names.pop_back();
      throw;
    }
  } catch (const std::bad_alloc&) {
    // A name not remembered is only resolved again by the next load.
  }
}

size_t SharedCount() { return Files().size(); }

}  // namespace rxmodel
