// The SSE routines that the SSE2 set holds too.
#pragma once

#include "mxmath.h"

namespace mx::sse {

// Every routine declared here is defined in the sse namespace and put into its slot by
// installShared. The point is taken as (x, y, 0, 1): x times row 0 plus y times row 1 plus row 3,
// so the third row never enters; out of range, the x87 routine gets a copy with that row zeroed.
MXVECTOR4* MXVec2Transform(MXVECTOR4* out, const MXVECTOR2* v, const MXMATRIX* m);
// x times row 0 plus y times row 1, with rows 2 and 3 left out; those same rows are zeroed in the
// copy the x87 fallback gets.
MXVECTOR2* MXVec2TransformNormal(MXVECTOR2* out, const MXVECTOR2* v, const MXMATRIX* m);
MXVECTOR4* MXVec4Normalize(MXVECTOR4* out, const MXVECTOR4* v);
// The sum with row 3, divided by its own fourth lane.
MXVECTOR2* MXVec2TransformCoord(MXVECTOR2* out, const MXVECTOR2* v, const MXMATRIX* m);
MXVECTOR2* MXVec2Hermite(MXVECTOR2* out, const MXVECTOR2* v1, const MXVECTOR2* t1, const MXVECTOR2* v2,
                         const MXVECTOR2* t2, float s);
MXQUATERNION* MXQuaternionMultiply(MXQUATERNION* out, const MXQUATERNION* q1, const MXQUATERNION* q2);
MXQUATERNION* MXQuaternionNormalize(MXQUATERNION* out, const MXQUATERNION* q);
// Plane (0, 0, 1, 0), v1 (0, 0, 2), v2 (0, 0, -2): t = 2 / -4 = -0.5, and v1 - t(v2 - v1) is the
// origin.
MXVECTOR3* MXPlaneIntersectLine(MXVECTOR3* out, const MXPLANE* p, const MXVECTOR3* v1, const MXVECTOR3* v2);
MXVECTOR2* MXVec2CatmullRom(MXVECTOR2* out, const MXVECTOR2* v0, const MXVECTOR2* v1, const MXVECTOR2* v2,
                            const MXVECTOR2* v3, float s);
MXVECTOR2* MXVec2BaryCentric(MXVECTOR2* out, const MXVECTOR2* v1, const MXVECTOR2* v2, const MXVECTOR2* v3,
                             float f, float g);
MXVECTOR3* MXVec3Hermite(MXVECTOR3* out, const MXVECTOR3* v1, const MXVECTOR3* t1, const MXVECTOR3* v2,
                         const MXVECTOR3* t2, float s);
MXVECTOR3* MXVec3CatmullRom(MXVECTOR3* out, const MXVECTOR3* v0, const MXVECTOR3* v1, const MXVECTOR3* v2,
                            const MXVECTOR3* v3, float s);
MXVECTOR3* MXVec3BaryCentric(MXVECTOR3* out, const MXVECTOR3* v1, const MXVECTOR3* v2, const MXVECTOR3* v3,
                             float f, float g);
MXVECTOR4* MXVec4Hermite(MXVECTOR4* out, const MXVECTOR4* v1, const MXVECTOR4* t1, const MXVECTOR4* v2,
                         const MXVECTOR4* t2, float s);
MXVECTOR4* MXVec4CatmullRom(MXVECTOR4* out, const MXVECTOR4* v0, const MXVECTOR4* v1, const MXVECTOR4* v2,
                            const MXVECTOR4* v3, float s);
MXVECTOR4* MXVec4BaryCentric(MXVECTOR4* out, const MXVECTOR4* v1, const MXVECTOR4* v2, const MXVECTOR4* v3,
                             float f, float g);

// Installs the routines that the SSE and SSE2 sets have in common.
void installShared();

}  // namespace mx::sse
