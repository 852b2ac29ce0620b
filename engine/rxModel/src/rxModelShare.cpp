// Models read from files, shared by their instances.
//
// A file is known by its device and inode; its size and its modification and change
// times (nanoseconds) tell whether it was written, renamed over or had its permissions
// changed since. Those times come from a clock that may tick far more coarsely than a
// nanosecond (a jiffy; two seconds on some file systems), so a file written shortly
// before it was read could be rewritten with the same times: its bytes are read and
// compared again until its times are old enough to tell.
#include "rxModelShare.h"

#include <cstdint>
#include <string_view>
#include <unordered_map>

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

struct Entry {
  kivFileStamp info;
  size_t contentHash;
  bool recent;  // the times could not yet tell a rewrite from the bytes read
  const Model* model;
  std::weak_ptr<const Model> shared;
};

// Never destroyed, like the set of live instances: models may outlive static destructors.
std::unordered_map<Key, Entry, KeyHash>& Files() {
  static auto* files = new std::unordered_map<Key, Entry, KeyHash>;
  return *files;
}

// Whether a write after `readStart` could have left the file's times as they are.
bool Recent(const kivFileStamp& info, int64_t readStart) {
  const int64_t settled = readStart / kNanoseconds - kTimeSlackSeconds;
  return info.modified / kNanoseconds >= settled || info.changed / kNanoseconds >= settled;
}

size_t ContentHash(const std::vector<unsigned char>& bytes) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void Forget(const Key& key, const Model* model) {
  const auto it = Files().find(key);
  if (it != Files().end() && it->second.model == model) Files().erase(it);
}

}  // namespace

std::shared_ptr<const Model> FindShared(const std::string& path) {
  kivFileStamp st;
  if (!kivFile_Stamp(path, &st) || !st.regular) return nullptr;
  const auto it = Files().find(Key{st.device, st.file});
  if (it == Files().end() || !(it->second.info == st)) return nullptr;
  Entry& entry = it->second;
  if (entry.recent) {
    const int64_t readStart = kivFile_Now();
    std::vector<unsigned char> bytes;
    std::string error;
    kivFileStamp read;
    if (!ReadRegularFile(path, kMaxFileBytes, &bytes, &error, &read) || !(entry.info == read) ||
        ContentHash(bytes) != entry.contentHash)
      return nullptr;
    entry.recent = Recent(read, readStart);
  }
  return entry.shared.lock();
}

std::shared_ptr<const Model> Share(std::unique_ptr<Model> model, const kivFileStamp& info, int64_t readStart,
                                   const std::vector<unsigned char>& bytes) {
  const Key key{info.device, info.file};
  const Model* raw = model.get();
  std::shared_ptr<const Model> shared(model.release(), [key](const Model* m) {
    Forget(key, m);
    delete m;
  });
  Files().insert_or_assign(key, Entry{info, ContentHash(bytes), Recent(info, readStart), raw, shared});
  return shared;
}

size_t SharedCount() { return Files().size(); }

}  // namespace rxmodel
