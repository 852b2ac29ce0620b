// Actor classes and actors, and the animation records that go with them.
//
// kivActorClass is the base of every actor class object (one per kind of actor: it names
// the kind, creates its actors and holds what they share); kivActor is the base of the
// actors placed in the world. The engine calls both through their virtual tables, so the
// order of the virtual operations below is part of the interface: a derived class keeps
// it and appends its own operations after it.
//
// The members defined in this header travel with every plug-in that includes it; the
// rest (constructors, destructors, the reference counting of the class, the
// level-of-detail loading and the actor's placement and saved state) belong to the
// engine's actor library, libactActor. What a host tells the reference actor library
// (where models come from and go to) is in actActorLib.h, included here for the code that
// found those calls in this header.
//
// Groups of operations that share one base behaviour take their rows in the order in
// which they are listed here:
//   kivActorClass  A: Check, Optimize        B: EnumAnims, SetFrameEvents
//   kivActor       D: AttachModel, SetBodyAnim, SetBodyAnimEventCallback
//                  E: GetBodyAnim, GetBodyPlaying, TakeGun, TakeGun2
//                  F: SetBodyAnimSpeed, SetBodyFrame
//                  G: GetAnimation, GetBodyFrameType
#pragma once

#include <cstdint>

#include "actActorLib.h"
#include "kivMem.h"
#include "kivQObjClass.h"
#include "kivTypes.h"
#include "mxmath.h"

#if defined(_WIN32)
// <windows.h> brings <mmsystem.h>, whose PlaySound macro (PlaySoundA or PlaySoundW) would
// rename the PlaySound members below, an engine's override of them and its calls of them,
// wherever it is in force. The system's sound declarations are taken here, once, so that a
// later <windows.h> adds no such macro; the macro gives way to a function of the same name,
// so that ::PlaySound still plays a system sound. Either header may then come first in an
// engine's unit. The lower-case macros of the system's headers (min and max, far, near,
// pascal, cdecl), which would break ordinary C++ names, are left as they were before.
#pragma push_macro("min")
#pragma push_macro("max")
#pragma push_macro("far")
#pragma push_macro("near")
#pragma push_macro("pascal")
#pragma push_macro("cdecl")
#include <windef.h>
#include <mmsystem.h>
#pragma pop_macro("cdecl")
#pragma pop_macro("pascal")
#pragma pop_macro("near")
#pragma pop_macro("far")
#pragma pop_macro("max")
#pragma pop_macro("min")
#ifdef PlaySound
#undef PlaySound
#ifdef UNICODE
inline WINBOOL PlaySound(LPCWSTR sound, HMODULE module, DWORD flags) { return PlaySoundW(sound, module, flags); }
#else
inline WINBOOL PlaySound(LPCSTR sound, HMODULE module, DWORD flags) { return PlaySoundA(sound, module, flags); }
#endif
#endif
#endif

class kivActor;
class kivQAnim;

// ---------------------------------------------------------------------------------------
// Actor class: a class object that makes actors, with the names of their models, parts,
// animations (kivQAnim, the engine's, only ever handled by pointer) and sounds.
//
// Virtual table: the 29 operations of kivObjClass (slots 0 to 28 on Windows, 0 to 29 on
// Linux, where the destructor takes two; the destructor, AddRef, Release, Create, CreateObj
// and Identify replaced), then, from slot 29 (Linux 30):
//   PlaySound, Check, Resample, Optimize, EnumParts, EnumAnims, EnumSounds, LoadEffects,
//   GetPivotHeight, SetFrameEvents, GetHeadLOD, ReloadEvents.
class kivActorClass : public kivObjClass {
 public:
  // Actor library: clears every actor-class field (texts empty, no head LOD, no sounds,
  // class values 0).
  kivActorClass();
  // Copies share the sound-name list and the head LOD handle with their source.
  // @{
  kivActorClass(const kivActorClass&) = default;
  kivActorClass& operator=(const kivActorClass&) = default;
  // @}
  // Actor library: releases nothing; the class owns neither the sound list nor the head
  // LOD handle.
  ~kivActorClass() KIV_DESTRUCTOR_OVERRIDE;
  KIV_DELETING_DESTRUCTOR_OUT_OF_LINE

