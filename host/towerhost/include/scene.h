// The host's scene: tower instances of one class object, a camera path through them, and
// the frame loop that drives the towers the way the engine does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mxmath.h"
#include "rxModel.h"

class kivActorClass;
class kivActor;

namespace towerhost {

// The camera of one frame, in world coordinates (y up).
struct FrameCamera {
  MXVECTOR3 eye;
  MXVECTOR3 target;
  MXVECTOR3 up;
};

// What a frame leaves behind once every tower has been rendered: the camera it was seen
// from and the model library's draw list of that frame (valid until the next frame starts).
struct FrameView {
  int frame;
  FrameCamera camera;
  const kivQModelDraw* draws;
  size_t drawCount;
};
using FrameObserver = std::function<void(const FrameView&)>;

// Levels of detail the host tells apart, index 0 the nearest: a drawing that matches none
// of them is shown as no level.
inline constexpr int kMaxLevels = 32;

// The tables list up to this many towers one by one, and summarise a larger scene.
inline constexpr size_t kTableRows = 100;

// Default layout: tower i stands at (i * kTowerSpacing, 0, 0).
inline constexpr float kTowerSpacing = 25.0f;

// The camera flies along the row of towers, beside it, from well before the first tower to
// well beyond the last one, so every tower passes from the far level to the near one and
// back. `frame` runs over [0, frames); past the end the path is flown back (ping-pong).
FrameCamera CameraOnPath(int towerCount, int frame, int frames);

// A count with its noun, "1 tower" or "2 towers".
std::string Counted(size_t count, const std::string& noun);

struct Tower {
  int id;
  kivActor* actor;
  MXVECTOR3 position;
  float yaw;         // degrees, entry 0 of the joint-angle table
  float rotorSpeed;  // degrees per frame
  float rotorAngle;  // degrees, entry 1 of the joint-angle table
  size_t draws;      // draw-list entries of its last rendering
  // What its last rendering drew: the model counts (GetModelInfo's two figures) summed over
  // its draw-list entries, and the level whose counts those are, -1 when none is (nothing
  // drawn, or not since it was made).
  DWORD drawnCounts[2];
  int level;
  uint32_t levelsSeen;  // bit i: drawn at level i in some frame
  bool drawnAtNoLevel = false;  // drew in some frame what matches none of its levels
};

class Scene {
 public:
  // `pathTowers` and `pathFrames` shape the camera path (see CameraOnPath).
  Scene(kivActorClass* towerClass, int pathTowers, int pathFrames);
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Creates a tower; the yaw follows from its id, the rotor speed from its yaw. It is placed,
  // its matrices built and drawn as the next frame will (the drawing then dropped), so its box
  // is where it stands before any frame. Returns the id, or -1 with the reason in `error` when
  // the scene is full (kMaxTowers), the class object cannot create an instance, or the tower
  // would be drawn beyond the range of a float there (as a loaded one is judged). Memory that
  // ran out in the plug-in's creation is std::bad_alloc.
  int Spawn(const MXVECTOR3& position, std::string* error);
  // Spawns at the next free place of the default row.
  int SpawnInRow(std::string* error);
  // Deletes the tower. What its destructor did to the world-matrix stack fails as a
  // kivPluginThrew here.
  bool Remove(int id);
  void RemoveAll();
  // Removes the `count` towers spawned last, what a request for many gives back when one
  // of them cannot be made.
  void RemoveNewest(size_t count);

  // Runs one frame: place, SelectLOD by camera distance, Update, RenderActor for every
  // tower, then hands the frame's view to the observer. A drawing under a matrix that is
  // not a finite number fails as a kivPluginThrew, as the matrix stack's checks do
  // (rxPluginHost).
  void Step();
  // Runs `count` frames, as many as the frame counter has left.
  void Step(int count);

  void SetObserver(FrameObserver observer) { observer_ = std::move(observer); }

  // The state of every tower as data blocks, in scene order; an actor with no state (a
  // GetDataSize of 0) has a block of 0 bytes. False, with the reason naming the actor and
  // the sizes, when its SaveData writes another number of bytes than its GetDataSize
  // announced, or when the actors' blocks differ in size (kivPluginHost_SaveStates).
  bool SaveBlocks(std::vector<std::vector<uint8_t>>* blocks, std::string* error) const;
  // The data size of this class's towers; creates a probe tower when the scene is empty.
  // False with the reason when no tower can be created.
  bool BlockSize(uint32_t* size, std::string* error);
  // The kind of actor: the class's name, which save files record.
  std::string Kind() const;
  // What the output calls one actor of the scene: "tower" for the tower plug-in, "actor"
  // for any other kind.
  const char* Noun() const { return isTower_ ? "tower" : "actor"; }
  // Whether the actors are the tower's, whose joint 1 turns a rotor.
  bool IsTower() const { return isTower_; }
  // `count` actors of the scene in those words: "1 tower", "2 towers".
  std::string Count(size_t count) const { return Counted(count, Noun()); }
  // Replaces every tower by new ones loaded from the blocks (each of BlockSize() bytes),
  // all or nothing: every new tower is created and loaded first, and the old ones are
  // deleted only when all of them exist. Each new tower must hold its block whole
  // (kivPluginHost_LoadState, judged before anything else is called on it), with a
  // position, angles and a scale that are finite numbers and a scale the actor takes; and it
  // is judged as the next frame will draw it (placed, updated, drawn at its place with its
  // scale): a drawing with a matrix that is not finite, or beyond the range of a float, is
  // refused. A refusal names the tower by its place in `blocks`; on failure every old tower
  // stays as it was and `error` says why. The new towers' matrices are built, so their boxes
  // are where they stand.
  bool ReplaceFromBlocks(const std::vector<std::vector<uint8_t>>& blocks, std::string* error);

