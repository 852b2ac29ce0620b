#include "scene.h"

#include <cmath>
#include <algorithm>
#include <cstdio>

#include "actTower.h"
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
std::string NonFinite(kivActor& actor) {
  MXVECTOR3 v{};
  actor.GetPosition(&v);
  if (!Finite(v)) return "position";
  for (int joint = 0; joint < 2; ++joint) {
    actor.GetJoint(joint, &v);
    if (!Finite(v)) return joint == 0 ? "tower angle" : "rotor angle";
  }
  if (!std::isfinite(actor.GetSize())) return "scale";
  for (const auto& row : static_cast<kivActTower&>(actor).rotorMatrix.m)
    for (float f : row)
      if (!std::isfinite(f)) return "rotor matrix";
  return {};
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
    : class_(towerClass), pathTowers_(pathTowers), pathFrames_(pathFrames) {}

Scene::~Scene() { RemoveAll(); }

bool Scene::Create(int id, const MXVECTOR3& position, Tower* tower, std::string* error) {
  kivObj* obj = class_->CreateObj();
  if (!obj) {
    if (error) *error = "the tower class could not create a tower (the engine's reason is above)";
    return false;
  }
  *tower = Tower{};
  tower->id = id;
  tower->actor = static_cast<kivActor*>(obj);
  tower->position = position;
  tower->yaw = static_cast<float>((id * 15) % 360);
  tower->rotorSpeed = 6.0f + 3.0f * static_cast<float>(id % 8);
  tower->rotorAngle = 0.0f;
  MXVECTOR3 pos = position;
  tower->actor->SetPosition(&pos);
  MXVECTOR3 angles{tower->yaw, 0.0f, 0.0f};
  tower->actor->SetJoint(0, &angles);
  MXVECTOR3 rotor{0.0f, 0.0f, 0.0f};
  tower->actor->SetJoint(1, &rotor);
  return true;
}

int Scene::Spawn(const MXVECTOR3& position, std::string* error) {
  if (towers_.size() >= kMaxTowers) {
    if (error) *error = "the scene already holds " + std::to_string(kMaxTowers) + " towers, the most it can";
    return -1;
  }
  Tower tower;
  if (!Create(nextId_, position, &tower, error)) return -1;
  ++nextId_;
  towers_.push_back(tower);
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
      delete it->actor;
      towers_.erase(it);
      rowEndKnown_ = false;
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

int Scene::Level(const Tower& tower) { return static_cast<const kivActTower*>(tower.actor)->CurrentLOD(); }

void Scene::RemoveAll() {
  for (auto& t : towers_) delete t.actor;
  towers_.clear();
  rowEndKnown_ = false;
}

void Scene::Step() {
  kivQModel_ClearDraws();
  const FrameCamera camera = Camera();
  for (auto& t : towers_) {
    t.rotorAngle = std::fmod(t.rotorAngle + t.rotorSpeed * timeScale_, 360.0f);
    MXVECTOR3 pos = t.position;
    t.actor->SetPosition(&pos);
    MXVECTOR3 angles{t.yaw, 0.0f, 0.0f};
    t.actor->SetJoint(0, &angles);
    MXVECTOR3 rotor{t.rotorAngle, 0.0f, 0.0f};
    t.actor->SetJoint(1, &rotor);
    t.actor->SelectLOD(Distance(camera.eye, t.position));
    t.levelsSeen |= 1u << static_cast<kivActTower*>(t.actor)->CurrentLOD();
    t.actor->Update();
    const size_t before = kivQModel_GetDrawCount();
    t.actor->RenderActor();
    t.draws = kivQModel_GetDrawCount() - before;
  }
  if (observer_) observer_({frame_, camera, kivQModel_GetDraws(), kivQModel_GetDrawCount()});
  ++frame_;
}

std::vector<std::vector<uint8_t>> Scene::SaveBlocks() const {
  std::vector<std::vector<uint8_t>> blocks;
  blocks.reserve(towers_.size());
  for (const auto& t : towers_) {
    std::vector<uint8_t> block(t.actor->GetDataSize());
    unsigned char* cursor = block.data();
    t.actor->SaveData(&cursor);
    blocks.push_back(std::move(block));
  }
  return blocks;
}

uint32_t Scene::BlockSize() {
  if (!towers_.empty()) return towers_.front().actor->GetDataSize();
  kivObj* probe = class_->CreateObj();
  if (!probe) return 0;
  const uint32_t size = static_cast<kivActor*>(probe)->GetDataSize();
  delete probe;
  return size;
}

bool Scene::ReplaceFromBlocks(const std::vector<std::vector<uint8_t>>& blocks, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (blocks.size() > kMaxTowers) {
    *error = std::to_string(blocks.size()) + " towers are more than a scene holds (" + std::to_string(kMaxTowers) + ")";
    return false;
  }
  std::vector<Tower> loaded;
  loaded.reserve(blocks.size());
  auto dropLoaded = [&loaded] {
    for (auto& t : loaded) delete t.actor;
  };
  for (size_t i = 0; i < blocks.size(); ++i) {
    Tower t;
    if (!Create(nextId_ + static_cast<int>(i), {0.0f, 0.0f, 0.0f}, &t, error)) {
      *error = "tower " + std::to_string(i) + " of " + std::to_string(blocks.size()) + ": " + *error;
      dropLoaded();
      return false;
    }
    loaded.push_back(t);
    if (blocks[i].size() != t.actor->GetDataSize()) {
      *error = "tower " + std::to_string(i) + ": its block has " + std::to_string(blocks[i].size()) +
               " bytes, a tower's data is " + std::to_string(t.actor->GetDataSize());
      dropLoaded();
      return false;
    }
    std::vector<uint8_t> copy = blocks[i];
    unsigned char* cursor = copy.data();
    t.actor->LoadData(&cursor);
    const std::string bad = NonFinite(*t.actor);
    if (!bad.empty()) {
      *error = "tower " + std::to_string(i) + " has a " + bad + " that is not a finite number";
      dropLoaded();
      return false;
    }
    // A tower that could not take its whole state (its joint table could not be allocated)
    // would silently lose part of the file.
    std::vector<uint8_t> back(blocks[i].size());
    unsigned char* out = back.data();
    t.actor->SaveData(&out);
    if (back != blocks[i]) {
      *error = "tower " + std::to_string(i) + " could not hold all of its saved state" +
               (t.actor->GetNumJoints() == 0 ? ": its joint table could not be allocated" : "");
      dropLoaded();
      return false;
    }
    Tower& kept = loaded.back();
    t.actor->GetPosition(&kept.position);
    MXVECTOR3 angles{};
    t.actor->GetJoint(0, &angles);
    kept.yaw = angles.x;
    t.actor->GetJoint(1, &angles);
    kept.rotorAngle = angles.x;
  }
  RemoveAll();
  towers_ = std::move(loaded);
  nextId_ += static_cast<int>(towers_.size());
  return true;
}

std::string Scene::Table() const {
  std::string text;
  char line[256];
  std::snprintf(line, sizeof line, "%5s %5s  %-26s %-26s %11s %6s %5s\n", "tower", "level",
                "box min", "box max", "models", "rotor", "draws");
  text += line;
  for (const auto& t : towers_) {
    MXVECTOR3 lo{}, hi{};
    t.actor->GetBox(lo, hi);
    DWORD first = 0, second = 0;
    t.actor->GetModelInfo(&first, &second, -1);
    const int level = static_cast<const kivActTower*>(t.actor)->CurrentLOD();
    const std::string minText = "(" + Coordinate(lo.x) + " " + Coordinate(lo.y) + " " + Coordinate(lo.z) + ")";
    const std::string maxText = "(" + Coordinate(hi.x) + " " + Coordinate(hi.y) + " " + Coordinate(hi.z) + ")";
    char models[32];
    std::snprintf(models, sizeof models, "%u/%u", static_cast<unsigned>(first),
                  static_cast<unsigned>(second));
    std::snprintf(line, sizeof line, "%5d %5d  %-26s %-26s %11s %6.1f %5zu\n", t.id, level,
                  minText.c_str(), maxText.c_str(), models, static_cast<double>(t.rotorAngle), t.draws);
    text += line;
  }
  return text;
}

}  // namespace towerhost
