#include "rxKernel.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kivForever.h"
#include "kivQModule.h"
#include "kivText.h"

namespace {

// The longest value text a variable holds, a number's included.
constexpr size_t kTextLimit = sizeof(kivConsoleValue::text) - 1;

struct Variable {
  kivVariable record;  // what callers see; its address is handed out and never moves
  std::string name;
  std::string text;
  int (*callback)(char*, char*);
  bool changing = false;  // its callback is running: a set of it from there would recurse
};

struct Kernel {
  std::recursive_mutex lock;
  std::atomic<unsigned long long> urgentCount{0};
  std::vector<std::unique_ptr<Variable>> variables;  // empty takes no memory, as a deque would
  kivConsoleSink sink = nullptr;
  void* sinkContext = nullptr;
};

// Never destroyed: libraries unloaded after this one may still print at exit. Its making
// takes no memory, so the first call never needs any it could fail to get.
Kernel& TheKernel() { return kivForever<Kernel, struct KernelTag>(); }

void Emit(int urgent, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[1024];
  const int length = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (length < 0) return;
  std::vector<char> large;
  const char* text = small;
  if (static_cast<size_t>(length) >= sizeof small) {
    large.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(large.data(), large.size(), format, args);
    text = large.data();
  }
  Kernel& kernel = TheKernel();
  kivConsoleSink sink;
  void* context;
  {
    std::lock_guard<std::recursive_mutex> guard(kernel.lock);
    sink = kernel.sink;
    context = kernel.sinkContext;
  }
  if (sink != nullptr) {
    sink(context, urgent, text);
    return;
  }
  std::FILE* stream = urgent ? stderr : stdout;
  std::fwrite(text, 1, static_cast<size_t>(length), stream);
  std::fflush(stream);
}

Variable* Find(const char* name) {
  if (name == nullptr) return nullptr;
  for (auto& variable : TheKernel().variables) {
    if (kivName_Compare(variable->name.c_str(), name) == 0) return variable.get();
  }
  return nullptr;
}

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A text a plug-in or a console line gave, for a message: escaped, so it can neither forge a
// line nor drive a terminal.
std::string Shown(const char* text) { return text != nullptr ? kivSettings_Escaped(text, std::strlen(text)) : ""; }

const char* SkipBlanks(const char* p) {
  while (*p != '\0' && IsBlank(*p)) ++p;
  return p;
}

// One element at *p; the element must end at a blank or at the end of the text.
bool ParseFloat(const char*& p, float& out) {
  if (*p == '\0') return false;
  char* end = nullptr;
  // Read as a float, so a text that rounds to the largest float (its own printed form) is
  // taken and one that rounds to infinity is not.
  const float value = std::strtof(p, &end);
  if (end == p || !std::isfinite(value)) return false;
  if (*end == 'f' || *end == 'F') ++end;
  if (*end != '\0' && !IsBlank(*end)) return false;
  out = value;
  p = end;
  return true;
}

bool ParseInt(const char*& p, long long low, long long high, long long& out) {
  if (*p == '\0') return false;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(p, &end, 10);
  if (end == p || errno == ERANGE || value < low || value > high) return false;
  if (*end != '\0' && !IsBlank(*end)) return false;
  out = value;
  p = end;
  return true;
}

float FloatOf(PARAM_TYPE type, const kivConsoleValue& value) {
  switch (kivParamType_Info(type).element) {
    case KIV_ELEMENT_FLOAT:
      return value.floats[0];
    case KIV_ELEMENT_INT:
      return static_cast<float>(value.ints[0]);
    default:
      return 0.0f;
  }
}

// Whether `text` is a text `type` cannot hold whole: longer than a value text, for a type
// of text. Cut, it would be another value than the one given.
bool TooLongText(PARAM_TYPE type, const char* text) {
  return kivParamType_Info(type).element == KIV_ELEMENT_TEXT && text != nullptr && std::strlen(text) > kTextLimit;
}

}  // namespace

// No exception of the kernel's leaves its C functions: a message that cannot be held (its
// text too long for the memory left) is dropped, a variable that cannot be registered is
// null. A variable's callback is the plug-in's: what it throws is the plug-in's to answer for.
extern "C" HRESULT kivConsole_Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  HRESULT result = S_OK;
  try {
    Emit(0, format, args);
  } catch (const std::bad_alloc&) {
    result = E_FAIL;
  }
  va_end(args);
  return result;
}

