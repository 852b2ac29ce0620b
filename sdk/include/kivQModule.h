// Modules and their parameters.
//
// A module is a named, numbered engine object that owns a list of typed parameters,
// lists them on the console and writes them to its settings file. Every class object
// of the engine is a module. The engine calls modules through their virtual tables, so
// the order of the virtual operations below is part of the interface and must not
// change; derived classes append their own operations after these. The members are
// defined here so that every plug-in carries them.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "kivConsole.h"
#include "kivFile.h"
#include "kivFileOut.h"
#include "kivMem.h"
#include "kivText.h"
#include "kivTypes.h"

// Size of the buffers that value texts are written into, the terminating NUL included.
constexpr int KIV_VALUE_TEXT_SIZE = 256;

// Writes a PARAM_CUSTOM value as text. It receives a KIV_VALUE_TEXT_SIZE-byte buffer,
// the parameter's value pointer and the mode (always 2), and must stay within the
// buffer; whatever it leaves is cut at 255 characters.
typedef void (*kivParamFormatter)(char* buffer, void* value, int mode);

// Copies at most size - 1 characters of `text` (null counts as empty) and ends the copy
// with a NUL, so a field never overflows.
inline void kivText_Copy(char* field, size_t size, const char* text) {
  size_t length = 0;
  if (text != nullptr) {
    while (length + 1 < size && text[length] != '\0') ++length;
    std::memcpy(field, text, length);
  }
  field[length] = '\0';
}

// The escape of the character that begins `text` (`length` bytes left, at least 1): a
// well-formed UTF-8 character of its own (kivSettings_PlainLength) stands for itself, whole;
// any other byte is escaped alone (kivSettings_EscapeByte). So a text of printable UTF-8
// without backslashes is unchanged. Writes at most 4 characters to `out`, returns how many,
// and sets `*taken` to the bytes of `text` it stands for.
inline size_t kivSettings_EscapeNext(const char* text, size_t length, bool isName, char* out, size_t* taken) {
  return kivSettings_ShowNext(text, length, 2, isName, out, taken);
}

// `text` escaped (kivSettings_EscapeNext) into `out`, a buffer of `size` bytes, cut after the
// last whole escape that fits and ended with a NUL. For printing a text a plug-in gave: it
// cannot forge lines of its own.
inline void kivSettings_EscapeInto(char* out, size_t size, const char* text, bool isName) {
  size_t used = 0, taken = 0;
  char escape[4];
  const char* p = text != nullptr ? text : "";
  for (size_t left = std::strlen(p); left > 0; p += taken, left -= taken) {
    const size_t n = kivSettings_EscapeNext(p, left, isName, escape, &taken);
    if (used + n + 1 > size) break;
    std::memcpy(out + used, escape, n);
    used += n;
  }
  if (size > 0) out[used] = '\0';
}

// The `length` bytes at `text` escaped (kivSettings_EscapeNext), a NUL byte as \x00: a text
// shown this way cannot forge a line, nor send a terminal a control sequence.
inline std::string kivSettings_Escaped(const char* text, size_t length, bool isName = false) {
  std::string shown;
  char escape[4];
  for (size_t i = 0, taken = 0; i < length; i += taken)
    shown.append(escape, kivSettings_EscapeNext(text + i, length - i, isName, escape, &taken));
  return shown;
}

// `text` with the bytes that would act on a terminal or end the line (control characters, C1
// controls, bytes of no UTF-8 character) escaped as kivSettings_Escaped escapes them, and
// every other byte, a backslash too, as it is: for a message that holds the words of others
// (a file's name, a plug-in's text), which then cannot forge a line.
inline std::string kivSettings_Visible(const std::string& text) {
  std::string shown;
  char piece[4];
  for (size_t i = 0, taken = 0; i < text.size(); i += taken)
    shown.append(piece, kivSettings_VisibleNext(text.data() + i, text.size() - i, piece, &taken));
  return shown;
}

