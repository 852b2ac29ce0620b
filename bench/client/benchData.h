// What the client benchmark and its peer libraries share: the batch of inputs and outputs,
// the operations measured, the peers, the loops over a batch, and the table of kernels each
// peer library gives.
#pragma once

#include <vector>

#include "mxmath.h"

namespace mxbench {

constexpr int kBatch = 1024;

struct Data {
  std::vector<MXMATRIX> a, b, out, rotor;
  std::vector<MXVECTOR3> v, vout;
  std::vector<MXQUATERNION> q;
  std::vector<float> x, y, z;
  Data();
};

// The rows of the ratio table, in order. kStreamCoord: every point of the batch by one matrix,
// as an engine transforms a mesh.
enum Operation {
  kMultiply,
  kTranslation,
  kScaling,
  kYawPitchRoll,
  kQuaternionYawPitchRoll,
  kTransformCoord,
  kRebuild,
  kStreamCoord,
  kOperationCount
};
enum Peer { kGlm, kEigen, kCglm, kPeerCount };

// One whole batch of one operation.
using Kernel = void (*)(Data&);

// The signatures of the operations measured one call at a time, ours and the peers' alike.
using MultiplyFn = MXMATRIX* (*)(MXMATRIX*, const MXMATRIX*, const MXMATRIX*);
using MatrixOf3Fn = MXMATRIX* (*)(MXMATRIX*, float, float, float);
using QuaternionOf3Fn = MXQUATERNION* (*)(MXQUATERNION*, float, float, float);
using CoordFn = MXVECTOR3* (*)(MXVECTOR3*, const MXVECTOR3*, const MXMATRIX*);

// Element i of a batch, each operation with its own inputs and output.
inline void element(MultiplyFn f, Data& d, int i) { f(&d.out[i], &d.a[i], &d.b[i]); }
inline void element(MatrixOf3Fn f, Data& d, int i) { f(&d.out[i], d.x[i], d.y[i], d.z[i]); }
inline void element(QuaternionOf3Fn f, Data& d, int i) { f(&d.q[i], d.x[i], d.y[i], d.z[i]); }
inline void element(CoordFn f, Data& d, int i) { f(&d.vout[i], &d.v[i], &d.a[i]); }

// A batch of calls of one routine, inlined where the compiler sees it.
template <auto kRoutine>
void inlinedBatch(Data& d) {
  for (int i = 0; i < kBatch; ++i) element(kRoutine, d, i);
}

// A batch of calls through a pointer read afresh at every call, as a slot of an operation
// table is read (a relaxed atomic load, which the compiler neither hoists nor folds): what a
// routine costs behind an indirect call.
template <auto* kSlot>
void calledBatch(Data& d) {
  for (int i = 0; i < kBatch; ++i) element(__atomic_load_n(kSlot, __ATOMIC_RELAXED), d, i);
}

struct PeerKernels {
  // Each peer's work inlined into the batch's loop.
  Kernel kernel[kOperationCount][kPeerCount];
  // The same work of one element in a function of its own, with our routine's arguments and
  // result, called through a pointer read afresh at every call (calledBatch): the floor of an
  // operation called through a table. Null for the rebuild and the stream form.
  Kernel called[kOperationCount][kPeerCount];
};

}  // namespace mxbench

// Each peer library, built from the same source for one target.
extern "C" const mxbench::PeerKernels* mxbenchPeersBaseline();
extern "C" const mxbench::PeerKernels* mxbenchPeersV3();