  // Actor library: as the object class's, the count changes by exactly one.
  // @{
  void AddRef() override;
  void Release() override;
  // @}
  // Actor library: the module's Create (sorts the parameters when flag bit 0 is set).
  HRESULT Create() override;

  // A plain actor of this class, or null when its block cannot be taken.
  kivObj* CreateObj() override;
  // 1 for "actor" in any letter case, otherwise 0 (a null name included).
  int Identify(const char* name) override { return name != nullptr && kivName_Compare(name, "actor") == 0; }

  // Actor library: announces sound `index` of the sound-name list on the console
  // ("\nPlaySound: '<name>'"; the reference engine has no audio). An index outside the
  // list, or a null position, plays nothing.
  virtual void PlaySound(int index, MXVECTOR3* position);
  // The engine's own checking, resampling and optimising of the class's data; the base
  // class does nothing and answers 0.
  // @{
  virtual HRESULT Check([[maybe_unused]] const char* text) { return 0; }
  virtual HRESULT Resample([[maybe_unused]] int rate, [[maybe_unused]] const char* text) { return 0; }
  virtual HRESULT Optimize([[maybe_unused]] const char* text) { return 0; }
  // @}
  // Calls back once per part: (number, name, two numbers of the engine's, user).
  virtual void EnumParts([[maybe_unused]] void (*callback)(int, const char*, int, int, void*),
                         [[maybe_unused]] void* user) {}
  // Calls back once per animation of a part: (number, name, user). The base class has none.
  virtual void EnumAnims([[maybe_unused]] int part, [[maybe_unused]] void (*callback)(int, const char*, void*),
                         [[maybe_unused]] void* user) {}
  // Calls back with each sound name and `user`, the count read afresh before each step.
  virtual void EnumSounds(void (*callback)(const char*, void*), void* user) {
    if (callback == nullptr) return;
    for (int32_t i = 0; i < m_nSounds; ++i) callback(m_ppszSounds[i], user);
  }
  // Actor library: the reference engine has no effects; nothing to load.
  virtual void LoadEffects();
  // Actor library: the height of the actor's pivot above its base, 0.0 in the reference
  // engine (actors stand on their origin).
  virtual float GetPivotHeight();
  // Sets the events of one frame of an animation; the base class has no animations.
  virtual void SetFrameEvents([[maybe_unused]] int anim, [[maybe_unused]] float frame,
                              [[maybe_unused]] const char* events) {}
  // The head LOD handle, whatever the level asked for.
  virtual void* GetHeadLOD([[maybe_unused]] int level) { return m_pHeadLOD; }
  // Reads the animation events again; the base class has none.
  virtual void ReloadEvents() {}

 protected:
  // Actor library. The number of levels present for the model `name`, counted from
  // level 0 up to the first missing one, at most `max` (0 for a null or unsafe name).
  int CountLods(const char* name, int max);
  // Loads levels 0 .. count-1 of `name` into handles[0 .. count-1]. On the first level
  // that cannot be loaded: the urgent console names the file and the reason, that slot
  // holds NULL, later slots are not touched, and the result is E_FAIL. Levels loaded
  // before the failure stay in their slots for the caller to destroy.
  HRESULT LoadLods(const char* name, void** handles, int count);
  // Writes the models in handles[0 .. count-1] (NULL slots skipped) as glTF into the
  // save folder under the level file names, ".gltf", creating the folder if needed. A
  // save folder that is the model folder is refused: the source models are never
  // overwritten. E_FAIL when any model could not be written (each reported).
  HRESULT SaveLods(const char* name, void** handles, int count);

