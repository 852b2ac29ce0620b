// The actor library's out-of-line members as an engine built with the platform compiler
// declares them: virtual destructors, the access each member has, the engine's types. It
// includes nothing of the SDK: compiled by Clang in that compiler's mode, it gives the
// decorated names such an engine calls and exports; in MinGW's mode, the names this
// project's compiler gives the same members. CheckPlatformNames.cmake holds
// engine/actActor/src/actActorPlatformNames.txt to both, row by row, in this order.
//
// The SDK's own declarations take some of these text and vector parameters as const, which
// the engine's do not (char*, MXVECTOR3*): the Itanium names carry that const, so SDK_CONST
// gives it in MinGW's mode alone, and the platform compiler's names stay the engine's.
#if defined(_MSC_VER)
#define SDK_CONST
#else
#define SDK_CONST const
#endif
typedef long HRESULT;
typedef unsigned long DWORD;
typedef struct MXVECTOR3 {
  float x, y, z;
} MXVECTOR3;

class kivObjClass;

class kivActorClass {
 public:
  kivActorClass();
  virtual ~kivActorClass();
  virtual void AddRef();
  virtual void Release();
  virtual HRESULT Create();
  virtual void PlaySound(int index, MXVECTOR3* position);
  virtual void LoadEffects();
  virtual float GetPivotHeight();

 protected:
  int CountLods(SDK_CONST char* name, int max);
  HRESULT LoadLods(SDK_CONST char* name, void** handles, int count);
  HRESULT SaveLods(SDK_CONST char* name, void** handles, int count);
};

class kivActor {
 public:
  explicit kivActor(kivObjClass* cls);
  virtual ~kivActor();
  virtual void LoadData(unsigned char** cursor);
  virtual void SaveData(unsigned char** cursor);
  virtual DWORD GetDataSize();
  virtual void SetSize(float size);
  virtual float GetSize();
  virtual int PlayFootstepSound(int surface, int foot);
  virtual int GetNumJoints();
  virtual void SetPosition(SDK_CONST MXVECTOR3* position);
  virtual void GetPosition(MXVECTOR3* position);
  virtual void GetJoint(int index, MXVECTOR3* angles);
  virtual void SetJoint(int index, SDK_CONST MXVECTOR3* angles);
  virtual int CreateGibs();
  virtual void PlaySound(int index, int channel);
};

class kivEventCnt {
 public:
  virtual ~kivEventCnt() {}  // defined with the class, in every engine and plug-in
  virtual int Save(SDK_CONST char* fileName);
  virtual int Load(SDK_CONST char* fileName);
  virtual void SetEvents(float time, SDK_CONST char* name);
};

kivActorClass::kivActorClass() {}
kivActorClass::~kivActorClass() {}
void kivActorClass::AddRef() {}
void kivActorClass::Release() {}
HRESULT kivActorClass::Create() { return 0; }
void kivActorClass::PlaySound(int, MXVECTOR3*) {}
void kivActorClass::LoadEffects() {}
float kivActorClass::GetPivotHeight() { return 0.0f; }
int kivActorClass::CountLods(SDK_CONST char*, int) { return 0; }
HRESULT kivActorClass::LoadLods(SDK_CONST char*, void**, int) { return 0; }
HRESULT kivActorClass::SaveLods(SDK_CONST char*, void**, int) { return 0; }

kivActor::kivActor(kivObjClass*) {}
kivActor::~kivActor() {}
void kivActor::LoadData(unsigned char**) {}
void kivActor::SaveData(unsigned char**) {}
DWORD kivActor::GetDataSize() { return 0; }
void kivActor::SetSize(float) {}
float kivActor::GetSize() { return 0.0f; }
int kivActor::PlayFootstepSound(int, int) { return 0; }
int kivActor::GetNumJoints() { return 0; }
void kivActor::SetPosition(SDK_CONST MXVECTOR3*) {}
void kivActor::GetPosition(MXVECTOR3*) {}
void kivActor::GetJoint(int, MXVECTOR3*) {}
void kivActor::SetJoint(int, SDK_CONST MXVECTOR3*) {}
int kivActor::CreateGibs() { return 0; }
void kivActor::PlaySound(int, int) {}

int kivEventCnt::Save(SDK_CONST char*) { return 0; }
int kivEventCnt::Load(SDK_CONST char*) { return 0; }
void kivEventCnt::SetEvents(float, SDK_CONST char*) {}
