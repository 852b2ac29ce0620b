// The engine's side of the plug-in interface as an engine built with the platform's own
// compiler declares it: classes whose virtual operations stand in the order of the slot
// list, the deleting destructor first. Written from that list alone, not from the SDK's
// headers, so that a plug-in which numbers its slots otherwise is caught rather than
// agreed with. Compiled by clang in the platform compiler's mode, a virtual destructor
// takes one slot (the deleting destructor taking flags) and every member is __thiscall on
// 32-bit x86: the calls below are the ones that compiler makes.
//
// Nothing here is defined: the engine never constructs these classes, it only calls the
// plug-in's objects through their tables and reads their records, and calls the actor
// library's out-of-line members, which actActor.dll exports, under the decorated names these
// declarations give them.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct MXVECTOR3 {
  float x, y, z;
};
struct MXMATRIX {
  float m[4][4];  // row after row; the translation is row 3
};

class kivParam;
class kivObj;
class kivActor;

// The parameter types of a kivParam.
enum : int32_t { kParamString = 1, kParamInt = 2, kParamFloat = 3 };

class kivModuleClass {
 public:
  virtual ~kivModuleClass();                          // 0
  virtual void AddParam(kivParam* param);             // 1
  virtual void SortParams();                          // 2
  virtual void SetModule(const char* text);           // 3
  virtual const char* GetModule();                    // 4
  virtual void AddRef();                              // 5
  virtual void Release();                             // 6
  virtual int GetRefCount();                          // 7
  // The platform's compiler lays overloads of one name out in the reverse order of their
  // declaration: by index declared first puts by name in slot 8, by index in slot 9.
  virtual kivParam* GetParam(int index);              // 9
  virtual kivParam* GetParam(const char* name);       // 8
  virtual void PrintParams();                         // 10
  virtual long Create();                              // 11
  virtual void Setup(const char* name, const char* file, const char* module, kivModuleClass* next);  // 12
  virtual const char* GetName();                      // 13
  virtual kivModuleClass* GetNext();                  // 14
  virtual void SetNext(kivModuleClass* next);         // 15
  virtual void PrintComments(void* stream);           // 16
  virtual int Save(const char* fileName);             // 17
  virtual int Backup();                               // 18
  virtual int backup_file(const char* fileName);      // 19
  // The engine's record of a module, which the plug-in's classes start with; the sizes and
  // offsets below are the ones this compiler gives them.
  uint32_t id;
  char name[64];
  char moduleText[64];
  char file[256];
  kivModuleClass* next;
  kivParam** params;
  int32_t paramCount;
  uint8_t flags;
  int32_t refCount;
};

class kivParam {
 public:
  virtual ~kivParam();  // 0
  char name[64];
  int32_t type;
  void* value;
  void* formatter;
};

class kivObjClass : public kivModuleClass {
 public:
  virtual kivObj* CreateObj();                        // 20
  virtual int Identify(const char* text);             // 21
  virtual void ParamChanged(kivParam* param);         // 22
  virtual void PrintInfo();                           // 23
  virtual void LoadData(unsigned char* data);         // 24
  virtual void SaveData(unsigned char* data);         // 25
  virtual uint32_t GetDataSize();                     // 26
  virtual uint32_t GetClassID();                      // 27
  virtual void SetClassID(uint32_t id);               // 28
  uint32_t classWord1;
  uint32_t dataSize;
  uint32_t classWord2;
};

typedef void (*kivPartCallback)(int index, char* name, int a, int b, void* user);
typedef void (*kivSoundCallback)(char* name, void* user);
typedef void (*kivAnimCallback)(int index, char* name, void* user);

class kivActorClass : public kivObjClass {
 public:
  virtual void PlaySound(int index, MXVECTOR3* position);                     // 29
  virtual long Check(char* text);                                             // 30 (group A)
  virtual long Resample(int rate, char* text);                                // 31
  virtual long Optimize(char* text);                                          // 32 (group A)
  virtual void EnumParts(kivPartCallback callback, void* user);               // 33
  virtual void EnumAnims(int part, kivAnimCallback callback, void* user);     // 34 (group B)
  virtual void EnumSounds(kivSoundCallback callback, void* user);             // 35
  virtual void LoadEffects();                                                 // 36
  virtual float GetPivotHeight();                                             // 37
  virtual void SetFrameEvents(int anim, float frame, char* name);             // 38 (group B)
  virtual void* GetHeadLOD(int level);                                        // 39
  virtual void ReloadEvents();                                                // 40
  char texts[4][64];
  char shortText[16];
  char text5[64];
  void* headLOD;             // what GetHeadLOD answers
  int32_t soundCount;        // the sound names EnumSounds reports
  const char* const* sounds;
  uint32_t actorWord;
  int32_t actorInt;
  uint8_t actorByte;
  float actorFloat;
  uint32_t actorWords[4];
};

class kivObj {
 public:
  virtual ~kivObj();                                  // 0
  virtual const char* GetName();                      // 1
  virtual kivObjClass* GetClass();                    // 2
  virtual void LoadData(unsigned char** cursor);      // 3
  virtual void SaveData(unsigned char** cursor);      // 4
  virtual uint32_t GetDataSize();                     // 5
  virtual void LoadData_2(unsigned char** cursor);    // 6
  virtual void SaveData_2(unsigned char** cursor);    // 7
  virtual uint32_t GetDataSize_2();                   // 8
  kivObjClass* objClass;
};