  // Compact table: level, box, model counts, rotor angle, draws of each tower, as its last
  // rendering drew it. A scene of more towers than TableRows() gets a summary instead: the
  // towers and draws at each level, and the box around them all.
  std::string Table() const;
  // How many towers the table lists one by one (kTableRows unless set); a host's
  // --full-table lists every one.
  size_t TableRows() const { return tableRows_; }
  void SetTableRows(size_t rows) { tableRows_ = rows; }

  const std::vector<Tower>& Towers() const { return towers_; }
  // The frame counter stops at kLastFrame: Step() there does nothing.
  static constexpr int kLastFrame = 2147483647;
  int Frame() const { return frame_; }
  int FramesLeft() const { return kLastFrame - frame_; }
  // Towers rendered with one draw only, the rotor missing, since the scene began (a class
  // that identifies as "acttower" only: other kinds of actor draw what they draw).
  uint64_t RotorlessRenders() const { return rotorlessRenders_; }
  FrameCamera Camera() const { return hasCamera_ ? camera_ : CameraOnPath(pathTowers_, frame_, pathFrames_); }
  // The camera the last frame was seen from, which the table shows: Camera() is the next one's.
  FrameCamera LastCamera() const { return lastCamera_; }
  // Frames are seen from `camera` (levels of detail and the observer's view) until
  // UsePathCamera; a viewer steers its own camera this way.
  void SetCamera(const FrameCamera& camera) {
    camera_ = camera;
    hasCamera_ = true;
  }
  void UsePathCamera() { hasCamera_ = false; }
  // The path camera at the current frame, whichever camera the frames use.
  FrameCamera PathCamera() const { return CameraOnPath(pathTowers_, frame_, pathFrames_); }

  // Rotors turn `scale` times their speed per frame (0 holds them; the frames still run).
  // False, the scale kept, when it is not a finite number.
  bool SetTimeScale(float scale, std::string* error);

  // The tower with this id; null when none has it.
  Tower* Find(int id);
  const Tower* Find(int id) const;
  // Moves, turns and re-speeds the tower between frames, judged as a loaded tower is: false,
  // with the reason and the tower as it was, when a value is not a finite number or the
  // tower would be drawn beyond the range of a float.
  bool Change(int id, const MXVECTOR3& position, float yaw, float rotorSpeed, std::string* error);
  // The level of detail the tower was last drawn at, -1 when it drew no level.
  static int Level(const Tower& tower) { return tower.level; }

 private:
  kivActorClass* class_;
  bool isTower_;  // the class identifies as "acttower": its actors draw a rotor
  int pathTowers_;
  int pathFrames_;
  int frame_ = 0;
  int nextId_ = 0;
  std::vector<Tower> towers_;
  // Where the row's next tower goes (past the largest x plus the spacing), kept as towers
  // are spawned so that filling a scene is not quadratic; recounted after a removal.
  float rowEnd_ = 0.0f;
  bool rowEndKnown_ = true;
  // A new tower with the id `id`, placed at `position`; false when none can be created.
  bool Create(int id, const MXVECTOR3& position, Tower* tower, std::string* error);
  // Places the actor as a frame places `tower` (position, joints, level of detail for the
  // frame's camera) and builds its matrices (Update).
  void Place(kivActor& actor, const Tower& tower, const FrameCamera& camera) const;
  // Places `actor` as `as`, builds its matrices and draws it, as the next frame will: false
  // with `why`, words that follow the tower's name ("makes the plug-in draw its model beyond
  // the range of a float"), when that drawing leaves the float range. A matrix that is not a
  // finite number is the actor's state's fault with `blameState` (a loaded tower), else the
  // plug-in's (kivPluginThrew, as a frame fails it). The frame's draw list is left as it was.
  bool Judge(kivActor& actor, const Tower& as, bool blameState, std::string* why);
  // The spare tower the checks use, made on first need; null, with the reason, when none can be.
  kivActor* Probe(std::string* error);
  // What a failed CreateObj is called, in the words of the kind.
  const char* CannotCreate() const {
    return isTower_ ? "the tower class could not create a tower" : "the class could not create an actor";
  }
  // Deletes an actor of the plug-in, a call into it like any other.
  static void Delete(kivActor* actor);
  // New towers from the blocks, appended to `loaded` (which the caller deletes on failure).
  bool LoadBlocks(const std::vector<std::vector<uint8_t>>& blocks, std::vector<Tower>* loaded, std::string* error);
  uint64_t rotorlessRenders_ = 0;
  size_t tableRows_ = kTableRows;
  // The summary that stands for the table of a scene larger than tableRows_.
  std::string Summary() const;
  kivActor* probe_ = nullptr;
  FrameObserver observer_;
  FrameCamera camera_{};
  FrameCamera lastCamera_{};
  bool hasCamera_ = false;
  float timeScale_ = 1.0f;
};

}  // namespace towerhost
