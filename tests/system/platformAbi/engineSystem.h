// The little of Windows and of the C runtime Wine provides that the engine uses: it is
// built freestanding (no C++ runtime, no startup code of a C library), so it declares these
// itself and links import libraries made from kernel32.def and msvcrt.def.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#define ENGINE_WINAPI __stdcall
#define ENGINE_IMPORT __declspec(dllimport)

extern "C" {
typedef void* HMODULE;
struct EXCEPTION_RECORD {
  unsigned long ExceptionCode;
  unsigned long ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  void* ExceptionAddress;
};
struct EXCEPTION_POINTERS {
  EXCEPTION_RECORD* ExceptionRecord;
  void* ContextRecord;
};
typedef long(ENGINE_WINAPI* TopLevelFilter)(EXCEPTION_POINTERS* info);

ENGINE_IMPORT void* ENGINE_WINAPI GetStdHandle(unsigned long which);
ENGINE_IMPORT int ENGINE_WINAPI WriteFile(void* file, const void* data, unsigned long size, unsigned long* written,
                                          void* overlapped);
ENGINE_IMPORT __declspec(noreturn) void ENGINE_WINAPI ExitProcess(unsigned int status);
ENGINE_IMPORT HMODULE ENGINE_WINAPI LoadLibraryA(const char* name);
ENGINE_IMPORT int ENGINE_WINAPI FreeLibrary(HMODULE module);
ENGINE_IMPORT void* ENGINE_WINAPI GetProcAddress(HMODULE module, const char* name);
ENGINE_IMPORT unsigned long ENGINE_WINAPI GetLastError(void);
ENGINE_IMPORT char* ENGINE_WINAPI GetCommandLineA(void);
ENGINE_IMPORT TopLevelFilter ENGINE_WINAPI SetUnhandledExceptionFilter(TopLevelFilter filter);
ENGINE_IMPORT int ENGINE_WINAPI IsBadStringPtrA(const char* text, size_t most);
ENGINE_IMPORT int ENGINE_WINAPI GetModuleHandleExA(unsigned long flags, const void* address, HMODULE* module);
ENGINE_IMPORT unsigned long ENGINE_WINAPI GetModuleFileNameA(HMODULE module, char* name, unsigned long size);

ENGINE_IMPORT int __cdecl _vsnprintf(char* buffer, size_t size, const char* format, va_list args);
ENGINE_IMPORT int __cdecl memcmp(const void* a, const void* b, size_t size);
ENGINE_IMPORT void* __cdecl memcpy(void* to, const void* from, size_t size);
ENGINE_IMPORT size_t __cdecl strlen(const char* text);
ENGINE_IMPORT int __cdecl strcmp(const char* a, const char* b);
ENGINE_IMPORT char* __cdecl strstr(const char* text, const char* part);
}

// Formats into `buffer` of `size` bytes, cut to fit and always terminated.
void FormatV(char* buffer, size_t size, const char* format, va_list args);
void Format(char* buffer, size_t size, const char* format, ...);
// Writes to standard output as formatted.
void Print(const char* format, ...);
// A text the engine may read: not null and readable up to its end (a pointer a slot
// returned where a text was expected may be anything).
bool ReadableText(const char* text);
// The program's arguments after its name, split at blanks; double quotes group.
int ArgumentCount();
const char* Argument(int index);
// What the engine is driving ("actTower.dll"), and what it is calling, formatted ("kivObjClass
// slot 13 GetName()"), named before every call into a plug-in, for the report of a failure.
void SetSubject(const char* text);
[[gnu::noinline]] void At(const char* format, ...);
// Reports the failure of the current call, "platformAbi: SUBJECT: FAILED: CALL: WHY"; Failure
// then ends the process with status 1.
void ReportFailure(const char* why);
[[noreturn]] void Failure(const char* why);
// On 32-bit x86 a slot pops its own stack arguments (__thiscall). The engine is compiled with
// a frame pointer and without push sequences, so that a function's stack pointer stays put
// between its statements: a StackMark at the start of a function that calls into plug-ins
// records where it stands, and each At in that function fails when it has moved, naming the
// call before, which popped too little or too much. On x64 the caller cleans up, and a mark
// does nothing.
class StackMark {
 public:
  [[gnu::noinline]] StackMark();
  [[gnu::noinline]] ~StackMark();
  StackMark(const StackMark&) = delete;
  StackMark& operator=(const StackMark&) = delete;

 private:
  const void* savedFrame_;
  const char* savedStack_;
};
// Installs the report of a crash as a failure of the current call: the exception and its
// address.
void ReportCrashes();