class kivActor : public kivObj {
 public:
  virtual void SetTimer(int timer);                                           // 9
  virtual kivActorClass* ActorClass();                                        // 10
  virtual int GetNumSkins();                                                  // 11
  virtual void SetSkin(int skin);                                             // 12
  virtual int GetSkin();                                                      // 13
  virtual void SetSize(float size);                                           // 14
  virtual float GetSize();                                                    // 15
  virtual void SetColor(unsigned long color);                                 // 16
  virtual unsigned long GetColor();                                           // 17
  virtual void SelectLOD(float distance);                                     // 18
  virtual void SelectLODIndirect(int level);                                  // 19
  virtual void GetModelInfo(unsigned long* first, unsigned long* second, int level);  // 20
  virtual int PlayFootstepSound(int surface, int foot);                       // 21
  virtual void AttachModel(int part, char* tag, void* model);                 // 22 (group D)
  virtual int GetBodyAnim(int part);                                          // 23 (group E)
  virtual int GetBodyPlaying(int part);                                       // 24 (group E)
  virtual void SetBodyAnimSpeed(int part, float speed);                       // 25 (group F)
  virtual void SetBodyAnim(int part, int anim, unsigned long flags);          // 26 (group D)
  virtual void SetBodyAnimEventCallback(int part, void (*callback)(char* const, void*), void* user);  // 27 (group D)
  virtual int GetNumJoints();                                                 // 28
  virtual void SetPosition(MXVECTOR3* position);                              // 29
  virtual void GetPosition(MXVECTOR3* position);                              // 30
  virtual void GetJoint(int index, MXVECTOR3* angles);                        // 31
  virtual void SetJoint(int index, MXVECTOR3* angles);                        // 32
  virtual void Update();                                                      // 33
  virtual void RenderActor();                                                 // 34
  virtual float GetBodyFrame(int part);                                       // 35
  virtual void SetBodyFrame(int part, float frame);                           // 36 (group F)
  virtual void* GetAnimation(int part, int anim);                             // 37 (group G)
  virtual kivActor* Clone();                                                  // 38
  virtual int CreateGibs();                                                   // 39
  virtual int TakeGun(void* gun);                                             // 40 (group E)
  virtual int TakeGun2(void* gun);                                            // 41 (group E)
  virtual int GetBodyFrameType(int part, float frame);                        // 42 (group G)
  virtual void PlaySound(int index, int channel);                             // 43
  virtual void Gesture();                                                     // 44
  virtual int GetTagMatrix(int part, char* tag, MXMATRIX* matrix);            // 45
  virtual void GetBox(MXVECTOR3& minimum, MXVECTOR3& maximum);                // 46
  virtual void Transform(MXMATRIX& matrix);                                   // 47
  virtual void Save();                                                        // 48
  virtual MXMATRIX* GetLocalMatrix();                                         // 49
  virtual int GetSoundType(char* name);                                       // 50
  int32_t timer;
  MXVECTOR3 position;
  MXVECTOR3* joints;
  MXMATRIX local;
  int32_t skin;
  float scale;
  int32_t matrixDirty;
  uint32_t colour;
};

// The event container; the engine knows its slots, not its record.
class kivEventCnt {
 public:
  virtual ~kivEventCnt();                             // 0
  virtual int Save(char* fileName);                   // 1
  virtual int Load(char* fileName);                   // 2
  virtual void SetEvents(float time, char* name);     // 3
};

// The tower instance's record after the actor's.
class kivActTower : public kivActor {
 public:
  void* towerLods[3];
  void* rotorLods[3];
  int32_t currentLOD;
  MXMATRIX rotorMatrix;
};

// The beacon instance's record after the actor's (its plug-in's own header gives it).
class kivActBeacon : public kivActor {
 public:
  void* lods[2];
  int32_t currentLOD;
  uint32_t frames;
};

// The deleting destructor's flags.
enum : unsigned { kDeleteFree = 1, kDeleteArray = 2 };

// Slot 0 called as a plain table entry, for what a delete expression cannot say: the flags
// 0 and 3 and the object it returns.
#if defined(_M_IX86)
typedef void*(__thiscall* kivDeletingDestructor)(void* self, unsigned flags);
#else
typedef void* (*kivDeletingDestructor)(void* self, unsigned flags);
#endif
inline kivDeletingDestructor kivSlot0(void* object) { return **reinterpret_cast<kivDeletingDestructor**>(object); }

// The SDK description a plug-in exports as GetSdkInfo (the SDK's kivSdkInfo.h). The fields
// from `abi` on are there from version 2 on.
struct kivSdkInfo {
  uint32_t magic;
  uint32_t version;
  uint32_t pointerSize;
  uint32_t sizeModuleClass;
  uint32_t sizeObjClass;
  uint32_t sizeObj;
  uint32_t sizeActorClass;
  uint32_t sizeActor;
  uint32_t abi;
  uint32_t slotsParam;
  uint32_t slotsModuleClass;
  uint32_t slotsObjClass;
  uint32_t slotsObj;
  uint32_t slotsActorClass;
  uint32_t slotsActor;
  uint32_t slotsEventCnt;
};
constexpr uint32_t kSdkMagic = 0x4B53444Bu;
constexpr uint32_t kSdkVersion = 2;
constexpr uint32_t kAbiPlatform = 2;  // the platform compiler's: the deleting destructor in one slot

// Each class's slots, its base's included, as listed above.
constexpr uint32_t kSlotsParam = 1, kSlotsModuleClass = 20, kSlotsObjClass = 29, kSlotsActorClass = 41, kSlotsObj = 9,
                   kSlotsActor = 51, kSlotsEventCnt = 4;

// What the engine libraries hand out through their C functions.
struct kivQModelDraw {
  void* model;
  float world[16];
  int skin;
};
struct kivMemLeakStats {
  unsigned long long allocs, failures, frees, unknownFrees, live;
};
