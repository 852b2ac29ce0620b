// Reference model library: model instances, tags, attachment, the frame's draw list.
//
// Handles are checked against the set of live instances, so a NULL, foreign or destroyed
// handle is "nothing to do" rather than a stray pointer. No exception leaves a function:
// the engine calling in is not C++-aware of them. The forced unwinding of a thread's end (a
// cancellation, which reading a file may act on) is no exception and passes through.
#include "rxModel.h"

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "kivForever.h"
#include "kivMemLeak.h"
#include "rxKernel.h"
#include "rxModelFiles.h"
#include "rxModelInstance.h"
#include "rxModelPool.h"
#include "rxModelShare.h"
#include "rxsh.h"

using rxmodel::Instance;
using rxmodel::Matrix;
using rxmodel::Model;
using rxmodel::TagState;

namespace {

// Attachment chains deeper than this are refused; the tower needs one level.
constexpr int kMaxAttachDepth = 16;

// Never destroyed: a host may destroy its models from its own exit-time destructors.
rxmodel::InstancePool& Live() { return kivForever<rxmodel::InstancePool, struct LiveTag>(); }

// The frame's draw list. A destroyed instance's draws leave it in one pass when the list is
// next read or added to, rather than one pass per destroyed instance, which made tearing
// down many drawn instances cost the list's length each.
class DrawList {
 public:
  std::vector<kivQModelDraw>& Current() {
    if (!destroyed_.empty()) Compact();
    return draws_;
  }
  uint64_t Generation() const { return generation_; }
  unsigned long long Clears() const { return clears_; }
  void Clear() {
    if (!Current().empty()) ++clears_;
    draws_.clear();
    destroyed_.clear();
    ++generation_;
    lostForMemory_ = lostPastLimit_ = 0;
  }
  // Counts a Render the list could not hold; true for the first of its kind since the last
  // clear, the one to say: an actor that draws on regardless must not repeat it per draw.
  bool Lost(bool forMemory) {
    size_t& lost = forMemory ? lostForMemory_ : lostPastLimit_;
    return lost++ == 0;
  }
  size_t LostForMemory() const { return lostForMemory_; }
  size_t LostPastLimit() const { return lostPastLimit_; }
  // Called before the instance's memory is freed: a later instance may reuse the address,
  // and it must not inherit these draws (the list is compacted before it records any).
  void Forget(const Instance* instance) {
    if (instance->drawnIn != generation_) return;  // nothing of it in the list
    try {
      destroyed_.push_back(instance);
    } catch (const std::bad_alloc&) {  // no room to defer: taken out now
      Compact();
      draws_.erase(std::remove_if(draws_.begin(), draws_.end(),
                                  [&](const kivQModelDraw& d) { return d.model == instance; }),
                   draws_.end());
    }
  }

 private:
  void Compact() {
    std::sort(destroyed_.begin(), destroyed_.end());
    draws_.erase(std::remove_if(draws_.begin(), draws_.end(),
                                [&](const kivQModelDraw& d) {
                                  return std::binary_search(destroyed_.begin(), destroyed_.end(),
                                                            static_cast<const Instance*>(d.model));
                                }),
                 draws_.end());
    destroyed_.clear();
  }

  std::vector<kivQModelDraw> draws_;
  std::vector<const Instance*> destroyed_;  // drawn since the last clear, then destroyed
  uint64_t generation_ = 1;                 // counts the clears
  unsigned long long clears_ = 0;           // counts the clears that took draws off
  size_t lostForMemory_ = 0, lostPastLimit_ = 0;  // Renders not held since the last clear
};

// A Render past kivQModel_MaxDraws.
struct DrawListFull {};

DrawList& Draws() { return kivForever<DrawList, struct DrawsTag>(); }

Instance* Find(void* handle) {
  return Live().Find(handle);
}

// Runs a call's body; what it throws fails the call. A call on a file (`doing` it to
// `file`) says so on the urgent console, memory that ran out by name: the caller sees only
// E_FAIL. The message needs no allocation, since there may be none to be had.
template <class F>
HRESULT Guarded(F&& body, const char* doing = nullptr, const char* file = nullptr) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // A failed request, told to the tracker as every one is: hosts name it.
    kivMemLeak_AllocFailed(0, __FILE__, __LINE__);
    if (doing != nullptr) kivConsole_UrgentPrint("\nrxModel: cannot %s '%s': out of memory", doing, file);
  } catch (...) {
    // The thread's end (a plug-in's cancellation acted on in the file's reading) is no
    // failure of the call: it passes on. Its forced unwinding has no type.
    if (abi::__cxa_current_exception_type() == nullptr) throw;
    if (doing != nullptr) kivConsole_UrgentPrint("\nrxModel: cannot %s '%s': an unexpected failure", doing, file);
  }
  return E_FAIL;
}

