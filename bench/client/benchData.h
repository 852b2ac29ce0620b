// What the client benchmark and its peer libraries share: the batch of inputs and outputs,
// the operations measured, the peers, and the table of kernels each peer library gives.
#pragma once

#include <vector>

#include "mxmath.h"

namespace mxbench {

constexpr int kBatch = 1024;

struct Data {
  std::vector<MXMATRIX> a, b, out, rotor;
  std::vector<MXVECTOR3> v, vout;
  std::vector<float> x, y, z;
  Data();
};

// The rows of the ratio table, in order. kStreamCoord: every point of the batch by one matrix,
// as an engine transforms a mesh.
enum Operation { kMultiply, kTranslation, kScaling, kYawPitchRoll, kTransformCoord, kRebuild, kStreamCoord, kOperationCount };
enum Peer { kGlm, kEigen, kCglm, kPeerCount };

// One whole batch of one operation, every element inlined into the loop.
using Kernel = void (*)(Data&);

struct PeerKernels {
  Kernel kernel[kOperationCount][kPeerCount];
};

}  // namespace mxbench

// Each peer library, built from the same source for one target.
extern "C" const mxbench::PeerKernels* mxbenchPeersBaseline();
extern "C" const mxbench::PeerKernels* mxbenchPeersV3();