extern "C" HRESULT kivConsole_UrgentPrint(const char* format, ...) {
  ++TheKernel().urgentCount;
  va_list args;
  va_start(args, format);
  HRESULT result = S_OK;
  try {
    Emit(1, format, args);
  } catch (const std::bad_alloc&) {
    result = E_FAIL;
  }
  va_end(args);
  return result;
}

extern "C" unsigned long long kivConsole_GetUrgentCount(void) { return TheKernel().urgentCount.load(); }

extern "C" void kivConsole_SetSink(kivConsoleSink sink, void* context) {
  Kernel& kernel = TheKernel();
  std::lock_guard<std::recursive_mutex> guard(kernel.lock);
  kernel.sink = sink;
  kernel.sinkContext = sink != nullptr ? context : nullptr;
}

namespace {

int ParseValue(PARAM_TYPE type, const char* text, kivConsoleValue* out) {
  kivConsoleValue value{};
  const kivParamTypeInfo info = kivParamType_Info(type);
  if (info.element == KIV_ELEMENT_NONE) return 0;
  value.count = info.count;
  // A variable keeps its value text, which has room for kTextLimit characters: a longer one,
  // a number's (padded with blanks, say) too, is refused, never cut to another value.
  if (text != nullptr && std::strlen(text) > kTextLimit) return 0;
  if (info.element == KIV_ELEMENT_TEXT) {
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    if (length > 0) std::memcpy(value.text, text, length);
    value.text[length] = '\0';
  } else {
    if (text == nullptr) return 0;
    const char* p = SkipBlanks(text);
    for (int i = 0; i < info.count; ++i) {
      if (i > 0) {
        if (!IsBlank(*p)) return 0;
        p = SkipBlanks(p);
      }
      long long number = 0;
      switch (info.element) {
        case KIV_ELEMENT_FLOAT:
          if (!ParseFloat(p, value.floats[i])) return 0;
          break;
        case KIV_ELEMENT_BYTE:
          if (!ParseInt(p, 0, 255, number)) return 0;
          value.byte4 = (value.byte4 << 8) | static_cast<uint32_t>(number);
          break;
        default:
          if (!ParseInt(p, INT32_MIN, INT32_MAX, number)) return 0;
          value.ints[i] = static_cast<int32_t>(number);
          break;
      }
    }
    if (*SkipBlanks(p) != '\0') return 0;
  }
  if (out != nullptr) *out = value;
  return 1;
}

kivVariable* GetVar(const char* name, PARAM_TYPE type, const char* defaultText, int (*callback)(char*, char*)) {
  if (name == nullptr || name[0] == '\0') {
    kivConsole_UrgentPrint("\nkivConsole_GetVar(): a variable without a name, which no console line can name; "
                           "not registered");
    return nullptr;
  }
  const size_t length = std::strlen(name);
  if (length > kivConsole_LineLimit) {
    // Shown cut: the whole name would be a message no reader wants.
    kivConsole_UrgentPrint("\nkivConsole_GetVar(): the name '%s...' of %zu bytes is longer than the %zu bytes a "
                           "console line holds; not registered",
                           kivSettings_Escaped(name, 64).c_str(), length, kivConsole_LineLimit);
    return nullptr;
  }
  // A console line's words end at blanks: no line could name such a variable to set it.
  if (std::any_of(name, name + length, IsBlank)) {
    kivConsole_UrgentPrint("\nkivConsole_GetVar(): the name '%s' holds white space, which no console line can name; "
                           "not registered",
                           Shown(name).c_str());
    return nullptr;
  }
  Kernel& kernel = TheKernel();
  std::lock_guard<std::recursive_mutex> guard(kernel.lock);
  if (Variable* existing = Find(name)) return &existing->record;

  auto variable = std::make_unique<Variable>();
  variable->record.type = type;
  variable->record.value = 0.0f;
  variable->name = name;
  variable->callback = callback;
  kivConsoleValue value;
  if (kivConsole_ParseValue(type, defaultText, &value)) {
    variable->record.value = FloatOf(type, value);
    variable->text = defaultText != nullptr ? defaultText : "";
  } else if (TooLongText(type, defaultText)) {
    kivConsole_UrgentPrint("\nkivConsole_GetVar(): a default text of %zu bytes is longer than the %zu '%s' holds",
                           std::strlen(defaultText), kTextLimit, Shown(name).c_str());
  } else {
    kivConsole_UrgentPrint("\nkivConsole_GetVar(): '%s' is no %s value for '%s'", Shown(defaultText).c_str(),
                           kivParamType_Info(type).name, Shown(name).c_str());
  }
  kernel.variables.push_back(std::move(variable));
  return &kernel.variables.back()->record;
}

}  // namespace