void Refuse(const char* what, const std::string& error) {
  kivConsole_UrgentPrint("\nrxModel: cannot load '%s': %s", what, error.c_str());
}

// A new instance of the model, registered. The load's notes are told when the file was read,
// not again for each instance that shares it: a scene of many towers would repeat them.
HRESULT Adopt(const std::string& name, std::shared_ptr<const Model> model, bool read, void** handle) {
  Instance* instance = Live().Make(std::move(model));
  if (read)
    for (const std::string& note : instance->model->notes)
      kivConsole_Print("\nrxModel: '%s': %s", name.c_str(), note.c_str());
  *handle = instance;
  return S_OK;
}

// Parses the bytes; the owner of the bytes decides which folder buffers may come from.
// *buffers receives the buffer files read.
std::unique_ptr<Model> Parse(const unsigned char* data, size_t size, const std::string& folder,
                             const std::string& name, std::vector<rxmodel::FileRead>* buffers) {
  auto model = std::make_unique<Model>();
  std::string error;
  bool loaded = false;
  try {
    loaded = rxmodel::LoadGltf(data, size, folder, model.get(), buffers, &error);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  } catch (const std::exception& e) {
    error = std::string("the glTF loader failed: ") + e.what();
  } catch (...) {
    if (abi::__cxa_current_exception_type() == nullptr) throw;  // a thread's end passes on
    error = "the glTF loader failed";
  }
  if (loaded) return model;
  // The glTF parser catches what its own allocations throw and reports the exception's text
  // as a parse error: memory that ran out is named as such.
  if (error.find(std::bad_alloc().what()) != std::string::npos) error = "out of memory";
  if (error == "out of memory") kivMemLeak_AllocFailed(0, __FILE__, __LINE__);
  Refuse(name.c_str(), error);
  return nullptr;
}

std::string FolderOf(const std::string& canonicalPath) {
  const size_t slash = canonicalPath.find_last_of('/');
  return slash == 0 ? "/" : canonicalPath.substr(0, slash);
}

void Detach(Instance* child) {
  Instance* parent = child->parent;
  if (parent == nullptr) return;
  std::vector<Instance*>& siblings = parent->tags[child->parentTag].children;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), child), siblings.end());
  child->parent = nullptr;
  child->parentTag = 0;
}

int ChainDepth(const Instance* instance) {
  int depth = 0;
  for (const Instance* p = instance; p != nullptr; p = p->parent) ++depth;
  return depth;
}

int SubtreeDepth(const Instance* instance) {
  int deepest = 0;
  for (const TagState& tag : instance->tags)
    for (const Instance* child : tag.children) deepest = std::max(deepest, SubtreeDepth(child));
  return deepest + 1;
}

void Record(Instance* model, const Matrix& world, int skin) {
  std::vector<kivQModelDraw>& draws = Draws().Current();
  model->drawnIn = Draws().Generation();
  kivQModelDraw draw{};
  draw.model = model;
  std::memcpy(draw.world, world.data(), sizeof draw.world);
  draw.skin = skin;
  if (draws.size() >= kivQModel_MaxDraws) throw DrawListFull{};
  draws.push_back(draw);
  for (size_t i = 0; i < model->tags.size(); ++i) {
    const TagState& tag = model->tags[i];
    if (tag.children.empty()) continue;
    const Matrix childWorld =
        rxmodel::Multiply(rxmodel::Multiply(tag.matrix, model->model->tags[i].placement), world);
    for (Instance* child : tag.children) Record(child, childWorld, skin);
  }
}