  // Texts for the engine's actor code; cleared by the constructor, otherwise unused by
  // the reference engine.
  // @{
  char m_szText0[64];
  char m_szText1[64];
  char m_szText2[64];
  char m_szText3[64];
  char m_szShortText[16];
  char m_szText5[64];
  // @}
  void* m_pHeadLOD;                  // model handle that GetHeadLOD reports; not owned
  int32_t m_nSounds;                 // entries of m_ppszSounds
  const char* const* m_ppszSounds;   // sound file names; not owned
  // Actor class values; the reference engine stores them for the engine's actor code.
  // @{
  uint32_t m_dwActorWord;
  int32_t m_nActorInt;
  uint8_t m_bActorByte;
  float m_fActorFloat;
  uint32_t m_dwActorWords[4];
  // @}
};
KIV_ASSERT_NO_TAIL_PADDING(kivActorClass);

constexpr int kivActor_NumJoints = 2;  // joint-angle triples: entry 0 the whole actor, entry 1 its rotor or part
constexpr DWORD kivActor_DataSize = 52;  // the saved state's size in bytes (see kivActor)

// ---------------------------------------------------------------------------------------
// The base of every actor placed in the world: its place, joint angles, skin, scale,
// colour and saved state.
//
// Virtual table: the 9 operations of kivObj (slots 0 to 8 on Windows, 0 to 9 on Linux;
// the destructor, LoadData, SaveData and GetDataSize replaced), then, from slot 9 (Linux 10):
//   SetTimer, ActorClass, GetNumSkins, SetSkin, GetSkin, SetSize, GetSize, SetColor,
//   GetColor, SelectLOD, SelectLODIndirect, GetModelInfo, PlayFootstepSound,
//   AttachModel, GetBodyAnim, GetBodyPlaying, SetBodyAnimSpeed, SetBodyAnim,
//   SetBodyAnimEventCallback, GetNumJoints, SetPosition, GetPosition, GetJoint,
//   SetJoint, Update, RenderActor, GetBodyFrame, SetBodyFrame, GetAnimation, Clone,
//   CreateGibs, TakeGun, TakeGun2, GetBodyFrameType, PlaySound, Gesture, GetTagMatrix,
//   GetBox, Transform, Save, GetLocalMatrix, GetSoundType.
//
// Saved state (GetDataSize = kivActor_DataSize bytes), little-endian, in this order:
//    0  position x, y, z           3 x float32
//   12  joint 0 angles x, y, z     3 x float32
//   24  joint 1 angles x, y, z     3 x float32
//   36  skin index                 int32
//   40  scale                      float32
//   44  colour                     uint32
//   48  timer value                int32
class kivActor : public kivObj {
 public:
  // Actor library: takes the class reference (through kivObj) and starts the actor at
  // the origin, with kivActor_NumJoints zero angle triples, an identity local matrix,
  // skin 0, scale 1.0, colour 0xFFFFFFFF, timer 0 and the matrix-dirty flag raised.
  explicit kivActor(kivObjClass* cls);
  // Copies share the joint-angle table and take no class reference, so only one of an
  // actor and its copies may be destroyed.
  // @{
  kivActor(const kivActor&) = default;
  kivActor& operator=(const kivActor&) = default;
  // @}
  // Actor library: gives the joint-angle table back, then releases the class reference.
  ~kivActor() KIV_DESTRUCTOR_OVERRIDE;
  KIV_DELETING_DESTRUCTOR_OUT_OF_LINE

  // Actor library: the saved state above, at the byte cursor, which moves past it. A
  // null cursor, or a cursor holding null, reads or writes nothing. LoadData raises the
  // matrix-dirty flag.
  // @{
  void LoadData(unsigned char** cursor) override;
  void SaveData(unsigned char** cursor) override;
  DWORD GetDataSize() override;
  // @}