// Writes a text into a settings file escaped (kivSettings_EscapeNext), so that it stays on
// its line and reads back unambiguously. A reader undoes the escapes from left to right.
// 1 when every byte was written, 0 on failure.
inline int kivSettings_WriteText(kivFileOut* out, const char* text, bool isName) {
  char escaped[256];
  size_t used = 0, taken = 0;
  for (size_t left = std::strlen(text); left > 0; text += taken, left -= taken) {
    if (used + 4 > sizeof escaped) {
      if (!kivFileOut_Write(out, escaped, used)) return 0;
      used = 0;
    }
    used += kivSettings_EscapeNext(text, left, isName, escaped + used, &taken);
  }
  return kivFileOut_Write(out, escaped, used);
}

// The backup name of `fileName` at `time`: the whole name followed by
// ".<Y>y<MM>m<DD>d_<hh>_<mm>_<ss>", and for the `number`th backup of that second (2 on) by
// "_<number>", written into `backup`. 0 when it would not fit `size` bytes (nothing is then
// cut), else 1.
inline int kivSettings_BackupName(const char* fileName, const kivLocalTime& time, char* backup, size_t size,
                                  int number = 1) {
  const int length =
      number > 1 ? std::snprintf(backup, size, "%s.%dy%02dm%02dd_%02d_%02d_%02d_%d", fileName, time.year, time.month,
                                 time.day, time.hour, time.minute, time.second, number)
                 : std::snprintf(backup, size, "%s.%dy%02dm%02dd_%02d_%02d_%02d", fileName, time.year, time.month,
                                 time.day, time.hour, time.minute, time.second);
  return length >= 0 && static_cast<size_t>(length) < size ? 1 : 0;
}

// One named, typed parameter. The value lives elsewhere: the parameter only points to
// it. A module deletes the parameters it owns through their virtual tables (kivDelete).
//
// Virtual table: the destructor alone (kivMem.h: one slot, the deleting destructor, on
// Windows; two on Linux).
class kivParam {
 public:
  KIV_TRACKED_OPERATORS

  // A name longer than 63 characters is cut. `value` must stay valid for the life of
  // the parameter; `formatter` is needed only for PARAM_CUSTOM.
  kivParam(const char* paramName, PARAM_TYPE paramType, void* paramValue,
           kivParamFormatter paramFormatter = nullptr)
      : type(paramType), value(paramValue), formatter(paramFormatter) {
    kivText_Copy(name, sizeof name, paramName);
  }
  KIV_VIRTUAL_DESTRUCTOR ~kivParam() {}
  KIV_DELETING_DESTRUCTOR(kivParam)

  // Writes the text form of the current value into a KIV_VALUE_TEXT_SIZE-byte buffer;
  // codes without a text form give the empty text. A longer text is cut at 255
  // characters.
  void GetValueText(char* buffer) const {
    const size_t size = KIV_VALUE_TEXT_SIZE;
    buffer[0] = '\0';
    if (type == PARAM_CUSTOM) {
      if (formatter != nullptr) {
        formatter(buffer, value, 2);
        buffer[size - 1] = '\0';
      }
      return;
    }
    const kivParamTypeInfo info = kivParamType_Info(type);
    switch (info.element) {
      case KIV_ELEMENT_TEXT:
        kivText_Copy(buffer, size, static_cast<const char*>(value));
        break;
      case KIV_ELEMENT_INT:
        WriteList(buffer, size, info.count, false);
        break;
      case KIV_ELEMENT_FLOAT:
        if (info.count == 1)
          std::snprintf(buffer, size, "%.5f", static_cast<double>(*static_cast<const float*>(value)));
        else
          WriteList(buffer, size, info.count, true);
        break;
      case KIV_ELEMENT_BYTE: {
        const uint32_t v = *static_cast<const uint32_t*>(value);
        std::snprintf(buffer, size, "%d %d %d %d", static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF),
                      static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF));
        break;
      }
      default:
        break;
    }
  }

  char name[64];                // at most 63 characters; modules sort and find by it
  PARAM_TYPE type;              // what the value is
  void* value;                  // where the value lives; not owned
  kivParamFormatter formatter;  // writes a PARAM_CUSTOM value; null for the other types

 private:
  // n elements, two decimals for floats, separated by single blanks.
  void WriteList(char* buffer, size_t size, int n, bool floats) const {
    size_t used = 0;
    for (int i = 0; i < n && used < size; ++i) {
      int written = floats ? std::snprintf(buffer + used, size - used, "%.2f ",
                                           static_cast<double>(static_cast<const float*>(value)[i]))
                           : std::snprintf(buffer + used, size - used, "%d ", static_cast<const int32_t*>(value)[i]);
      if (written < 0) break;
      used += static_cast<size_t>(written);
    }
    if (used > 0 && used <= size) buffer[used - 1] = '\0';  // drop the trailing blank
  }
};
KIV_ASSERT_NO_TAIL_PADDING(kivParam);