extern "C" int kivConsole_ParseValue(PARAM_TYPE type, const char* text, kivConsoleValue* out) {
  try {
    return ParseValue(type, text, out);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

extern "C" kivVariable* kivConsole_GetVar(const char* name, PARAM_TYPE type, const char* defaultText,
                                          int (*callback)(char*, char*)) {
  try {
    return GetVar(name, type, defaultText, callback);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

extern "C" kivVariable* kivConsole_FindVar(const char* name) {
  std::lock_guard<std::recursive_mutex> guard(TheKernel().lock);
  Variable* variable = Find(name);
  return variable != nullptr ? &variable->record : nullptr;
}

namespace {

int SetVar(const char* name, const char* text) {
  std::lock_guard<std::recursive_mutex> guard(TheKernel().lock);
  Variable* variable = Find(name);
  if (variable == nullptr) {
    kivConsole_UrgentPrint("\nkivConsole_SetVar(): no variable '%s'", Shown(name).c_str());
    return 0;
  }
  if (variable->changing) {
    kivConsole_UrgentPrint("\nkivConsole_SetVar(): '%s' was set again while its callback was running; refused",
                           Shown(variable->name.c_str()).c_str());
    return 0;
  }
  const PARAM_TYPE type = static_cast<PARAM_TYPE>(variable->record.type);
  kivConsoleValue value;
  if (TooLongText(type, text)) {
    kivConsole_UrgentPrint("\nkivConsole_SetVar(): a text of %zu bytes is longer than the %zu '%s' holds",
                           std::strlen(text), kTextLimit, Shown(variable->name.c_str()).c_str());
    return 0;
  }
  if (!kivConsole_ParseValue(type, text, &value)) {
    kivConsole_UrgentPrint("\nkivConsole_SetVar(): '%s' is no %s value for '%s'", Shown(text).c_str(),
                           kivParamType_Info(type).name, Shown(variable->name.c_str()).c_str());
    return 0;
  }
  const std::string newText = text != nullptr ? text : "";
  if (variable->callback != nullptr) {
    std::vector<char> nameCopy(variable->name.begin(), variable->name.end());
    nameCopy.push_back('\0');
    std::vector<char> textCopy(newText.begin(), newText.end());
    textCopy.push_back('\0');
    // Cleared however the callback ends: what it throws passes through to the caller.
    variable->changing = true;
    struct Changing {
      bool& flag;
      ~Changing() { flag = false; }
    } changing{variable->changing};
    if (variable->callback(nameCopy.data(), textCopy.data()) == 0) {
      kivConsole_UrgentPrint("\nkivConsole_SetVar(): '%s' refused '%s'", Shown(variable->name.c_str()).c_str(),
                             Shown(newText.c_str()).c_str());
      return 0;
    }
  }
  variable->text = newText;
  variable->record.value = FloatOf(type, value);
  return 1;
}

}  // namespace

extern "C" int kivConsole_SetVar(const char* name, const char* text) {
  try {
    return SetVar(name, text);
  } catch (const std::bad_alloc&) {
    char shown[256];  // no memory for a string: escaped into the stack, cut
    kivSettings_EscapeInto(shown, sizeof shown, name, false);
    kivConsole_UrgentPrint("\nkivConsole_SetVar(): no memory to set '%s'", shown);
    return 0;
  }
}

extern "C" int kivConsole_GetVarText(const char* name, char* buffer, size_t size) {
  std::lock_guard<std::recursive_mutex> guard(TheKernel().lock);
  Variable* variable = Find(name);
  if (variable == nullptr) return 0;
  if (buffer != nullptr && size > 0) {
    const size_t length = variable->text.size() < size ? variable->text.size() : size - 1;
    std::memcpy(buffer, variable->text.data(), length);
    buffer[length] = '\0';
  }
  return 1;
}

extern "C" void kivConsole_ForEachVar(void (*visit)(void* context, const char* name, PARAM_TYPE type,
                                                    const char* text),
                                      void* context) {
  std::lock_guard<std::recursive_mutex> guard(TheKernel().lock);
  for (auto& variable : TheKernel().variables) {
    visit(context, variable->name.c_str(), static_cast<PARAM_TYPE>(variable->record.type), variable->text.c_str());
  }
}