  // Sets the actor's timer value, kept for the engine's actor code and saved.
  virtual void SetTimer(int value) { m_nTimer = value; }
  // The class object as an actor class.
  virtual kivActorClass* ActorClass() { return static_cast<kivActorClass*>(objClass); }
  // The number of skins; the base actor has 1.
  virtual int GetNumSkins() { return 1; }
  // The skin index passed to the model library when drawing, and its setter.
  // @{
  virtual void SetSkin(int skin) { m_nSkin = skin; }
  virtual int GetSkin() { return m_nSkin; }
  // @}
  // Actor library: the size is the uniform scale; a size that is not a positive finite
  // number is ignored.
  // @{
  virtual void SetSize(float size);
  virtual float GetSize();
  // @}
  // The actor's colour, 0xFFFFFFFF at first.
  // @{
  virtual void SetColor(DWORD color) { m_dwColor = color; }
  virtual DWORD GetColor() { return m_dwColor; }
  // @}
  // Chooses the level of detail from the viewer's distance; the base actor has no levels.
  virtual void SelectLOD([[maybe_unused]] float distance) {}
  // Sets the level of detail itself; the base actor has no levels.
  virtual void SelectLODIndirect([[maybe_unused]] int level) {}
  // Writes neither output.
  virtual void GetModelInfo([[maybe_unused]] DWORD* first, [[maybe_unused]] DWORD* second,
                            [[maybe_unused]] int level) {}
  // Actor library: the reference engine has no footstep sounds; 0 (none played).
  virtual int PlayFootstepSound(int surface, int foot);
  // The engine's attachments and body animations per part: attach a model at a tag, the
  // animation playing and whether it plays, its speed, start one, its event callback. The
  // base actor has no parts: it answers 0 and changes nothing.
  // @{
  virtual void AttachModel([[maybe_unused]] int part, [[maybe_unused]] const char* tag, [[maybe_unused]] void* model) {}
  virtual int GetBodyAnim([[maybe_unused]] int part) { return 0; }
  virtual int GetBodyPlaying([[maybe_unused]] int part) { return 0; }
  virtual void SetBodyAnimSpeed([[maybe_unused]] int part, [[maybe_unused]] float speed) {}
  virtual void SetBodyAnim([[maybe_unused]] int part, [[maybe_unused]] int anim, [[maybe_unused]] DWORD flags) {}
  virtual void SetBodyAnimEventCallback([[maybe_unused]] int part,
                                        [[maybe_unused]] void (*callback)(char* const, void*),
                                        [[maybe_unused]] void* user) {}
  // @}
  // Actor library: the position and the joint-angle table. Angles are in degrees. The
  // setters raise the matrix-dirty flag; an index outside 0 .. GetNumJoints()-1 or a null
  // vector changes and writes nothing.
  // @{
  virtual int GetNumJoints();
  virtual void SetPosition(const MXVECTOR3* position);
  virtual void GetPosition(MXVECTOR3* position);
  virtual void GetJoint(int index, MXVECTOR3* angles);
  virtual void SetJoint(int index, const MXVECTOR3* angles);
  // @}
  // Once per frame, before drawing: rebuilds what the actor draws from (its matrices)
  // when the matrix-dirty flag is set. The base actor has nothing to rebuild.
  virtual void Update() {}
  // Draws the actor through the model and shader libraries. The base actor draws nothing.
  virtual void RenderActor() {}
  // The frame of a part's animation, and its setter; the base actor has none (0.0).
  // @{
  virtual float GetBodyFrame([[maybe_unused]] int part) { return 0.0f; }
  virtual void SetBodyFrame([[maybe_unused]] int part, [[maybe_unused]] float frame) {}
  // @}
  // An animation of a part; the base actor has none (null).
  virtual kivQAnim* GetAnimation([[maybe_unused]] int part, [[maybe_unused]] int anim) { return nullptr; }
  // A copy of the actor; the base actor makes none (null).
  virtual kivActor* Clone() { return nullptr; }
  // Actor library: the reference engine makes no gibs; 0 (none created).
  virtual int CreateGibs();
  // The engine's weapon and body-frame operations; the base actor answers 0.
  // @{
  virtual int TakeGun([[maybe_unused]] void* gun) { return 0; }
  virtual int TakeGun2([[maybe_unused]] void* gun) { return 0; }
  virtual int GetBodyFrameType([[maybe_unused]] int part, [[maybe_unused]] float frame) { return 0; }
  // @}
  // Actor library: plays sound `index` of the actor's class at the actor's position
  // (kivActorClass::PlaySound); the channel is not used.
  virtual void PlaySound(int index, int channel);
  // Plays a gesture; the base actor has none.
  virtual void Gesture() {}
  // Returns 0 and writes no matrix.
  virtual int GetTagMatrix([[maybe_unused]] int part, [[maybe_unused]] const char* tag,
                           [[maybe_unused]] MXMATRIX* matrix) { return 0; }
  // The actor's box in world coordinates, minimum and maximum corner; the base actor
  // writes neither.
  virtual void GetBox([[maybe_unused]] MXVECTOR3& minimum, [[maybe_unused]] MXVECTOR3& maximum) {}
  // The engine's transform operation; the base actor does nothing.
  virtual void Transform([[maybe_unused]] MXMATRIX& matrix) {}
  // Saves the actor's models (the actor library's SaveLods); the base actor has none.
  virtual void Save() {}
  // The actor's world matrix, which Update rebuilds.
  virtual MXMATRIX* GetLocalMatrix() { return &m_mLocal; }
  // The kind of a sound by its name; -1 (none) for the base actor.
  virtual int GetSoundType([[maybe_unused]] const char* name) { return -1; }