// A module: three texts, an ID, a chain link, a reference count and the parameters it
// owns.
//
// Virtual table, slot by slot (the destructor: kivMem.h; slot 0 on Windows, slots 0 and 1
// on Linux):
//   ~kivModuleClass, AddParam, SortParams, SetModule, GetModule, AddRef, Release,
//   GetRefCount, GetParam(name), GetParam(index), PrintParams, Create, Setup, GetName,
//   GetNext, SetNext, PrintComments, Save, Backup, backup_file.
class kivModuleClass {
 public:
  KIV_TRACKED_OPERATORS

  // ID 1, empty texts, no parameters, sorting on, reference count 0.
  kivModuleClass()
      : ID(1), name{}, moduleText{}, file{}, next(nullptr), params(nullptr), paramCount(0), flags(1), refCount(0) {}
  // Copies share the parameter array with their source; only one of them may be
  // destroyed.
  // @{
  kivModuleClass(const kivModuleClass&) = default;
  kivModuleClass& operator=(const kivModuleClass&) = default;
  // @}

  // Deletes every parameter, in array order, then gives the array back.
  KIV_VIRTUAL_DESTRUCTOR ~kivModuleClass() {
    for (int32_t i = 0; i < paramCount; ++i) kivDelete(params[i]);
    if (params != nullptr) {
      kivMem_Free(params);
      params = nullptr;
    }
  }
  KIV_DELETING_DESTRUCTOR(kivModuleClass)

  // Appends a parameter created with KIV_NEW. The module owns it from this call on,
  // whatever happens: when the array cannot grow, the failure is reported on the urgent
  // console, the parameter is deleted and the list stays as it was. A null parameter
  // (a creation that failed) is reported and nothing is added.
  virtual void AddParam(kivParam* param) {
    if (param == nullptr) {
      kivConsole_UrgentPrint("\nkivModuleClass::AddParam() FAILED: no parameter");
      return;
    }
    if (paramCount % 10 == 0) {
      const size_t bytes = static_cast<size_t>(paramCount + 10) * sizeof(kivParam*);
      kivParam** grown = static_cast<kivParam**>(kivMem_Alloc(bytes, __FILE__, __LINE__));
      if (grown == nullptr) {
        kivConsole_UrgentPrint("\nkivModuleClass::AddParam() FAILED: no room for parameter '%s'", param->name);
        kivDelete(param);
        return;
      }
      if (params != nullptr) {
        std::memcpy(grown, params, static_cast<size_t>(paramCount) * sizeof(kivParam*));
        kivMem_Free(params);
        params = nullptr;
      }
      params = grown;
    }
    params[paramCount++] = param;
  }

  // Ascending by name, case-insensitively; not stable.
  virtual void SortParams() {
    if (paramCount <= 0) return;
    std::sort(params, params + paramCount,
              [](const kivParam* a, const kivParam* b) { return kivName_Compare(a->name, b->name) < 0; });
  }

