// Reference actor library: the out-of-line members of the actor classes and the
// animation event container, and the folders that models come from and go to.
#include "actActor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "actActorLib.h"
#include "kivConsole.h"
#include "kivFileCheck.h"
#include "kivFileOut.h"
#include "kivForever.h"
#include "rxModel.h"

namespace {

// Never destroyed, so that actors torn down by a host's exit-time destructors still
// find them.
std::string& ModelDir() { return kivForever<std::string, struct ModelDirTag>("."); }

std::string& SaveDir() { return kivForever<std::string, struct SaveDirTag>(); }

// Model names become file names; anything that could leave the folder is refused.
bool SafeName(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    const char c = *p;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string LevelStem(const std::string& folder, const char* name, int level) {
  std::string stem = folder + "/" + name;
  if (level > 0) stem += "_" + std::to_string(level);
  return stem;
}

// The file that holds a level, "" when there is none. An entry of any kind counts (a FIFO,
// a folder, a device, a dangling link), so that loading it asks the model library, which
// says why it refuses it, rather than the level silently missing. When the system cannot
// tell, `why` (if not null) gets the file and its reason.
std::string LevelFile(const char* name, int level, std::string* why = nullptr) {
  const std::string stem = LevelStem(ModelDir(), name, level);
  for (const char* extension : {".gltf", ".glb"}) {
    const int exists = kivFile_EntryExists(stem + extension);
    if (exists > 0) return stem + extension;
    if (exists < 0) {
      if (why != nullptr) *why = "cannot look for '" + stem + extension + "': " + std::strerror(errno);
      return std::string();
    }
  }
  return std::string();
}

// Saved state: explicit little-endian bytes, whatever the host's byte order.
void PutU32(unsigned char*& p, uint32_t v) {
  for (int i = 0; i < 4; ++i) *p++ = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t GetU32(const unsigned char*& p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(*p++) << (8 * i);
  return v;
}
void PutF32(unsigned char*& p, float f) {
  uint32_t v;
  std::memcpy(&v, &f, sizeof v);
  PutU32(p, v);
}
float GetF32(const unsigned char*& p) {
  const uint32_t v = GetU32(p);
  float f;
  std::memcpy(&f, &v, sizeof f);
  return f;
}
void PutVec(unsigned char*& p, const MXVECTOR3& v) {
  PutF32(p, v.x);
  PutF32(p, v.y);
  PutF32(p, v.z);
}
MXVECTOR3 GetVec(const unsigned char*& p) {
  MXVECTOR3 v;
  v.x = GetF32(p);
  v.y = GetF32(p);
  v.z = GetF32(p);
  return v;
}

// Read by actors whose own table could not be taken; never written.
MXVECTOR3 g_noJoints[kivActor_NumJoints] = {};

}  // namespace

extern "C" {

// No exception leaves the library: a folder name it has no memory to copy leaves the
// folder as it was, with a message.
void kivActorLib_SetModelDir(const char* dir) try {
  ModelDir() = dir != nullptr && dir[0] != '\0' ? dir : ".";
} catch (const std::bad_alloc&) {
  kivMemLeak_AllocFailed(0, __FILE__, __LINE__);
  kivConsole_UrgentPrint("\nkivActorLib_SetModelDir(): no memory; the model folder stays '%s'", ModelDir().c_str());
}
void kivActorLib_SetSaveDir(const char* dir) try {
  SaveDir() = dir != nullptr ? dir : "";
} catch (const std::bad_alloc&) {
  kivMemLeak_AllocFailed(0, __FILE__, __LINE__);
  kivConsole_UrgentPrint("\nkivActorLib_SetSaveDir(): no memory; the save folder stays '%s'", SaveDir().c_str());
}
const char* kivActorLib_GetModelDir(void) { return ModelDir().c_str(); }
const char* kivActorLib_GetSaveDir(void) { return SaveDir().c_str(); }

}  // extern "C"

// --- kivActorClass ------------------------------------------------------------------------

kivActorClass::kivActorClass()
    : m_szText0{},
      m_szText1{},
      m_szText2{},
      m_szText3{},
      m_szShortText{},
      m_szText5{},
      m_pHeadLOD(nullptr),
      m_nSounds(0),
      m_ppszSounds(nullptr),
      m_dwActorWord(0),
      m_nActorInt(0),
      m_bActorByte(0),
      m_fActorFloat(0.0f),
      m_dwActorWords{} {}

kivActorClass::~kivActorClass() {}

KIV_DELETING_DESTRUCTOR_DEFINE(kivActorClass)

void kivActorClass::AddRef() { kivObjClass::AddRef(); }

void kivActorClass::Release() { kivObjClass::Release(); }

HRESULT kivActorClass::Create() { return kivObjClass::Create(); }

void kivActorClass::PlaySound(int index, MXVECTOR3* position) {
  if (position == nullptr || index < 0 || index >= m_nSounds || m_ppszSounds == nullptr) return;
  // Escaped: the name is the plug-in's, and may hold a line break or a terminal's control.
  const char* name = m_ppszSounds[index] != nullptr ? m_ppszSounds[index] : "";
  kivConsole_Print("\nPlaySound: '%s'", kivSettings_Escaped(name, std::strlen(name)).c_str());
}

void kivActorClass::LoadEffects() {}

float kivActorClass::GetPivotHeight() { return 0.0f; }

// The members below build file names; without the memory for one they fail as their
// interface says (0 levels, E_FAIL) rather than throw into the plug-in.
// A name or folder that yields no level is said on the urgent console, so that a host's
// "found none of its models" has its reason above it.
int kivActorClass::CountLods(const char* name, int max) try {
  if (!SafeName(name)) {
    kivConsole_UrgentPrint("\nkivActorClass::CountLods(): '%s' is not a model name", name != nullptr ? name : "(null)");
    return 0;
  }
  int count = 0;
  std::string why;
  while (count < max && !LevelFile(name, count, &why).empty()) ++count;
  if (!why.empty())
    kivConsole_UrgentPrint("\nkivActorClass::CountLods(): level %d of '%s': %s", count, name, why.c_str());
  return count;
} catch (const std::bad_alloc&) {
  kivMemLeak_AllocFailed(0, __FILE__, __LINE__);
  kivConsole_UrgentPrint("\nkivActorClass::CountLods(): no memory to look for '%s'", name);
  return 0;
}

HRESULT kivActorClass::LoadLods(const char* name, void** handles, int count) try {
  if (count <= 0) return S_OK;
  if (handles == nullptr) return E_FAIL;
  if (!SafeName(name)) {
    kivConsole_UrgentPrint("\nkivActorClass::LoadLods(): '%s' is not a model name", name != nullptr ? name : "(null)");
    return E_FAIL;
  }
  for (int level = 0; level < count; ++level) {
    std::string why;
    std::string file = LevelFile(name, level, &why);
    if (file.empty()) {
      if (why.empty()) why = "no file " + LevelStem(ModelDir(), name, level) + ".gltf or .glb";
      kivConsole_UrgentPrint("\nkivActorClass::LoadLods(): level %d of '%s': %s", level, name, why.c_str());
      handles[level] = nullptr;
      return E_FAIL;
    }
    // The model library reports why a file is refused; this names the level it was for.
    if (kivQModel_LoadModel(file.c_str(), &handles[level]) < 0) {
      kivConsole_UrgentPrint("\nkivActorClass::LoadLods(): level %d of '%s' (%s) not loaded", level, name,
                             file.c_str());
      return E_FAIL;
    }
  }
  return S_OK;
} catch (const std::bad_alloc&) {
  kivMemLeak_AllocFailed(0, __FILE__, __LINE__);
  kivConsole_UrgentPrint("\nkivActorClass::LoadLods(): no memory to load '%s'", name);
  return E_FAIL;
}

HRESULT kivActorClass::SaveLods(const char* name, void** handles, int count) try {
  if (count <= 0) return S_OK;
  if (handles == nullptr) return E_FAIL;
  if (!SafeName(name)) {
    kivConsole_UrgentPrint("\nkivActorClass::SaveLods(): '%s' is not a model name", name != nullptr ? name : "(null)");
    return E_FAIL;
  }
  const std::string& folder = SaveDir();
  if (folder.empty()) {
    kivConsole_UrgentPrint("\nkivActorClass::SaveLods(): no save folder is set");
    return E_FAIL;
  }
  std::error_code created, saveError, modelError;
  std::filesystem::create_directories(kivFile_Path(folder), created);
  const auto saveCanonical = std::filesystem::weakly_canonical(kivFile_Path(folder), saveError);
  const auto modelCanonical = std::filesystem::weakly_canonical(kivFile_Path(ModelDir()), modelError);
  if (saveError || modelError || saveCanonical == modelCanonical) {
    kivConsole_UrgentPrint("\nkivActorClass::SaveLods(): save folder '%s' is the model folder or unusable; "
                           "the source models are not overwritten",
                           folder.c_str());
    return E_FAIL;
  }
  HRESULT result = S_OK;
  for (int level = 0; level < count; ++level) {
    if (handles[level] == nullptr) continue;
    const std::string file = LevelStem(folder, name, level) + ".gltf";
    if (kivQModel_SaveModel(handles[level], file.c_str()) < 0) result = E_FAIL;
  }
  return result;
} catch (const std::bad_alloc&) {
  kivMemLeak_AllocFailed(0, __FILE__, __LINE__);
  kivConsole_UrgentPrint("\nkivActorClass::SaveLods(): no memory to save '%s'", name);
  return E_FAIL;
}

#if defined(_WIN32)
// --- The constructors as the platform compiler's ABI has them -----------------------------
// Its constructors give the object back (in EAX, on x64 in RAX), and its code may take the
// object from there; GCC's give nothing. actActor.dll exports these under the constructors'
// decorated names (actActorPlatformNames.txt); on 32-bit x86 they are __thiscall, as members are.
#if defined(__i386__)
#define ACTACTOR_THISCALL __attribute__((thiscall))
#else
#define ACTACTOR_THISCALL
#endif
extern "C" kivActorClass* ACTACTOR_THISCALL actActor_ConstructActorClass(kivActorClass* self) {
  return ::new (self) kivActorClass();
}
extern "C" kivActor* ACTACTOR_THISCALL actActor_ConstructActor(kivActor* self, kivObjClass* cls) {
  return ::new (self) kivActor(cls);
}
#endif

// --- kivActor -----------------------------------------------------------------------------

kivActor::kivActor(kivObjClass* cls)
    : kivObj(cls),
      m_nTimer(0),
      m_vPosition{0.0f, 0.0f, 0.0f},
      m_pJoints(static_cast<MXVECTOR3*>(kivMem_Alloc(kivActor_NumJoints * sizeof(MXVECTOR3), __FILE__, __LINE__))),
      m_mLocal{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
      m_nSkin(0),
      m_fScale(1.0f),
      m_bMatrixDirty(1),
      m_dwColor(0xFFFFFFFFu) {
  if (m_pJoints == nullptr) m_pJoints = g_noJoints;
}

kivActor::~kivActor() {
  if (m_pJoints != nullptr && m_pJoints != g_noJoints) kivMem_Free(m_pJoints);
  m_pJoints = nullptr;
}

KIV_DELETING_DESTRUCTOR_DEFINE(kivActor)

DWORD kivActor::GetDataSize() { return kivActor_DataSize; }

void kivActor::SaveData(unsigned char** cursor) {
  if (cursor == nullptr || *cursor == nullptr) return;
  unsigned char* p = *cursor;
  PutVec(p, m_vPosition);
  for (int i = 0; i < kivActor_NumJoints; ++i) PutVec(p, m_pJoints[i]);
  PutU32(p, static_cast<uint32_t>(m_nSkin));
  PutF32(p, m_fScale);
  PutU32(p, m_dwColor);
  PutU32(p, static_cast<uint32_t>(m_nTimer));
  *cursor = p;
}

void kivActor::LoadData(unsigned char** cursor) {
  if (cursor == nullptr || *cursor == nullptr) return;
  const unsigned char* p = *cursor;
  m_vPosition = GetVec(p);
  for (int i = 0; i < kivActor_NumJoints; ++i) {
    const MXVECTOR3 angles = GetVec(p);
    if (m_pJoints != g_noJoints) m_pJoints[i] = angles;
  }
  m_nSkin = static_cast<int32_t>(GetU32(p));
  m_fScale = GetF32(p);
  m_dwColor = GetU32(p);
  m_nTimer = static_cast<int32_t>(GetU32(p));
  m_bMatrixDirty = 1;
  *cursor += kivActor_DataSize;
}

void kivActor::SetSize(float size) {
  if (std::isfinite(size) && size > 0.0f) m_fScale = size;
}

float kivActor::GetSize() { return m_fScale; }

int kivActor::PlayFootstepSound(int, int) { return 0; }

int kivActor::GetNumJoints() { return m_pJoints == g_noJoints ? 0 : kivActor_NumJoints; }

void kivActor::SetPosition(const MXVECTOR3* position) {
  if (position == nullptr) return;
  m_vPosition = *position;
  m_bMatrixDirty = 1;
}

void kivActor::GetPosition(MXVECTOR3* position) {
  if (position != nullptr) *position = m_vPosition;
}

void kivActor::GetJoint(int index, MXVECTOR3* angles) {
  if (angles != nullptr && index >= 0 && index < GetNumJoints()) *angles = m_pJoints[index];
}

void kivActor::SetJoint(int index, const MXVECTOR3* angles) {
  if (angles == nullptr || index < 0 || index >= GetNumJoints()) return;
  m_pJoints[index] = *angles;
  m_bMatrixDirty = 1;
}

int kivActor::CreateGibs() { return 0; }

void kivActor::PlaySound(int index, int) { ActorClass()->PlaySound(index, &m_vPosition); }

// --- kivEventCnt --------------------------------------------------------------------------

// Through the platform's output layer: a FIFO without a reader fails instead of blocking,
// and a failed save leaves the previous file whole where its folder allows.
int kivEventCnt::Save(const char* fileName) {
  if (fileName == nullptr) return 0;
  // The check takes the name as a string, which needs memory: none fails the save.
  try {
    if (!kivFile_CheckKind(fileName, kivFileKinds::RegularOrCharDevice, nullptr)) return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  kivFileOut* out = kivFileOut_Open(fileName);
  if (out == nullptr) return 0;
  bool ok = true;
  for (int32_t i = 0; ok && i < m_nEvents; ++i)
    ok = kivFileOut_Printf(out, "%.9g %s\n", static_cast<double>(m_pEvents[i].time), m_pEvents[i].name) != 0;
  if (!ok) {
    kivFileOut_Abort(out);
    return 0;
  }
  return kivFileOut_Close(out);
}

namespace {

enum class EventLine { Event, Blank, Refused };

// The longest line of an events file: a time and a name of at most 27 bytes leave room for
// any blanks and spelling of the time a person writes. A longer line is refused unread past it.
constexpr size_t kMaxEventLine = 4096;
// The most of a quoted text a message shows: a long line must not flood the console.
constexpr size_t kShownBytes = 64;

// `length` bytes at `text` quoted for a message, escaped; past kShownBytes cut, with their
// number.
std::string Quoted(const char* text, size_t length) {
  if (length <= kShownBytes) return "'" + kivSettings_Escaped(text, length) + "'";
  return "'" + kivSettings_Escaped(text, kShownBytes) + "...' (" + std::to_string(length) + " bytes)";
}

// The event of an events file's line of `length` bytes, "<time> <name>" between blanks: its
// time and its name, into `name`. Blank when the line holds nothing but blanks; Refused, with
// `why`, when it holds no such event or one that no event keeps whole.
EventLine ReadEventLine(const char* line, size_t length, float* time, char (&name)[sizeof(kivEvent::name)],
                        std::string* why) {
  const auto blank = [](char c) { return c != '\0' && std::strchr(" \t\n\v\f\r", c) != nullptr; };
  // The line as the message shows it: without its line end, escaped.
  const std::string shown = Quoted(line, length - (length > 0 && line[length - 1] == '\n'));
  if (std::memchr(line, '\0', length) != nullptr) {
    *why = shown + " holds a NUL byte";
    return EventLine::Refused;
  }
  const char* p = line;
  while (blank(*p)) ++p;
  if (*p == '\0') return EventLine::Blank;
  char* end = nullptr;
  *time = std::strtof(p, &end);
  const char* first = end;
  while (blank(*first)) ++first;
  const char* last = first;
  while (*last != '\0' && !blank(*last)) ++last;
  const char* rest = last;
  while (blank(*rest)) ++rest;
  if (end == p || !blank(*end) || last == first || *rest != '\0') {
    *why = shown + " is not a time and one event name";
    return EventLine::Refused;
  }
  // A time past the float range reads as an infinity.
  if (!std::isfinite(*time)) {
    *why = "the time of " + shown + " is not a finite number";
    return EventLine::Refused;
  }
  const size_t nameLength = static_cast<size_t>(last - first);
  if (nameLength >= sizeof name) {
    *why = "the event name " + Quoted(first, nameLength) + " is longer than the " +
           std::to_string(sizeof name - 1) + " bytes an event keeps";
    return EventLine::Refused;
  }
  std::memcpy(name, first, nameLength);
  name[nameLength] = '\0';
  return EventLine::Event;
}

// The next line of `f`, without its line break (LF or CR LF), into *line; false at the end
// of the file. A line longer than kMaxEventLine bytes is read only two bytes past them: one
// may be the CR of its break, which is no part of the line.
bool ReadLine(FILE* f, std::string* line) {
  line->clear();
  for (int c; (c = std::getc(f)) != EOF;) {
    if (c == '\n') {
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return true;
    }
    line->push_back(static_cast<char>(c));
    if (line->size() > kMaxEventLine + 1) return true;
  }
  return !line->empty();
}

}  // namespace

int kivEventCnt::Load(const char* fileName) {
  if (fileName == nullptr) return 0;
  // Regular files only, opened without waiting on a FIFO; no memory for a message fails the
  // load all the same.
  try {
    const std::string file = kivSettings_Visible(fileName);
    std::string why;
    const int fd = kivFile_OpenChecked(fileName, O_RDONLY, 0, kivFileKinds::Regular, &why);
    if (fd < 0) {
      kivConsole_UrgentPrint("\nkivEventCnt::Load(): %s", kivSettings_Visible(why).c_str());
      return 0;
    }
    FILE* f = fdopen(fd, "r");
    if (f == nullptr) {
      ::close(fd);
      kivConsole_UrgentPrint("\nkivEventCnt::Load(): cannot read '%s': %s", file.c_str(), std::strerror(errno));
      return 0;
    }
    // The file, closed however the load ends.
    struct Reading {
      FILE* file;
      ~Reading() { std::fclose(file); }
    } reading{f};
    kivEventCnt loaded;
    // Line by line: a line that is not one event, or names one that no event could keep
    // whole, is refused, naming it, rather than read in part or as two events.
    long number = 0;
    for (std::string line; ReadLine(f, &line);) {
      ++number;
      float time = 0.0f;
      char name[sizeof(kivEvent::name)];
      why.clear();
      const EventLine read = line.size() > kMaxEventLine
                                 ? EventLine::Refused
                                 : ReadEventLine(line.c_str(), line.size(), &time, name, &why);
      if (line.size() > kMaxEventLine)
        why = "'" + kivSettings_Escaped(line.data(), kShownBytes) + "...' is longer than the " +
              std::to_string(kMaxEventLine) + " bytes a line may hold";
      if (read == EventLine::Blank) continue;
      if (read == EventLine::Event && loaded.m_nEvents >= kivEventCnt_MaxEvents)
        why = "more than the " + std::to_string(kivEventCnt_MaxEvents) + " events a file may hold";
      if (read == EventLine::Event && why.empty()) {
        const int32_t before = loaded.m_nEvents;
        loaded.SetEvents(time, name);
        if (loaded.m_nEvents != before) continue;
        why = "no memory for its event";
      }
      kivConsole_UrgentPrint("\nkivEventCnt::Load(): line %ld of '%s': %s; nothing loaded", number, file.c_str(),
                             why.c_str());
      return 0;
    }
    if (std::ferror(f)) {
      kivConsole_UrgentPrint("\nkivEventCnt::Load(): cannot read '%s': %s", file.c_str(), std::strerror(errno));
      return 0;
    }
    kivEvent* old = m_pEvents;
    m_pEvents = loaded.m_pEvents;
    m_nEvents = loaded.m_nEvents;
    loaded.m_pEvents = old;  // the temporary gives the old block back
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

void kivEventCnt::SetEvents(float time, const char* name) {
  if (name == nullptr || name[0] == '\0' || m_nEvents >= kivEventCnt_MaxEvents) return;
  // Save writes the time as a number and Load takes finite numbers only.
  if (!std::isfinite(time)) {
    kivConsole_UrgentPrint("\nkivEventCnt::SetEvents(): the event '%s' has a time that is not a finite number; not "
                           "added",
                           name);
    return;
  }
  // Save writes "<time> <name>" lines and Load reads words: every name taken must be one.
  for (const char* p = name; *p != '\0'; ++p) {
    if (std::strchr(" \t\n\v\f\r", *p) != nullptr) {
      kivConsole_UrgentPrint("\nkivEventCnt::SetEvents(): the event name '%s' holds white space, which its "
                             "events file could not keep; not added",
                             name);
      return;
    }
  }
  if (std::strlen(name) >= sizeof(kivEvent::name)) {
    kivConsole_UrgentPrint("\nkivEventCnt::SetEvents(): the event name '%s' is longer than the %d bytes an event "
                           "keeps; not added",
                           name, static_cast<int>(sizeof(kivEvent::name) - 1));
    return;
  }
  const size_t count = static_cast<size_t>(m_nEvents) + 1;
  auto* grown = static_cast<kivEvent*>(kivMem_Alloc(count * sizeof(kivEvent), __FILE__, __LINE__));
  if (grown == nullptr) return;
  if (m_pEvents != nullptr) {
    std::memcpy(grown, m_pEvents, static_cast<size_t>(m_nEvents) * sizeof(kivEvent));
    kivMem_Free(m_pEvents);
  }
  m_pEvents = grown;
  grown[m_nEvents].time = time;
  kivText_Copy(grown[m_nEvents].name, sizeof grown[m_nEvents].name, name);
  m_nEvents = static_cast<int32_t>(count);
}