 protected:
  int32_t m_nTimer;         // SetTimer
  MXVECTOR3 m_vPosition;    // translation of the local matrix
  // kivActor_NumJoints angle triples in degrees, owned by the actor. If its block could
  // not be taken, this points at a shared table of zeros that the setters leave alone
  // and GetNumJoints reports 0, so readers never meet a null table.
  MXVECTOR3* m_pJoints;
  MXMATRIX m_mLocal;        // the actor's world matrix
  int32_t m_nSkin;          // passed to the model library when drawing
  float m_fScale;           // uniform drawing scale; 1.0 draws unscaled
  int32_t m_bMatrixDirty;   // nonzero: rebuild the matrices at the next Update
  DWORD m_dwColor;          // SetColor / GetColor
};
KIV_ASSERT_NO_TAIL_PADDING(kivActor);

inline kivObj* kivActorClass::CreateObj() { return KIV_NEW kivActor(this); }

// ---------------------------------------------------------------------------------------
// Animation events.
//
// An event container holds `m_nEvents` events in one block from the tracked allocation,
// which it owns: the destructor gives it back. Copies share the block (copy and
// assignment copy the pointer, the assignment without releasing the block it held), so
// only one of a container and its copies may be destroyed.
//
// Virtual table: the destructor (slot 0 on Windows, slots 0 and 1 on Linux), Save, Load,
// SetEvents.
struct kivEvent {
  float time;      // when the event fires, in frames of the animation
  char name[28];   // NUL-terminated event name
};

// The events of one animation (see above).
class kivEventCnt {
 public:
  KIV_TRACKED_OPERATORS

  // No events, no block.
  kivEventCnt() : m_nEvents(0), m_pEvents(nullptr) {}
  // The copy shares the block (above).
  // @{
  kivEventCnt(const kivEventCnt&) = default;
  kivEventCnt& operator=(const kivEventCnt&) = default;
  // @}
  KIV_VIRTUAL_DESTRUCTOR ~kivEventCnt() {
    if (m_pEvents != nullptr) {
      kivMem_Free(m_pEvents);
      m_pEvents = nullptr;
    }
  }
  KIV_DELETING_DESTRUCTOR(kivEventCnt)