  // A text longer than 63 characters is cut.
  virtual void SetModule(const char* text) { kivText_Copy(moduleText, sizeof moduleText, text); }
  // The module text.
  virtual const char* GetModule() { return moduleText; }
  // The reference count: one up, one down (without bound), and its value.
  // @{
  virtual void AddRef() { ++refCount; }
  virtual void Release() { --refCount; }
  virtual int GetRefCount() { return refCount; }
  // @}

  // The first parameter of that name (case-insensitive), or null.
  virtual kivParam* GetParam(const char* paramName) {
    if (paramName == nullptr) return nullptr;
    for (int32_t i = 0; i < paramCount; ++i) {
      if (kivName_Compare(params[i]->name, paramName) == 0) return params[i];
    }
    return nullptr;
  }
  // The parameter at 0 <= index < paramCount (sorted order after Create), or null.
  virtual kivParam* GetParam(int index) { return (index >= 0 && index < paramCount) ? params[index] : nullptr; }

  // "\n%2d: %s = %s" per parameter, numbered from 1, in array order.
  // Names and values are printed escaped as the settings file holds them, so that no
  // text can forge a line of its own.
  virtual void PrintParams() {
    char text[KIV_VALUE_TEXT_SIZE];
    char name[4 * sizeof params[0]->name], value[4 * KIV_VALUE_TEXT_SIZE];
    for (int32_t i = 0; i < paramCount; ++i) {
      params[i]->GetValueText(text);
      kivSettings_EscapeInto(name, sizeof name, params[i]->name, true);
      kivSettings_EscapeInto(value, sizeof value, text, false);
      kivConsole_Print("\n%2d: %s = %s", i + 1, name, value);
    }
  }

  // Sorts the parameters when bit 0 of the flags is set; always succeeds.
  virtual HRESULT Create() {
    if (flags & 1) SortParams();
    return S_OK;
  }

  // The name and the module text are cut at 63 characters. A settings file name longer
  // than 255 characters is refused with a message on the urgent console, and the module
  // keeps the settings file it had: a cut name would write another file than the one
  // named. A next module makes the ID its ID + 1.
  virtual void Setup(const char* moduleName, const char* fileName, const char* module, kivModuleClass* nextModule) {
    kivText_Copy(name, sizeof name, moduleName);
    if (fileName != nullptr && std::strlen(fileName) >= sizeof file) {
      kivConsole_UrgentPrint("\nkivModuleClass::Setup() FAILED: the settings file name '%s' is longer than %d "
                             "characters; the settings file stays '%s'",
                             fileName, static_cast<int>(sizeof file) - 1, file);
    } else {
      kivText_Copy(file, sizeof file, fileName);
    }
    kivText_Copy(moduleText, sizeof moduleText, module);
    next = nextModule;
    if (next != nullptr) ID = next->ID + 1;
  }

  // The name.
  virtual const char* GetName() { return name; }
  // The next module of the chain, which the module does not own, and its setter.
  // @{
  virtual kivModuleClass* GetNext() { return next; }
  virtual void SetNext(kivModuleClass* nextModule) { next = nextModule; }
  // @}
  // A hook for derived classes; Save does not call it.
  virtual void PrintComments([[maybe_unused]] FILE* stream) {}

