// Basic types shared by the engine and its plug-ins.
//
// The engine's interfaces were defined on a 32-bit platform where `long` is 32 bits.
// These names keep every status, size and count at that width on every target,
// so records and saved data have the same layout on x86-64 and on 32-bit x86.
#pragma once

#include <cstdint>

#if defined(_WIN32)
// On Windows the names are the system's own, declared as <windows.h> declares them (long is
// 32 bits there too), so that an engine's unit may include both headers in either order.
typedef long HRESULT;           // status: 0 success, negative failure
typedef int BOOL;               // 1/0 answer of the library entry point
typedef unsigned long DWORD;    // 32-bit unsigned size or count
struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;  // module handle passed to the library entry point
// The library entry's calling convention, the system's (callee-pops on 32-bit x86).
#define KIV_WINAPI __stdcall
#else
typedef int32_t HRESULT;   // status: 0 success, negative failure
typedef int32_t BOOL;      // 1/0 answer of the library entry point
typedef uint32_t DWORD;    // 32-bit unsigned size or count
typedef void* HINSTANCE;   // module handle passed to the library entry point
#define KIV_WINAPI  // the library entry's calling convention: the platform's own
#endif
static_assert(sizeof(HRESULT) == 4 && sizeof(BOOL) == 4 && sizeof(DWORD) == 4, "the engine's 32-bit types");

// <windows.h> defines these as macros; where it came first, its definitions stand.
#ifndef S_OK
constexpr HRESULT S_OK = 0;                                     // success
#endif
#ifndef E_FAIL
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);  // the failure status used
#endif
#ifndef TRUE
constexpr BOOL TRUE = 1;                                        // yes
#endif
#ifndef FALSE
constexpr BOOL FALSE = 0;                                       // no
#endif

// printf-style format checking of a function's argument `formatIndex` and the arguments
// from `firstArg` on. MinGW's compiler checks "printf" against the Windows C library's formats,
// which lack %zu; the Windows build prints with MinGW's C99 printf (__USE_MINGW_ANSI_STDIO).
#if defined(__MINGW32__)
#define KIV_PRINTF_FORMAT(formatIndex, firstArg) __attribute__((format(gnu_printf, formatIndex, firstArg)))
#else
#define KIV_PRINTF_FORMAT(formatIndex, firstArg) __attribute__((format(printf, formatIndex, firstArg)))
#endif

// Type codes shared by module parameters and console variables.
enum PARAM_TYPE : int32_t {
  PARAM_STRING = 1,
  PARAM_INT = 2,
  PARAM_FLOAT = 3,
  PARAM_BYTE4 = 4,
  PARAM_FLOAT2 = 5,
  PARAM_FLOAT3 = 6,
  PARAM_FLOAT4 = 7,
  PARAM_FLOAT5 = 8,
  PARAM_INT2 = 9,
  PARAM_INT3 = 10,
  PARAM_INT4 = 11,
  PARAM_INT5 = 12,
  PARAM_OPAQUE = 13,
  PARAM_CUSTOM = 14,
};

// What a value of each PARAM_TYPE holds. Parameters write their value texts and the
// console parses and names its variables from this one table.
enum kivParamElement : int32_t {
  KIV_ELEMENT_NONE = 0,  // no text form: PARAM_OPAQUE, PARAM_CUSTOM and unknown codes
  KIV_ELEMENT_TEXT,      // a char array
  KIV_ELEMENT_INT,       // int32_t elements
  KIV_ELEMENT_FLOAT,     // float elements
  KIV_ELEMENT_BYTE,      // bytes packed into one uint32_t, the first the most significant
};

// One row of that table.
struct kivParamTypeInfo {
  kivParamElement element;  // what each element is
  int32_t count;     // elements of a value (1 for a text); 0 without a text form
  const char* name;  // as the console names the type
};

// The row of `type`; every code without a row (0, negative, above 14) gets the "unknown" row.
inline kivParamTypeInfo kivParamType_Info(PARAM_TYPE type) {
  static constexpr kivParamTypeInfo table[] = {
      {KIV_ELEMENT_NONE, 0, "unknown"}, {KIV_ELEMENT_TEXT, 1, "string"}, {KIV_ELEMENT_INT, 1, "int"},
      {KIV_ELEMENT_FLOAT, 1, "float"},  {KIV_ELEMENT_BYTE, 4, "byte4"},  {KIV_ELEMENT_FLOAT, 2, "float2"},
      {KIV_ELEMENT_FLOAT, 3, "float3"}, {KIV_ELEMENT_FLOAT, 4, "float4"}, {KIV_ELEMENT_FLOAT, 5, "float5"},
      {KIV_ELEMENT_INT, 2, "int2"},     {KIV_ELEMENT_INT, 3, "int3"},     {KIV_ELEMENT_INT, 4, "int4"},
      {KIV_ELEMENT_INT, 5, "int5"},     {KIV_ELEMENT_NONE, 0, "opaque"},  {KIV_ELEMENT_NONE, 0, "custom"},
  };
  return (type >= PARAM_STRING && type <= PARAM_CUSTOM) ? table[type] : table[0];
}