  // Actor library. Save writes the events to the text file `fileName`, one
  // "<time> <name>" line each; Load replaces the events with those of such a file (at
  // most kivEventCnt_MaxEvents). 1 on success, 0 on failure (Load then keeps the events
  // it had). Load reads only regular files, one event a line (blank lines skipped); a line
  // that is not one finite time and one name, a name longer than the 27 bytes an event
  // keeps, or an event past the most a file holds fails the load, whole, on the urgent
  // console, naming its line; so does a file that cannot be read. Save writes a
  // regular file, whole or not at all where its folder allows a temporary file
  // (kivFileOut.h), or a character device. FIFOs and folders are refused at once, never
  // waited on.
  // @{
  virtual int Save(const char* fileName);
  virtual int Load(const char* fileName);
  // @}
  // Actor library: adds the event `name` at `time`; a null or empty name, or a full
  // container, adds nothing. A name longer than the 27 bytes an event keeps, one holding
  // white space (a blank, tab, line feed, carriage return, vertical tab or form feed) or a
  // time that is not a finite number is refused on the urgent console, since Save could not
  // write it as one line that Load reads back whole.
  virtual void SetEvents(float time, const char* name);

  int32_t m_nEvents;    // events in the block
  kivEvent* m_pEvents;  // the block, owned; null when empty
};
KIV_ASSERT_NO_TAIL_PADDING(kivEventCnt);

constexpr int32_t kivEventCnt_MaxEvents = 4096;  // the most events Load takes

// The state of one animation being played: a plain record, no virtual table.
struct kivQAnimatorAccess;

// The state of one animation being played (see above).
class kivQAnimator {
 public:
  // Every field zero.
  kivQAnimator() = default;
  // Copies the whole record, the engine's own state included.
  kivQAnimator& operator=(const kivQAnimator&) = default;

  // The animator flag word.
  DWORD GetFlags() { return m_dwFlags; }
  // The factor value.
  float Factor() { return m_fFactor; }
  // 0 when the playing value equals 0.0 (or -0.0), otherwise 1 (not-a-number included).
  int GetPlaying() { return m_fPlaying == 0.0f ? 0 : 1; }
  // Stores the speed value.
  void SetSpeed(float speed) { m_fSpeed = speed; }
  // Stores the event callback and the user data handed back to it.
  void SetEventCallback(void (*callback)(char* const, void*), void* user) {
    m_pfnEventCallback = callback;
    m_pCallbackUser = user;
  }
  // Stores the event list, which the animator does not own.
  void SetEvents(kivEventCnt* events) { m_pEvents = events; }

  int32_t m_nRangeStart = 0;   // the range start (Valid)
  int32_t m_nRangeLength = 0;  // the range length (Valid)
  float m_fPlaying = 0.0f;     // nonzero while the animation plays
  uint8_t m_engineState1[8] = {};   // the engine's animation code's; untouched here
  float m_fFactor = 0.0f;  // Factor
  float m_fSpeed = 0.0f;   // SetSpeed
  uint8_t m_engineState2[32] = {};  // the engine's animation code's; untouched here
  DWORD m_dwFlags = 0;               // GetFlags
  kivEventCnt* m_pEvents = nullptr;  // not owned
  void (*m_pfnEventCallback)(char* const, void*) = nullptr;  // SetEventCallback
  void* m_pCallbackUser = nullptr;                           // handed back to the callback

 private:
  friend struct kivQAnimatorAccess;  // the engine's animation code and its tests
  // 1 when range start <= value < range start + range length, in 32-bit arithmetic.
  int Valid(int value) {
    return value >= m_nRangeStart &&
           static_cast<int64_t>(value) < static_cast<int64_t>(m_nRangeStart) + m_nRangeLength;
  }
};
