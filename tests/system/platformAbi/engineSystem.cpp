#include "engineSystem.h"

// The compiler refers to this symbol from every unit that uses floating point; the C
// library's startup code would define it.
extern "C" int _fltused = 0;

namespace {

constexpr unsigned long kStdOutput = static_cast<unsigned long>(-11);
char g_arguments[4096];
const char* g_argument[16];
int g_argumentCount = -1;
char g_subject[256] = "the engine";
// The caller's frame pointer and its stack pointer before the call, read from the frame of a
// function that is not inlined (`frame`: its own frame address): the saved frame pointer and
// the return address lie between them.
struct CallerStack {
  const void* frame;
  const char* stack;
};
[[maybe_unused]] CallerStack Caller(void* frame) {
  return {*static_cast<void**>(frame), static_cast<const char*>(frame) + 2 * sizeof(void*)};
}
CallerStack g_mark;
char g_currentCall[256] = "the start";

void ParseArguments() {
  const char* in = GetCommandLineA();
  char* out = g_arguments;
  char* const end = g_arguments + sizeof g_arguments - 1;
  int count = 0;
  bool first = true;
  while (*in != '\0') {
    while (*in == ' ' || *in == '\t') ++in;
    if (*in == '\0') break;
    char* word = out;
    bool quoted = false;
    while (*in != '\0' && (quoted || (*in != ' ' && *in != '\t'))) {
      if (*in == '"') {
        quoted = !quoted;
      } else if (out < end) {
        *out++ = *in;
      }
      ++in;
    }
    if (out < end) *out++ = '\0';
    // The program's own name is not an argument.
    if (!first && count < static_cast<int>(sizeof g_argument / sizeof g_argument[0])) g_argument[count++] = word;
    first = false;
  }
  *out = '\0';
  g_argumentCount = count;
}

const char* ExceptionName(unsigned long code) {
  switch (code) {
    case 0xC0000005ul: return "an access violation";
    case 0xC000001Dul: return "an illegal instruction";
    case 0xC00000FDul: return "a stack overflow";
    case 0xC0000094ul: return "an integer division by zero";
    default: return "an exception";
  }
}

// "actTower.dll+0x1c80": the module that holds `address` and the offset in it, or the bare
// address outside every module.
void DescribeAddress(const void* address, char* text, size_t size) {
  constexpr unsigned long kFromAddress = 0x4, kUnchangedRefCount = 0x2;
  HMODULE module = nullptr;
  static char path[512];
  if (GetModuleHandleExA(kFromAddress | kUnchangedRefCount, address, &module) == 0 ||
      GetModuleFileNameA(module, path, sizeof path) == 0) {
    Format(text, size, "%p", address);
    return;
  }
  const char* name = path;
  for (const char* c = path; *c != '\0'; ++c)
    if (*c == '\\' || *c == '/') name = c + 1;
  Format(text, size, "%s+0x%lx", name,
         static_cast<unsigned long>(static_cast<const char*>(address) - static_cast<const char*>(module)));
}

long ENGINE_WINAPI OnCrash(EXCEPTION_POINTERS* info) {
  static char where[600];
  static char why[800];
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  DescribeAddress(record->ExceptionAddress, where, sizeof where);
  Format(why, sizeof why, "the process crashed: %s (0x%08lx) at %s", ExceptionName(record->ExceptionCode),
         record->ExceptionCode, where);
  Failure(why);
}

}  // namespace

void FormatV(char* buffer, size_t size, const char* format, va_list args) {
  // The C runtime's _vsnprintf leaves a text that fills the buffer unterminated.
  _vsnprintf(buffer, size - 1, format, args);
  buffer[size - 1] = '\0';
}

void Format(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(buffer, size, format, args);
  va_end(args);
}

void Print(const char* format, ...) {
  static char line[8192];
  va_list args;
  va_start(args, format);
  FormatV(line, sizeof line, format, args);
  va_end(args);
  unsigned long written = 0;
  WriteFile(GetStdHandle(kStdOutput), line, static_cast<unsigned long>(strlen(line)), &written, nullptr);
}

bool ReadableText(const char* text) { return text != nullptr && IsBadStringPtrA(text, 4096) == 0; }

int ArgumentCount() {
  if (g_argumentCount < 0) ParseArguments();
  return g_argumentCount;
}

const char* Argument(int index) { return index >= 0 && index < ArgumentCount() ? g_argument[index] : ""; }

void SetSubject(const char* text) { Format(g_subject, sizeof g_subject, "%s", text); }

StackMark::StackMark() : savedFrame_(g_mark.frame), savedStack_(g_mark.stack) {
#if defined(_M_IX86)
  g_mark = Caller(__builtin_frame_address(0));
#endif
}

StackMark::~StackMark() { g_mark = {savedFrame_, savedStack_}; }

void At(const char* format, ...) {
#if defined(_M_IX86)
  const CallerStack now = Caller(__builtin_frame_address(0));
  if (now.frame == g_mark.frame && now.stack != g_mark.stack) {
    static char why[384];
    const long moved = static_cast<long>(g_mark.stack - now.stack);
    Format(why, sizeof why,
           "the callee popped %ld bytes %s than the call's stack arguments take (__thiscall: the callee pops them "
           "all): the function in the slot takes other arguments or another convention",
           moved > 0 ? moved : -moved, moved > 0 ? "fewer" : "more");
    Failure(why);
  }
#endif
  va_list args;
  va_start(args, format);
  FormatV(g_currentCall, sizeof g_currentCall, format, args);
  va_end(args);
}

void ReportFailure(const char* why) { Print("\nplatformAbi: %s: FAILED: %s: %s\n", g_subject, g_currentCall, why); }

void Failure(const char* why) {
  ReportFailure(why);
  ExitProcess(1);
}

void ReportCrashes() { SetUnhandledExceptionFilter(OnCrash); }
