// Single-precision vector and matrix math.
//
// Every operation is one public entry that calls the routine its slot of the operation
// table holds. The table is filled once per process, on the first call of any operation,
// with the routine set chosen for the processor (x87, SSE, SSE2, 3DNow or AVX2).
//
// Conventions shared by all operations: pointer arguments come first, the output first of
// all; float values follow. Each operation returns its output pointer, or null when a
// pointer it needs is null (and then writes nothing). An output may be the same object as
// an input: the result is what it would be had the inputs been copied first.
//
// The header is plain C (its declarations have C linkage), so C and C++ callers share it,
// with the operation table's layout (mxmathInline.h). C++ callers call through the table
// inline.
//
// Index
//   [SECTION] Types
//   [SECTION] Debug output
//   [SECTION] Image reducers
//   [SECTION] Operations (listed in mxmathOps.h)
#pragma once

#include <stdint.h>

// Marks the library's exported entries. On Windows the library is a DLL of its own, whose
// build defines MXMATH_BUILD; MXMATH_STATIC names the same code linked in (the tests).
#if defined(_WIN32)
#if defined(MXMATH_BUILD)
#define MXAPI __declspec(dllexport)
#elif defined(MXMATH_STATIC)
#define MXAPI
#else
#define MXAPI __declspec(dllimport)
#endif
#else
#define MXAPI __attribute__((visibility("default")))
#endif

//-----------------------------------------------------------------------------
// [SECTION] Types
//-----------------------------------------------------------------------------

// Two floats x, y (8 bytes).
typedef struct MXVECTOR2 {
  float x, y;  // the components
} MXVECTOR2;

// Three floats x, y, z (12 bytes).
typedef struct MXVECTOR3 {
  float x, y, z;  // the components
} MXVECTOR3;

// Four floats x, y, z, w (16 bytes).
typedef struct MXVECTOR4 {
  float x, y, z, w;  // the components
} MXVECTOR4;

// w is the scalar part.
typedef struct MXQUATERNION {
  float x, y, z, w;  // the vector part x, y, z and the scalar part w
} MXQUATERNION;

// a*x + b*y + c*z + d = 0.
typedef struct MXPLANE {
  float a, b, c, d;  // the normal (a, b, c) and the distance term d
} MXPLANE;

// Sixteen floats stored row after row (64 bytes). Points are row vectors multiplied
// from the left (v' = v * M); the translation of an affine matrix is row 4.
typedef struct MXMATRIX {
  float m[4][4];  // m[row][column]
} MXMATRIX;

// The target rectangle of a projection, in pixels, and its depth range.
typedef struct MXVIEWPORT {
  uint32_t X, Y, Width, Height;  // the rectangle: its top-left corner and its size
  float MinZ, MaxZ;               // the depth range
} MXVIEWPORT;

// Receives each debugger line ("MX: <text>\r\n", at most 255 characters).
typedef void (*MXDEBUGSINK)(const char* line, void* context);

#ifdef __cplusplus
extern "C" {
#endif

//-----------------------------------------------------------------------------
// [SECTION] Debug output
//-----------------------------------------------------------------------------

// Installs the receiver of the library's debugger lines; null restores the default
// (the file or standard error named by the environment variable MX_output, else nowhere).
// A line is always handed to a sink with its own context. When this returns, no line is
// being handed to the previous sink any more (unless this is called from within that sink),
// so its context may be freed.
MXAPI void MXSetDebugSink(MXDEBUGSINK sink, void* context);

//-----------------------------------------------------------------------------
// [SECTION] Image reducers
//-----------------------------------------------------------------------------
// Halve an image of 32-bit pixels in both directions: each output pixel is the rounded
// average (a + b + c + d + 2) / 4 of a 2x2 block of input pixels, byte by byte. An odd width's
// last column and an odd height's last row are averaged with themselves (the pixel beyond the
// edge taken as the edge pixel), so the output is (width + 1) / 2 by (height + 1) / 2 pixels,
// and 1 by 1 copies the pixel. Rows start pitch bytes apart, any number of bytes: input rows
// may even overlap; output rows may not, so the output pitch is at least 4 times the output
// width where there are two output rows or more. The output may be the input itself with the
// same pitch (input rows not overlapping then); no other overlap of the output with the input
// is allowed. A null pointer, overlapping rows or buffers, or an image that would wrap around
// the address space give null and write nothing; a width or height of 0 writes nothing and
// returns the output.
//
// MXImageHalveARGB averages all four bytes of a pixel. MXImageHalveXRGB is for pixels whose
// fourth byte (the most significant of a little-endian 32-bit pixel, alpha in ARGB and in
// RGBA bytes) is unused: it averages the other three and writes 255 there.
//
// The routine (portable, MMX, SSE2 or AVX2) is chosen on the first use of either; the setting
// "DisableMMX" (a non-zero DWORD) keeps the portable one. All give the same bytes.
// @{
MXAPI void* MXImageHalveARGB(void* pOut, uint32_t outPitch, const void* pIn, uint32_t inPitch, uint32_t width,
                             uint32_t height);
MXAPI void* MXImageHalveXRGB(void* pOut, uint32_t outPitch, const void* pIn, uint32_t inPitch, uint32_t width,
                             uint32_t height);
// @}

//-----------------------------------------------------------------------------
// [SECTION] Operations
//-----------------------------------------------------------------------------
// One exported entry per row of mxmathOps.h, which says what each computes.

#define MX_OP(slot, name, ret, params, args) MXAPI ret name params;
#include "mxmathOps.h"
#undef MX_OP

#ifdef __cplusplus
}
#endif

#include "mxmathInline.h"