  // Writes the settings file (`fileName`, or the module's own file when null). 1 when
  // the whole file was written; 0 when it cannot be opened or any write, the flush or
  // the close fails, each reported on the urgent console with the file and the reason.
  // A failure leaves the previous file as it was; where the file's folder allows no
  // temporary file beside it, the save fails, naming the folder (kivFileOut.h). The
  // module text, the names and the value texts are written escaped
  // (kivSettings_WriteText), so no text can add a line of its own.
  virtual int Save(const char* fileName) {
    const char* target = fileName != nullptr ? fileName : file;
    if (target[0] == '\0') {
      kivConsole_UrgentPrint("\nkivModuleClass::Save() FAILED: module '%s' has no settings file name", name);
      return 0;
    }
    kivFileOut* out = kivFileOut_Open(target);
    if (out == nullptr) {
      kivConsole_UrgentPrint("\nkivModuleClass::Save() FAILED: cannot open '%s': %s", target,
                             kivFileOut_OpenReason(errno));
      return 0;
    }
    int ok = kivFileOut_Printf(out, "// *** Module autosave ***") && kivFileOut_Printf(out, "\nmodule = ") &&
             kivSettings_WriteText(out, moduleText, false);
    char text[KIV_VALUE_TEXT_SIZE];
    for (int32_t i = 0; ok && i < paramCount; ++i) {
      params[i]->GetValueText(text);
      ok = text[0] != '\0' ? kivFileOut_Printf(out, "\n") && kivSettings_WriteText(out, params[i]->name, true) &&
                                 kivFileOut_Printf(out, " = ") && kivSettings_WriteText(out, text, false)
                           : kivFileOut_Printf(out, "\n//") && kivSettings_WriteText(out, params[i]->name, true) &&
                                 kivFileOut_Printf(out, " = ");
    }
    if (ok) ok = kivFileOut_Close(out);
    else kivFileOut_Abort(out);
    if (!ok) kivConsole_UrgentPrint("\nkivModuleClass::Save() FAILED: cannot write '%s': %s", target, kivFile_Reason(errno));
    return ok;
  }

  // Backs up the module's own settings file.
  virtual int Backup() { return backup_file(file); }

  // Copies the file to "<name>.<Y>y<MM>m<DD>d_<hh>_<mm>_<ss>" (local time); when anything has
  // that name (a backup of the same second, this process's or another's), to the first of
  // "..._2", "..._3", ... that nothing has, so no backup replaces another. The copy takes its
  // name only once it is complete, and only where the name is still free (kivFile_CopyNew):
  // of two processes backing up at once, each gets a name of its own; never an empty or
  // partial backup, and a link planted at a name is left alone, never written through. 0 when
  // there is no such file; 0, reported on the urgent console, when the copy fails or the
  // backup name would not fit 255 characters (a cut name could hit another file).
  virtual int backup_file(const char* fileName) {
    if (fileName == nullptr || !kivFile_Exists(fileName)) return 0;
    kivLocalTime now;
    kivFile_LocalTime(&now);
    char backup[256];
    for (int number = 1;; ++number) {
      if (number == INT32_MAX || !kivSettings_BackupName(fileName, now, backup, sizeof backup, number)) {
        kivConsole_UrgentPrint("\nkivModuleClass::backup_file() FAILED: the backup name of '%s' would be longer than "
                               "255 characters",
                               fileName);
        return 0;
      }
      // A name seen taken is passed over without a copy; one taken meanwhile fails the copy.
      if (kivFile_Exists(backup)) continue;
      if (kivFile_CopyNew(fileName, backup)) return 1;
      if (errno == EEXIST) continue;
      kivConsole_UrgentPrint("\nkivModuleClass::backup_file() FAILED: cannot copy '%s' to '%s': %s", fileName, backup,
                             kivFile_Reason(errno));
      return 0;
    }
  }

  DWORD ID;                // 1, or the next module's ID + 1 (Setup); object classes report it
  char name[64];           // at most 63 characters
  char moduleText[64];     // at most 63 characters; the settings file's second line
  char file[256];          // the settings file, at most 255 characters
  kivModuleClass* next;    // the next module of a chain; not owned
  kivParam** params;       // the owned parameters, room for paramCount rounded up to ten
  int32_t paramCount;      // entries in params
  uint8_t flags;           // bit 0: Create sorts the parameters
  int32_t refCount;        // AddRef and Release
  KIV_TAIL_PADDING_WIN64(tailPadding)  // kivMem.h
};
KIV_ASSERT_NO_TAIL_PADDING(kivModuleClass);
