// The peers' loops for the stream form (benchStreamPeers.cpp): every point of the batch by one
// matrix, as each peer's user writes it over plain arrays.
#pragma once

#include "benchData.h"

namespace mxbench {

void streamGlm(Data& d);
void streamEigen(Data& d);
void streamCglm(Data& d);

}  // namespace mxbench
