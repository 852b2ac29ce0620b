// Differential comparison of the routine sets: one input (an operation and its arguments as
// raw float bit patterns) runs through every given set and through the x87 set, and each
// result is held against a double-precision reference of the same float arguments.
//
// Shared by the differential fuzz target, the processor matrix (a fixed corpus on emulated
// processors) and the table-driven tests of the thresholds.
//
// Input layout: byte 0 picks the operation (modulo the count), byte 1 the aliasing (how the
// output overlaps an input; for the composed transforms, projection and unprojection bit 0
// the overlap and the bits above it which inputs are null), then the arguments as
// little-endian 32-bit floats (a viewport's four unsigned fields as their bits); missing
// bytes read as 0.
//
// The image reducers take bytes 2 to 5 as the width (modulo 41), the height (likewise), and
// the bytes of padding of the input's and the output's rows (modulo 9), byte 1 odd meaning
// in place, and the bytes after them, repeated, as the pixels. The reducer routine of each
// set's processors (the x87 set: the portable one; SSE and 3DNow: MMX; SSE2 and AVX2: their
// own) is held to the formula bit for bit, and to leaving every other byte of the output's
// buffer alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mxTestSupport.h"

namespace mxdiff {

enum Op : uint8_t {
  kRotationX,
  kRotationY,
  kRotationZ,
  kQuaternionYawPitchRoll,
  kMatrixYawPitchRoll,
  kQuaternionRotationAxis,
  kVec2Normalize,
  kVec3Normalize,
  kVec4Normalize,
  kQuaternionNormalize,
  kPlaneNormalize,
  kPlaneFromPoints,
  kMatrixInverse,
  kMatrixTranslation,
  kMatrixScaling,
  kQuaternionExp,
  kMatrixMultiply,
  kVec4Transform,
  kMatrixRotationAxis,
  kQuaternionInverse,
  kQuaternionToAxisAngle,
  kVec3Transform,
  kVec3TransformCoord,
  kMatrixMultiplyTranspose,
  kMatrixDeterminant,
  kVec3TransformCoordArray,
  kVec3TransformArray,
  kVec4TransformArray,
  kQuaternionSlerp,
  kVec3TransformNormal,
  kVec3TransformNormalArray,
  kMatrixTransformation,
  kMatrixAffineTransformation,
  kMatrixRotationQuaternion,
  kQuaternionMultiply,
  kMatrixTranspose,
  kVec4Cross,
  kPlaneFromPointNormal,
  kPlaneTransform,
  kVec2Transform,
  kVec2TransformCoord,
  kVec2TransformNormal,
  kMatrixReflect,
  kMatrixShadow,
  kVec2Hermite,
  kVec3Hermite,
  kVec4Hermite,
  kVec2CatmullRom,
  kVec3CatmullRom,
  kVec4CatmullRom,
  kVec2BaryCentric,
  kVec3BaryCentric,
  kVec4BaryCentric,
  kVec3Project,
  kVec3Unproject,
  kPlaneIntersectLine,
  kQuaternionRotationMatrix,
  kQuaternionLn,
  kQuaternionBaryCentric,
  kQuaternionSquad,
  kQuaternionSquadSetup,
  kImageHalveARGB,
  kImageHalveXRGB,
  kOpCount
};

// The most arguments an operation reads: a point, a viewport and three matrices.
constexpr int kMaxArgs = 57;

const char* opName(int op);

// The input bytes of one case.
std::vector<uint8_t> encode(Op op, uint8_t alias, const std::vector<float>& args);

// The x87 set and every accelerated set this processor can run.
std::vector<mxtest::Set> setsOfThisProcessor();

// Whether compare runs the input under the caller's flush modes too: without any (kNone), or
// also under flush-to-zero alone, denormals-are-zero alone and both (kEvery), each four times
// the work; the many random inputs and the emulated processors' replays take kNone.
enum class Flush { kNone, kEvery };

// Runs the input through each set (and the x87 set), without flush modes and, with
// Flush::kEvery, under each; returns "" when every result agrees with the reference and in
// kind with the x87 set, and no flush mode loses a component the x87 set keeps, else one line
// per disagreement. Leaves the table holding the x87 set.
std::string compare(const uint8_t* data, size_t size, const std::vector<mxtest::Set>& sets, Flush flush = Flush::kEvery);

// The input bytes of an image reducer's case.
std::vector<uint8_t> encodeImage(Op op, bool inPlace, uint8_t width, uint8_t height, uint8_t inPad, uint8_t outPad,
                                 const std::vector<uint8_t>& pixels);

// One named input per threshold of the operation table, its boundaries and the extremes:
// the seeds of the fuzz corpus and the table of the tests.
struct Seed {
  std::string name;
  std::vector<uint8_t> bytes;
};
std::vector<Seed> thresholdSeeds();
// An input whose sums of products cancel beyond double precision (what is left lies 24 to 100
// binary orders below the terms) or whose products leave the float range, drawn from the seed:
// the coordinate transforms and their stream form, the line and plane, the products, the
// transforms and their stream forms, the quaternion product.
std::vector<uint8_t> cancellationInput(uint32_t seed);

// The seeds of sums that cancel beyond double precision or overflow single precision (among
// the threshold seeds too).
std::vector<Seed> cancellationSeeds();

}  // namespace mxdiff