// Every array the counts promise is there, and every index names a vertex.
bool TrianglesSound(const kivQModelMesh& mesh) {
  if ((mesh.vertexCount > 0 && mesh.positions == nullptr) || (mesh.triangleCount > 0 && mesh.indices == nullptr))
    return false;
  return std::all_of(mesh.indices, mesh.indices + 3 * size_t(mesh.triangleCount),
                     [&](uint32_t i) { return i < mesh.vertexCount; });
}

}  // namespace

extern "C" {

HRESULT kivQModel_LoadModel(const char* path, void** model) {
  if (model == nullptr) return E_FAIL;
  *model = nullptr;
  if (path == nullptr) return E_FAIL;
  return Guarded([&] {
    // A name loaded by before is resolved only when it may lead elsewhere now.
    if (std::shared_ptr<const Model> shared = rxmodel::FindNamed(path)) return Adopt(path, std::move(shared), false, model);
    const std::string canonical = kivFile_Canonical(path);
    if (canonical.empty()) {
      Refuse(path, std::string("cannot resolve the path: ") + std::strerror(errno));
      return E_FAIL;
    }
    const std::string folder = FolderOf(canonical);
    if (std::shared_ptr<const Model> shared = rxmodel::FindShared(canonical, folder)) {
      rxmodel::RememberName(path, canonical, shared);
      return Adopt(path, std::move(shared), false, model);
    }
    const int64_t readStart = kivFile_Now();
    std::vector<unsigned char> bytes;
    std::string error;
    rxmodel::FileRead file{canonical, {}, 0};
    if (!rxmodel::ReadRegularFile(canonical, rxmodel::kMaxFileBytes, &bytes, &error, &file.info)) {
      Refuse(path, error);
      return E_FAIL;
    }
    file.contentHash = rxmodel::ContentHash(bytes);
    std::vector<rxmodel::FileRead> buffers;
    std::unique_ptr<Model> loaded = Parse(bytes.data(), bytes.size(), folder, path, &buffers);
    if (loaded == nullptr) return E_FAIL;
    std::shared_ptr<const Model> shared = rxmodel::Share(std::move(loaded), folder, file, buffers, readStart);
    rxmodel::RememberName(path, canonical, shared);
    return Adopt(path, std::move(shared), true, model);
  }, "load", path);
}

HRESULT kivQModel_LoadModelFromMemory(const void* data, size_t size, const char* baseDir,
                                      void** model) {
  if (model == nullptr) return E_FAIL;
  *model = nullptr;
  if (data == nullptr && size != 0) return E_FAIL;
  return Guarded([&] {
    std::string folder;
    if (baseDir != nullptr) {
      folder = kivFile_Canonical(baseDir);
      if (folder.empty()) {
        Refuse("<memory>", std::string("cannot resolve the base folder '") + baseDir + "'");
        return E_FAIL;
      }
    }
    std::vector<rxmodel::FileRead> buffers;
    std::unique_ptr<Model> loaded = Parse(static_cast<const unsigned char*>(data), size, folder, "<memory>", &buffers);
    return loaded != nullptr ? Adopt("<memory>", std::move(loaded), true, model) : E_FAIL;
  }, "load", "<memory>");
}

HRESULT kivQModel_SaveModel(void* model, const char* path) {
  Instance* instance = Find(model);
  if (instance == nullptr || path == nullptr) return E_FAIL;
  return Guarded([&] {
    std::string error;
    if (rxmodel::SaveGltf(*instance, path, &error)) return S_OK;
    kivConsole_UrgentPrint("\nrxModel: cannot save '%s': %s", path, error.c_str());
    return E_FAIL;
  }, "save", path);
}

HRESULT kivQModel_CreateModel(const kivQModelMesh* mesh, const kivQModelTagInfo* tags, int tagCount,
                              void** model) {
  if (model == nullptr) return E_FAIL;
  *model = nullptr;
  if (mesh == nullptr || tagCount < 0 || (tagCount > 0 && tags == nullptr)) return E_FAIL;
  if (mesh->vertexCount > rxmodel::kMaxVertices || mesh->triangleCount > rxmodel::kMaxTriangles ||
      !TrianglesSound(*mesh))
    return E_FAIL;
  for (uint32_t i = 0; i < 3 * mesh->vertexCount; ++i)
    if (!std::isfinite(mesh->positions[i])) return E_FAIL;
  for (int i = 0; i < tagCount; ++i)
    if (tags[i].name == nullptr) return E_FAIL;
  return Guarded([&] {
    auto created = std::make_unique<Model>();
    const size_t floats = 3 * size_t(mesh->vertexCount);
    created->positions.assign(mesh->positions, mesh->positions + floats);
    created->indices.assign(mesh->indices, mesh->indices + 3 * size_t(mesh->triangleCount));
    if (mesh->normals != nullptr)
      created->normals.assign(mesh->normals, mesh->normals + floats);
    else
      created->ComputeNormals();
    for (size_t c = 0; c < 4; ++c)
      created->color[c] = std::isfinite(mesh->color[c]) ? std::clamp(mesh->color[c], 0.0f, 1.0f) : 1.0f;
    created->ComputeBox();
    for (int i = 0; i < tagCount; ++i) {
      rxmodel::TagShape tag;
      tag.name = tags[i].name;
      std::memcpy(tag.placement.data(), tags[i].placement, sizeof tags[i].placement);
      created->tags.push_back(std::move(tag));
    }
    return Adopt("<created>", std::move(created), true, model);
  });
}

HRESULT kivQModel_ComputeNormals(const kivQModelMesh* mesh, float* normals) {
  if (mesh == nullptr || normals == nullptr || !TrianglesSound(*mesh)) return E_FAIL;
  rxmodel::ComputeVertexNormals(mesh->positions, mesh->vertexCount, mesh->indices, mesh->triangleCount, normals);
  return S_OK;
}

HRESULT kivQModel_DestroyModel(void** slot) {
  if (slot == nullptr) return E_FAIL;
  Instance* instance = Find(*slot);
  if (instance == nullptr) return E_FAIL;
  Detach(instance);
  for (TagState& tag : instance->tags)
    for (Instance* child : tag.children) child->parent = nullptr;
  Draws().Forget(instance);
  Live().Destroy(instance);
  *slot = nullptr;
  return S_OK;
}

HRESULT kivQModel_AttachModel(void* parent, const char* tagName, void* child) {
  Instance* p = Find(parent);
  Instance* c = Find(child);
  if (p == nullptr || c == nullptr || tagName == nullptr) return E_FAIL;
  int tag = -1;
  if (kivQModel_FindTag(p, tagName, &tag) < 0) return E_FAIL;
  for (const Instance* a = p; a != nullptr; a = a->parent)
    if (a == c) return E_FAIL;  // the child would draw itself
  if (ChainDepth(p) + SubtreeDepth(c) > kMaxAttachDepth) return E_FAIL;
  return Guarded([&] {
    std::vector<Instance*>& children = p->tags[size_t(tag)].children;
    children.reserve(children.size() + 1);
    Detach(c);
    children.push_back(c);
    c->parent = p;
    c->parentTag = size_t(tag);
    return S_OK;
  });
}

HRESULT kivQModel_GetModelInfo(void* model, DWORD* first, DWORD* second) {
  Instance* instance = Find(model);
  if (first != nullptr) *first = instance != nullptr ? instance->model->VertexCount() : 0;
  if (second != nullptr) *second = instance != nullptr ? instance->model->TriangleCount() : 0;
  return instance != nullptr && first != nullptr && second != nullptr ? S_OK : E_FAIL;
}

HRESULT kivQModel_FindTag(void* model, const char* tagName, int* tagIndex) {
  if (tagIndex == nullptr) return E_FAIL;
  *tagIndex = -1;
  Instance* instance = Find(model);
  if (instance == nullptr || tagName == nullptr) return E_FAIL;
  for (size_t i = 0; i < instance->model->tags.size(); ++i)
    if (instance->model->tags[i].name == tagName) {
      *tagIndex = static_cast<int>(i);
      return S_OK;
    }
  return E_FAIL;
}

HRESULT kivQModel_SetTagMatrix(void* model, int tagIndex, void* matrix) {
  Instance* instance = Find(model);
  if (instance == nullptr || matrix == nullptr || tagIndex < 0 ||
      size_t(tagIndex) >= instance->tags.size())
    return E_FAIL;
  std::memcpy(instance->tags[size_t(tagIndex)].matrix.data(), matrix, sizeof(Matrix));
  return S_OK;
}

HRESULT kivQModel_Render(void* model, void*, float, unsigned char, int skin) {
  Instance* instance = Find(model);
  if (instance == nullptr) return E_FAIL;
  return Guarded([&] {
    Matrix world;
    std::memcpy(world.data(), kivQShader_GetTopMatrix(), sizeof world);
    // Drawn and not in the list, the model would be missing from the frame unannounced.
    try {
      Record(instance, world, skin);
    } catch (const std::bad_alloc&) {
      if (Draws().Lost(true))
        kivConsole_UrgentPrint("\nrxModel: the draw list cannot hold another draw: out of memory; the frame's "
                               "draws from here on are left out");
      return E_FAIL;
    } catch (const DrawListFull&) {
      if (Draws().Lost(false))
        kivConsole_UrgentPrint("\nrxModel: the draw list holds %zu draws, the most a frame may; the frame's draws "
                               "from here on are left out",
                               kivQModel_MaxDraws);
      return E_FAIL;
    }
    return S_OK;
  });
}

HRESULT kivQModel_GetInstBoxI(void* model, void* minimum, void* maximum) {
  Instance* instance = Find(model);
  const std::array<float, 3> zero = {0, 0, 0};
  if (minimum != nullptr) std::memcpy(minimum, (instance ? instance->model->boxMin : zero).data(), sizeof zero);
  if (maximum != nullptr) std::memcpy(maximum, (instance ? instance->model->boxMax : zero).data(), sizeof zero);
  return instance != nullptr && minimum != nullptr && maximum != nullptr ? S_OK : E_FAIL;
}

HRESULT kivQModel_GetMesh(void* model, kivQModelMesh* mesh) {
  if (mesh == nullptr) return E_FAIL;
  *mesh = kivQModelMesh{};
  Instance* instance = Find(model);
  if (instance == nullptr) return E_FAIL;
  mesh->positions = instance->model->positions.data();
  mesh->normals = instance->model->normals.data();
  mesh->vertexCount = instance->model->VertexCount();
  mesh->indices = instance->model->indices.data();
  mesh->triangleCount = instance->model->TriangleCount();
  std::memcpy(mesh->color, instance->model->color.data(), sizeof mesh->color);
  return S_OK;
}

HRESULT kivQModel_GetTagCount(void* model, int* count) {
  if (count == nullptr) return E_FAIL;
  Instance* instance = Find(model);
  *count = instance != nullptr ? static_cast<int>(instance->tags.size()) : 0;
  return instance != nullptr ? S_OK : E_FAIL;
}

HRESULT kivQModel_GetTag(void* model, int tagIndex, kivQModelTagInfo* tag) {
  if (tag == nullptr) return E_FAIL;
  *tag = kivQModelTagInfo{};
  Instance* instance = Find(model);
  if (instance == nullptr || tagIndex < 0 || size_t(tagIndex) >= instance->tags.size()) return E_FAIL;
  const rxmodel::TagShape& t = instance->model->tags[size_t(tagIndex)];
  tag->name = t.name.c_str();
  std::memcpy(tag->placement, t.placement.data(), sizeof tag->placement);
  return S_OK;
}

size_t kivQModel_GetSharedFileCount() { return rxmodel::SharedCount(); }

size_t kivQModel_GetDrawCount() { return Draws().Current().size(); }

const kivQModelDraw* kivQModel_GetDraws() { return Draws().Current().data(); }

void kivQModel_ClearDraws() { Draws().Clear(); }

unsigned long long kivQModel_GetClearCount() { return Draws().Clears(); }

void kivQModel_GetLostDraws(size_t* forMemory, size_t* pastLimit) {
  if (forMemory != nullptr) *forMemory = Draws().LostForMemory();
  if (pastLimit != nullptr) *pastLimit = Draws().LostPastLimit();
}

void kivQModel_TruncateDraws(size_t count) {
  std::vector<kivQModelDraw>& draws = Draws().Current();
  if (count < draws.size()) draws.resize(count);
}

}  // extern "C"
