#include "scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>

#include "actActor.h"
#include "kivActorState.h"
#include "kivPluginCall.h"
#include "progress.h"
#include "rxPluginHost.h"
#include "saveFile.h"

namespace towerhost {
namespace {

// The path runs this far before the first and beyond the last tower, farther than the
// far level begins at the default LOD_range, and passes the row at this offset.
constexpr float kPathLead = 160.0f;
constexpr float kPathHeight = 12.0f;
constexpr float kPathSide = 20.0f;

float Distance(const MXVECTOR3& a, const MXVECTOR3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool Finite(const MXVECTOR3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The first part of a loaded tower's state that is not a finite number, or empty. Such a
// value would spread NaN through its matrices, its box and every picture of it.
std::string NonFinite(kivActor& actor, const char* noun) {
  MXVECTOR3 v{};
  kivPluginCall("an actor's GetPosition", [&] { actor.GetPosition(&v); });
  if (!Finite(v)) return "position";
  for (int joint = 0; joint < 2; ++joint) {
    kivPluginCall("an actor's GetJoint", [&] { actor.GetJoint(joint, &v); });
    if (!Finite(v)) return joint == 1 ? std::string("rotor angle") : std::string(noun) + " angle";
  }
  if (!std::isfinite(kivPluginCall("an actor's GetSize", [&] { return actor.GetSize(); }))) return "scale";
  return {};
}

// What a rendering drew, from the draw list: the model counts of its `count` entries summed,
// and the first level of detail (below kMaxLevels) whose GetModelInfo answers those counts;
// -1 when it drew nothing or no level matches. The list, not GetModelInfo of the current
// level, because an actor whose chosen level has no model draws another one (the nearest
// loaded level below it).
void RecordDrawn(const kivQModelDraw* draws, size_t count, Tower* tower) {
  tower->drawnCounts[0] = tower->drawnCounts[1] = 0;
  for (size_t i = 0; i < count; ++i) {
    DWORD first = 0, second = 0;
    kivQModel_GetModelInfo(draws[i].model, &first, &second);
    tower->drawnCounts[0] += first;
    tower->drawnCounts[1] += second;
  }
  tower->level = -1;
  if (count == 0) return;
  kivActor& actor = *tower->actor;
  kivPluginCall("an actor's GetModelInfo", [&] {
    for (int level = 0; level < kMaxLevels && tower->level < 0; ++level) {
      DWORD first = 0, second = 0;
      actor.GetModelInfo(&first, &second, level);
      if (first == tower->drawnCounts[0] && second == tower->drawnCounts[1]) tower->level = level;
    }
  });
}

// Why a loaded tower's scale cannot stand, or empty. The file bypasses SetSize, so the
// scale is handed to `probe`, a spare tower: it must be one SetSize takes, and small
// enough that the scaled model's corners (which the renderer computes) stay finite.
std::string BadScale(float scale, kivActor& probe) {
  const float taken = kivPluginCall("an actor's SetSize or GetSize", [&] {
    probe.SetSize(1.0f);
    probe.SetSize(scale);
    return probe.GetSize();
  });
  if (taken != scale) return "a scale of " + std::to_string(scale) + ", which an actor does not take";
  // The box unscaled, about the tower's foot, whether or not the plug-in's GetBox scales it.
  MXVECTOR3 lo{}, hi{};
  kivPluginCall("an actor's SetSize, SetPosition or Update", [&] {
    probe.SetSize(1.0f);
    MXVECTOR3 origin{0.0f, 0.0f, 0.0f};
    probe.SetPosition(&origin);
    probe.Update();
  });
  kivPluginHost_GetBox(probe, lo, hi);
  float extent = 0.0f;
  for (float v : {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z}) extent = std::max(extent, std::fabs(v));
  if (!std::isfinite(scale * extent)) return "a scale of " + std::to_string(scale) + ", too large for its model";
  return {};
}

// Rotor speed in degrees per frame, which follows the tower's yaw so that a tower loaded
// from a save file (under a new id) turns as the saved one did.
float RotorSpeed(float yaw) {
  double step = std::fmod(std::round(static_cast<double>(yaw) / 15.0), 8.0);
  if (step < 0) step += 8.0;
  return 6.0f + 3.0f * static_cast<float>(step);
}

// A number in a message, as short as it reads.
std::string Plain(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

// One coordinate of the table: two decimals in seven columns, or, where that would not fit
// (a tower far out), three digits and an exponent, so a row is never cut.
std::string Coordinate(float value) {
  char text[32];
  const bool fixed = std::fabs(value) < 1e7f;
  std::snprintf(text, sizeof text, fixed ? "%7.2f" : "%7.2e", static_cast<double>(value));
  return text;
}

}  // namespace

std::string Counted(size_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

FrameCamera CameraOnPath(int towerCount, int frame, int frames) {
  const float start = -kPathLead;
  const float end = static_cast<float>(towerCount > 0 ? towerCount - 1 : 0) * kTowerSpacing + kPathLead;
  float t = 0.0f;
  if (frames > 1) {
    const int period = 2 * (frames - 1);
    int f = frame % period;
    if (f < 0) f += period;
    if (f >= frames) f = period - f;
    t = static_cast<float>(f) / static_cast<float>(frames - 1);
  }
  FrameCamera camera;
  camera.eye = {start + (end - start) * t, kPathHeight, kPathSide};
  // Look ahead and down at the row, so the towers about to be passed fill the view; past the
  // last tower, look back at it rather than at empty ground.
  const float lastTower = end - kPathLead;
  camera.target = {std::min(camera.eye.x + 40.0f, lastTower), 0.0f, 0.0f};
  camera.up = {0.0f, 1.0f, 0.0f};
  return camera;
}

Scene::Scene(kivActorClass* towerClass, int pathTowers, int pathFrames)
    : class_(towerClass),
      isTower_(towerClass != nullptr &&
               kivPluginCall("the class's Identify", [towerClass] { return towerClass->Identify("acttower"); }) != 0),
      pathTowers_(pathTowers),
      pathFrames_(pathFrames) {}

Scene::~Scene() {
  RemoveAll();
  if (probe_ != nullptr) Delete(probe_);
}

bool Scene::Create(int id, const MXVECTOR3& position, Tower* tower, std::string* error) {
  std::string reason;
  kivObj* obj = kivPluginHost_CreateObj(*class_, &reason);
  if (!obj) {
    if (error) *error = std::string(CannotCreate()) + " (" + reason + ")";
    return false;
  }
  *tower = Tower{};
  tower->id = id;
  tower->actor = static_cast<kivActor*>(obj);
  tower->position = position;
  tower->yaw = static_cast<float>((id * 15) % 360);
  tower->rotorSpeed = RotorSpeed(tower->yaw);
  tower->rotorAngle = 0.0f;
  tower->level = -1;
  // The actor is the caller's only once this returns: what the plug-in throws here deletes it.
  try {
    kivPluginCall("an actor's SetPosition or SetJoint", [&] {
      MXVECTOR3 pos = position;
      tower->actor->SetPosition(&pos);
      MXVECTOR3 angles{tower->yaw, 0.0f, 0.0f};
      tower->actor->SetJoint(0, &angles);
      MXVECTOR3 rotor{0.0f, 0.0f, 0.0f};
      tower->actor->SetJoint(1, &rotor);
    });
  } catch (...) {
    Delete(tower->actor);
    throw;
  }
  return true;
}

void Scene::Delete(kivActor* actor) { kivPluginHost_Delete(actor); }

void Scene::Place(kivActor& actor, const Tower& tower, const FrameCamera& camera) const {
  kivPluginCall("an actor's SetPosition or SetJoint", [&] {
    MXVECTOR3 pos = tower.position;
    actor.SetPosition(&pos);
    MXVECTOR3 angles{tower.yaw, 0.0f, 0.0f};
    actor.SetJoint(0, &angles);
    MXVECTOR3 rotor{tower.rotorAngle, 0.0f, 0.0f};
    actor.SetJoint(1, &rotor);
  });
  kivPluginCall("an actor's SelectLOD", [&] { actor.SelectLOD(Distance(camera.eye, tower.position)); });
  kivPluginCall("an actor's Update", [&] { actor.Update(); });
}

kivActor* Scene::Probe(std::string* error) {
  if (probe_ != nullptr) return probe_;
  std::string reason;
  kivObj* obj = kivPluginHost_CreateObj(*class_, &reason);
  if (obj == nullptr) {
    *error = std::string(CannotCreate()) + " to measure and judge state blocks with (" + reason + ")";
    return nullptr;
  }
  probe_ = static_cast<kivActor*>(obj);
  return probe_;
}

bool Scene::Judge(kivActor& actor, const Tower& as, bool blameState, std::string* why) {
  // Its frame's drawing is judged, then dropped: the list holds the frame's draws alone.
  const size_t before = kivQModel_GetDrawCount();
  struct Drop {
    size_t count;
    ~Drop() { kivQModel_TruncateDraws(count); }
  } drop{before};
  Place(actor, as, Camera());
  // A non-finite matrix from a state of the actor's own is the state's fault; from a value
  // of the host's, the plug-in's, failed as a frame would fail it.
  if (blameState) kivPluginCall("an actor's RenderActor", [&] { actor.RenderActor(); });
  else kivPluginHost_Draw(actor);
  *why = kivPluginHost_DrawnFault(kivQModel_GetDraws() + before, kivQModel_GetDrawCount() - before);
  return why->empty();
}

int Scene::Spawn(const MXVECTOR3& position, std::string* error) {
  if (towers_.size() >= kMaxTowers) {
    if (error) *error = "the scene already holds " + std::to_string(kMaxTowers) + " " + Noun() + "s, the most it can";
    return -1;
  }
  std::string ignored;
  if (error == nullptr) error = &ignored;
  Tower tower;
  if (!Create(nextId_, position, &tower, error)) return -1;
  // The vector grows geometrically; a push that cannot grow it must not lose the tower made.
  try {
    std::string why;
    if (!Judge(*tower.actor, tower, false, &why)) {
      Delete(tower.actor);
      *error = "a " + std::string(Noun()) + " at (" + Plain(position.x) + " " + Plain(position.y) + " " +
               Plain(position.z) + ") " + why;
      return -1;
    }
    towers_.push_back(tower);
  } catch (...) {
    Delete(tower.actor);
    throw;
  }
  ++nextId_;
  rowEnd_ = std::max(rowEnd_, position.x + kTowerSpacing);
  return tower.id;
}

int Scene::SpawnInRow(std::string* error) {
  if (!rowEndKnown_) {
    rowEnd_ = 0.0f;
    for (const auto& t : towers_) rowEnd_ = std::max(rowEnd_, t.position.x + kTowerSpacing);
    rowEndKnown_ = true;
  }
  return Spawn({rowEnd_, 0.0f, 0.0f}, error);
}

bool Scene::Remove(int id) {
  for (auto it = towers_.begin(); it != towers_.end(); ++it) {
    if (it->id == id) {
      Delete(it->actor);
      towers_.erase(it);
      rowEndKnown_ = false;
      // Not in a destructor here: what the actor's did to the stack fails the removal.
      if (std::optional<std::string> pending = kivPluginCall_TakePending()) throw kivPluginThrew{*pending};
      return true;
    }
  }
  return false;
}

Tower* Scene::Find(int id) {
  for (auto& t : towers_)
    if (t.id == id) return &t;
  return nullptr;
}

const Tower* Scene::Find(int id) const { return const_cast<Scene*>(this)->Find(id); }

bool Scene::Change(int id, const MXVECTOR3& position, float yaw, float rotorSpeed, std::string* error) {
  Tower* t = Find(id);
  if (t == nullptr) {
    *error = std::string("no ") + Noun() + " " + std::to_string(id);
    return false;
  }
  const std::string name = std::string(Noun()) + " " + std::to_string(id);
  if (!Finite(position) || !std::isfinite(yaw) || !std::isfinite(rotorSpeed)) {
    *error = name + ": a position, turn or " + (isTower_ ? "rotor" : "joint 1") + " speed that is not a finite number";
    return false;
  }
  Tower changed = *t;
  changed.position = position;
  changed.yaw = yaw;
  changed.rotorSpeed = rotorSpeed;
  std::string why;
  if (!Judge(*t->actor, changed, false, &why)) {
    // Its matrices built again where it stood: its box is where it stands.
    Place(*t->actor, *t, Camera());
    *error = name + " " + why + " there";
    return false;
  }
  *t = changed;
  rowEndKnown_ = false;
  return true;
}

bool Scene::SetTimeScale(float scale, std::string* error) {
  if (!std::isfinite(scale)) {
    *error = "a time scale of " + Plain(scale) + ", which is not a finite number";
    return false;
  }
  timeScale_ = scale;
  return true;
}

void Scene::RemoveNewest(size_t count) {
  count = std::min(count, towers_.size());
  for (size_t i = towers_.size() - count; i < towers_.size(); ++i) Delete(towers_[i].actor);
  towers_.resize(towers_.size() - count);
  rowEndKnown_ = false;
}

void Scene::RemoveAll() {
  for (auto& t : towers_) Delete(t.actor);
  towers_.clear();
  rowEndKnown_ = false;
}

void Scene::Step() {
  if (frame_ == kLastFrame) return;
  kivPluginHost_ClearDraws();
  const FrameCamera camera = Camera();
  lastCamera_ = camera;
  for (auto& t : towers_) {
    // In double: any finite speed at any finite scale turns the rotor to a finite angle.
    t.rotorAngle = static_cast<float>(std::fmod(
        static_cast<double>(t.rotorAngle) + static_cast<double>(t.rotorSpeed) * static_cast<double>(timeScale_), 360.0));
    Place(*t.actor, t, camera);
    const size_t before = kivQModel_GetDrawCount();
    t.draws = kivPluginHost_Draw(*t.actor);
    RecordDrawn(kivQModel_GetDraws() + before, t.draws, &t);
    if (t.level >= 0) t.levelsSeen |= 1u << t.level;
    else if (t.draws > 0) t.drawnAtNoLevel = true;
    // A drawn tower is the tower model and its rotor; other kinds of actor draw what they
    // draw.
    if (t.draws == 1 && isTower_) ++rotorlessRenders_;
  }
  if (observer_) observer_({frame_, camera, kivQModel_GetDraws(), kivQModel_GetDrawCount()});
  ++frame_;
}

void Scene::Step(int count) {
  count = std::min(count, FramesLeft());
  if (towers_.empty() && !observer_) {
    // Nothing to place, draw or show: the frames only advance the counter.
    kivPluginHost_ClearDraws();
    frame_ += std::max(count, 0);
    if (count > 0) lastCamera_ = hasCamera_ ? camera_ : CameraOnPath(pathTowers_, frame_ - 1, pathFrames_);
    return;
  }
  for (int i = 0; i < count; ++i) Step();
}

bool Scene::SaveBlocks(std::vector<std::vector<uint8_t>>* blocks, std::string* error) const {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  std::vector<kivActor*> actors;
  actors.reserve(towers_.size());
  for (const auto& t : towers_) actors.push_back(t.actor);
  // A short block would be saved with bytes the actor never wrote, and a file that loads
  // into actors other than the saved ones; a long one has overrun the block; blocks of
  // other sizes make a file no host loads.
  Progress progress(std::string("saving ") + Noun() + "s", towers_.size());
  *error = kivPluginHost_SaveStates(
      actors, [this](size_t i) { return std::string(Noun()) + " " + std::to_string(towers_[i].id); }, blocks,
      [&progress](size_t i) { progress.Done(i); });
  return error->empty();
}

bool Scene::BlockSize(uint32_t* size, std::string* error) {
  if (!towers_.empty()) {
    *size = kivPluginCall("an actor's GetDataSize", [&] { return towers_.front().actor->GetDataSize(); });
    return true;
  }
  kivActor* probe = Probe(error);
  if (probe == nullptr) return false;
  *size = kivPluginCall("an actor's GetDataSize", [probe] { return probe->GetDataSize(); });
  return true;
}

std::string Scene::Kind() const {
  return kivPluginCall("the class's GetName", [this] {
    const char* name = class_->GetName();
    return std::string(name != nullptr ? name : "");
  });
}

bool Scene::ReplaceFromBlocks(const std::vector<std::vector<uint8_t>>& blocks, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (blocks.size() > kMaxTowers) {
    *error = std::to_string(blocks.size()) + " " + Noun() + "s are more than a scene holds (" +
             std::to_string(kMaxTowers) + ")";
    return false;
  }
  // Memory running out part-way (a large file beside a large scene) deletes the new towers
  // and keeps the old ones, like any other failure. The guard deletes them as the stack
  // unwinds, before any message is built, so that no later failure can skip it.
  struct NewTowers {
    std::vector<Tower> towers;
    ~NewTowers() {
      for (auto& t : towers) Delete(t.actor);
    }
  };
  try {
    NewTowers loaded;
    if (LoadBlocks(blocks, &loaded.towers, error)) {
      RemoveAll();
      towers_ = std::move(loaded.towers);
      loaded.towers.clear();
      nextId_ += static_cast<int>(towers_.size());
      return true;
    }
    return false;
  } catch (const std::bad_alloc&) {
  }
  try {
    *error = "not enough memory for " + std::to_string(blocks.size()) + " new " + Noun() + "s beside the " +
             std::to_string(towers_.size()) + " there";
  } catch (const std::bad_alloc&) {
    // A string's own buffer holds 15 characters: this message needs no allocation.
    error->clear();
    *error = "out of memory";
  }
  return false;
}

bool Scene::LoadBlocks(const std::vector<std::vector<uint8_t>>& blocks, std::vector<Tower>* newTowers,
                       std::string* error) {
  std::vector<Tower>& loaded = *newTowers;
  std::vector<unsigned char> scratch;
  loaded.reserve(blocks.size());
  Progress progress(std::string("loading ") + Noun() + "s", blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    progress.Done(i);
    const std::string name = std::string(Noun()) + " " + std::to_string(i);
    Tower t;
    if (!Create(nextId_ + static_cast<int>(i), {0.0f, 0.0f, 0.0f}, &t, error)) {
      *error = name + " of " + std::to_string(blocks.size()) + ": " + *error;
      return false;
    }
    loaded.push_back(t);
    kivActor& actor = *t.actor;
    // Whole, before anything else can change it: an actor that changes as it is drawn holds
    // what it loaded all the same.
    if (std::string refused = kivPluginHost_LoadState(actor, blocks[i], name, Noun(), &scratch); !refused.empty()) {
      *error = refused;
      return false;
    }
    const std::string bad = NonFinite(actor, Noun());
    if (!bad.empty()) {
      *error = name + " has a " + bad + " that is not a finite number";
      return false;
    }
    Tower& kept = loaded.back();
    MXVECTOR3 angles{}, rotor{};
    kivPluginCall("an actor's GetPosition or GetJoint", [&] {
      actor.GetPosition(&kept.position);
      actor.GetJoint(0, &angles);
      actor.GetJoint(1, &rotor);
    });
    kept.yaw = angles.x;
    kept.rotorSpeed = RotorSpeed(kept.yaw);
    kept.rotorAngle = rotor.x;
    // The usual scale needs no probe.
    const float scale = kivPluginCall("an actor's GetSize", [&] { return actor.GetSize(); });
    if (scale != 1.0f) {
      kivActor* probe = Probe(error);
      if (probe == nullptr) {
        *error = name + " cannot be judged: " + *error;
        return false;
      }
      const std::string badScale = BadScale(scale, *probe);
      if (!badScale.empty()) {
        *error = name + " has " + badScale;
        return false;
      }
    }
    // As the next frame will draw it: placed, updated, drawn at its place with its scale.
    std::string why;
    if (!Judge(actor, kept, true, &why)) {
      *error = name + ", as the file holds it, " + why;
      return false;
    }
    // What placing, updating and drawing changed of it (a draw counter, matrices recomputed
    // by this platform's routines) is undone: it holds what it loaded, with the matrices the
    // draw built where it stands, and saves back the file's bytes until its next frame.
    if (std::string refused = kivActorState_Load(actor, blocks[i], &scratch); !refused.empty()) {
      *error = name + "'s " + refused;
      return false;
    }
  }
  return true;
}

std::string Scene::Table() const {
  if (towers_.size() > tableRows_) return Summary();
  std::string text;
  char line[256];
  // Joint 1 turns the tower's rotor; another kind of actor does with it what it does.
  std::snprintf(line, sizeof line, "%5s %5s  %-26s %-26s %11s %6s %5s\n", Noun(), "level", "box min", "box max",
                "models", isTower_ ? "rotor" : "joint1", "draws");
  text += line;
  for (const auto& t : towers_) {
    MXVECTOR3 lo{}, hi{};
    kivPluginHost_GetBox(*t.actor, lo, hi);
    const std::string minText = "(" + Coordinate(lo.x) + " " + Coordinate(lo.y) + " " + Coordinate(lo.z) + ")";
    const std::string maxText = "(" + Coordinate(hi.x) + " " + Coordinate(hi.y) + " " + Coordinate(hi.z) + ")";
    char models[32], level[16];
    std::snprintf(models, sizeof models, "%u/%u", static_cast<unsigned>(t.drawnCounts[0]),
                  static_cast<unsigned>(t.drawnCounts[1]));
    if (t.level >= 0) std::snprintf(level, sizeof level, "%d", t.level);
    else std::snprintf(level, sizeof level, "-");
    std::snprintf(line, sizeof line, "%5d %5s  %-26s %-26s %11s %6.1f %5zu\n", t.id, level,
                  minText.c_str(), maxText.c_str(), models, static_cast<double>(t.rotorAngle), t.draws);
    text += line;
  }
  return text;
}

std::string Scene::Summary() const {
  // Levels 0 to kMaxLevels - 1, then the towers that drew no level.
  size_t towers[kMaxLevels + 1] = {}, draws[kMaxLevels + 1] = {};
  MXVECTOR3 lo{}, hi{};
  for (size_t i = 0; i < towers_.size(); ++i) {
    const Tower& t = towers_[i];
    const int row = t.level >= 0 && t.level < kMaxLevels ? t.level : kMaxLevels;
    ++towers[row];
    draws[row] += t.draws;
    MXVECTOR3 a{}, b{};
    kivPluginHost_GetBox(*t.actor, a, b);
    lo = i == 0 ? a : MXVECTOR3{std::min(lo.x, a.x), std::min(lo.y, a.y), std::min(lo.z, a.z)};
    hi = i == 0 ? b : MXVECTOR3{std::max(hi.x, b.x), std::max(hi.y, b.y), std::max(hi.z, b.z)};
  }
  char line[256];
  std::snprintf(line, sizeof line, "%zu %ss, more than the %zu the table lists (--full-table lists every one):\n",
                towers_.size(), Noun(), tableRows_);
  std::string text = line;
  std::snprintf(line, sizeof line, "%5s %9s %9s\n", "level", (std::string(Noun()) + "s").c_str(), "draws");
  text += line;
  for (int row = 0; row <= kMaxLevels; ++row) {
    if (towers[row] == 0) continue;
    const std::string level = row < kMaxLevels ? std::to_string(row) : "-";
    std::snprintf(line, sizeof line, "%5s %9zu %9zu\n", level.c_str(), towers[row], draws[row]);
    text += line;
  }
  text += "box around them all: (" + Coordinate(lo.x) + " " + Coordinate(lo.y) + " " + Coordinate(lo.z) + ") to (" +
          Coordinate(hi.x) + " " + Coordinate(hi.y) + " " + Coordinate(hi.z) + ")\n";
  return text;
}

}  // namespace towerhost
