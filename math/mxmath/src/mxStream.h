// What every set's stream forms share: the test of their arguments, and the loop that runs a
// set's routine of one element over the stream. Each set's file instantiates the loop with its
// own routine, which is inlined there and compiled with that set's instructions only; the
// helpers have internal linkage, so that no set's copy stands in for another's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "mxmath.h"

namespace mx::stream {

// True when a stream of n elements may be computed: strides that are multiples of 4,
// outputs that do not overlap one another, no output element sharing a byte with an input
// element but in place (same address, same stride, each output within its own input's
// stride), and neither stream wrapping around the address space. Streams of different
// strides pass only when their spans do not meet. The pointers are not null.
bool valid(const void* out, uint32_t outStride, size_t outSize, const void* in, uint32_t inStride, size_t inSize,
           uint32_t n);

namespace {

template <typename T>
inline T* element(T* base, uint32_t stride, uint32_t i) {
  using Byte = std::conditional_t<std::is_const_v<T>, const unsigned char, unsigned char>;
  return reinterpret_cast<T*>(reinterpret_cast<Byte*>(base) + static_cast<size_t>(i) * stride);
}

// The stream form of a routine of one element: each element exactly as that routine
// computes it, by a copy of the matrix (which may lie among the outputs). Flattened, so that
// in a set without block routines the routine is inlined into the loop even where its range
// guard makes it too large for the compiler's own choice, and itself inlined into the set's
// entry, whose instructions are the set's.
//
// A set with block routines (Block, constructed from the matrix) computes Block::kSize
// elements at a time, transposed so that each register holds one coordinate of every
// element, with the same operations in the same order as the routine of one element, lane by
// lane, and so the same bits. Block::run tests every range guard of the block's elements at
// once, and whether a result is NaN (which of two NaNs an operation passes on follows the
// order of its operands, which the compiler may swap), and writes nothing when one of them
// holds: that block then goes element by element through the routine of one element, which
// hands the guarded elements to the x87 routine.
// A block reads all its inputs before it writes an output, so in-place and interleaved
// streams give what the routine of one element gives. The elements after the last whole
// block go one by one.
template <typename Out, typename In, Out* (*kOne)(Out*, const In*, const MXMATRIX*), typename Block = void>
[[gnu::flatten, gnu::always_inline]] inline Out* transformAll(Out* out, uint32_t outStride, const In* v, uint32_t vStride, const MXMATRIX* m, uint32_t n) {
  if (!out || !v || !m || !valid(out, outStride, sizeof(Out), v, vStride, sizeof(In), n)) return nullptr;
  alignas(16) const MXMATRIX copy = *m;
  uint32_t i = 0;
  if constexpr (!std::is_void_v<Block>) {
    // The elements a block leaves, and those after the last block, go through the routine of
    // one element itself, the one the table holds, not a copy inlined here: a copy may order
    // the operands of an operation otherwise, and pass on the other of two NaNs.
    Out* (*volatile const one)(Out*, const In*, const MXMATRIX*) = kOne;
    const Block block(copy);
    // The blocks' elements by pointers stepped a block at a time: a multiplication of the index
    // by the stride for each would take the ports the block's own arithmetic needs.
    Out* o = out;
    const In* in = v;
    auto blocks = [&](uint32_t oStride, uint32_t inStride) {
      for (; n - i >= Block::kSize;
           i += Block::kSize, o = element(o, oStride, Block::kSize), in = element(in, inStride, Block::kSize))
        if (!block.run(o, oStride, in, inStride)) [[unlikely]]
          for (uint32_t k = 0; k < Block::kSize; ++k) one(element(o, oStride, k), element(in, inStride, k), &copy);
    };
    // Elements back to back, the common stream, in a loop of its own whose strides the compiler
    // knows: each block's addresses are constant offsets, and no test of the strides is left
    // in the loop.
    if (outStride == sizeof(Out) && vStride == sizeof(In))
      blocks(sizeof(Out), sizeof(In));
    else
      blocks(outStride, vStride);
    for (; i < n; ++i) one(element(out, outStride, i), element(v, vStride, i), &copy);
    return out;
  }
  for (; i < n; ++i) kOne(element(out, outStride, i), element(v, vStride, i), &copy);
  return out;
}

}  // namespace

}  // namespace mx::stream

// The four stream forms of one set, in the namespace the includer is in, each on the set's
// routine of one element and, where the set has them, its block routines (mxStream.h's
// transformAll), given as the four block types or void.
#define MX_STREAM_FORMS_OF(CoordBlock, PointBlock, NormalBlock, Vec4Block)                                           \
  MXVECTOR3* MXVec3TransformCoordArray(MXVECTOR3* out, uint32_t outStride, const MXVECTOR3* v, uint32_t vStride,     \
                                       const MXMATRIX* m, uint32_t n) {                                              \
    return stream::transformAll<MXVECTOR3, MXVECTOR3, &MXVec3TransformCoord, CoordBlock>(out, outStride, v, vStride, \
                                                                                         m, n);                      \
  }                                                                                                                  \
  MXVECTOR4* MXVec3TransformArray(MXVECTOR4* out, uint32_t outStride, const MXVECTOR3* v, uint32_t vStride,          \
                                  const MXMATRIX* m, uint32_t n) {                                                   \
    return stream::transformAll<MXVECTOR4, MXVECTOR3, &MXVec3Transform, PointBlock>(out, outStride, v, vStride, m,   \
                                                                                    n);                              \
  }                                                                                                                  \
  MXVECTOR3* MXVec3TransformNormalArray(MXVECTOR3* out, uint32_t outStride, const MXVECTOR3* v,                      \
                                        uint32_t vStride, const MXMATRIX* m, uint32_t n) {                           \
    return stream::transformAll<MXVECTOR3, MXVECTOR3, &MXVec3TransformNormal, NormalBlock>(out, outStride, v,        \
                                                                                           vStride, m, n);           \
  }                                                                                                                  \
  MXVECTOR4* MXVec4TransformArray(MXVECTOR4* out, uint32_t outStride, const MXVECTOR4* v, uint32_t vStride,          \
                                  const MXMATRIX* m, uint32_t n) {                                                   \
    return stream::transformAll<MXVECTOR4, MXVECTOR4, &MXVec4Transform, Vec4Block>(out, outStride, v, vStride, m,    \
                                                                                   n);                               \
  }

// The stream forms of a set without block routines: element by element.
#define MX_STREAM_FORMS MX_STREAM_FORMS_OF(void, void, void, void)

// Installs a set's four stream forms (where mxTable.h is included).
#define MX_INSTALL_STREAM_FORMS(set)                                              \
  install<kSlot_MXVec3TransformCoordArray>(&set::MXVec3TransformCoordArray);      \
  install<kSlot_MXVec3TransformArray>(&set::MXVec3TransformArray);                \
  install<kSlot_MXVec3TransformNormalArray>(&set::MXVec3TransformNormalArray);    \
  install<kSlot_MXVec4TransformArray>(&set::MXVec4TransformArray)
