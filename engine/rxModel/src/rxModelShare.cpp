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
constexpr time_t kTimeSlackSeconds = 2;

struct Key {
  dev_t device;
  ino_t inode;
  bool operator==(const Key&) const = default;
};

struct KeyHash {
  size_t operator()(const Key& k) const {
    return std::hash<uint64_t>{}(static_cast<uint64_t>(k.inode) * 0x9E3779B97F4A7C15ull ^
                                 static_cast<uint64_t>(k.device));
  }
};

struct Entry {
  struct stat info;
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

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mode == b.st_mode &&
         SameTime(a.st_mtim, b.st_mtim) && SameTime(a.st_ctim, b.st_ctim);
}

// Whether a write after `readStart` could have left the file's times as they are.
bool Recent(const struct stat& info, const timespec& readStart) {
  const time_t settled = readStart.tv_sec - kTimeSlackSeconds;
  return info.st_mtim.tv_sec >= settled || info.st_ctim.tv_sec >= settled;
}

size_t ContentHash(const std::vector<unsigned char>& bytes) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void Forget(const Key& key, const Model* model) {
  const auto it = Files().find(key);
  if (it != Files().end() && it->second.model == model) Files().erase(it);
}

}  // namespace

timespec Now() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

std::shared_ptr<const Model> FindShared(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const auto it = Files().find(Key{st.st_dev, st.st_ino});
  if (it == Files().end() || !SameFile(it->second.info, st)) return nullptr;
  Entry& entry = it->second;
  if (entry.recent) {
    const timespec readStart = Now();
    std::vector<unsigned char> bytes;
    std::string error;
    struct stat read;
    if (!ReadRegularFile(path, kMaxFileBytes, &bytes, &error, &read) || !SameFile(entry.info, read) ||
        ContentHash(bytes) != entry.contentHash)
      return nullptr;
    entry.recent = Recent(read, readStart);
  }
  return entry.shared.lock();
}

std::shared_ptr<const Model> Share(std::unique_ptr<Model> model, const struct stat& info, const timespec& readStart,
                                   const std::vector<unsigned char>& bytes) {
  const Key key{info.st_dev, info.st_ino};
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
