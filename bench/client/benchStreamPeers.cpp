// The peers' loops for the stream form: every point of the batch by one matrix, as each peer's
// user writes it, over plain arrays that do not overlap (restrict) with the matrix in a local.
// Built with -O3, so that the compiler vectorises what it can across points: GLM's loop
// becomes eight points a step in the x86-64-v3 build (vdivps on ymm registers) and four in the
// baseline one. Eigen's and cglm's products are their own packet code of one point, which the
// compiler does not vectorise further; the fastest loop of each build sets the ratio.
#include <cglm/cglm.h>

#include <Eigen/Core>
#include <glm/glm.hpp>

#include "benchStreamPeers.h"

namespace mxbench {

void streamGlm(Data& d) {
  const glm::mat4 m = *reinterpret_cast<const glm::mat4*>(&d.a[0]);
  const MXVECTOR3* __restrict in = d.v.data();
  MXVECTOR3* __restrict out = d.vout.data();
  for (int i = 0; i < kBatch; ++i) {
    const glm::vec4 h = m * glm::vec4(in[i].x, in[i].y, in[i].z, 1.0f);
    const glm::vec3 r = glm::vec3(h) / h.w;
    out[i] = {r.x, r.y, r.z};
  }
}

void streamEigen(Data& d) {
  const Eigen::Matrix4f m = Eigen::Map<const Eigen::Matrix4f>(&d.a[0].m[0][0]);
  const Eigen::Map<const Eigen::Matrix3Xf> in(&d.v[0].x, 3, kBatch);
  Eigen::Map<Eigen::Matrix3Xf> out(&d.vout[0].x, 3, kBatch);
  for (int i = 0; i < kBatch; ++i) {
    const Eigen::Vector4f h = m * Eigen::Vector4f(in(0, i), in(1, i), in(2, i), 1.0f);
    out.col(i) = h.head<3>() / h.w();
  }
}

void streamCglm(Data& d) {
  mat4 m;
  glm_mat4_copy(*reinterpret_cast<mat4*>(&d.a[0]), m);
  const vec3* __restrict in = reinterpret_cast<const vec3*>(d.v.data());
  vec3* __restrict out = reinterpret_cast<vec3*>(d.vout.data());
  for (int i = 0; i < kBatch; ++i) {
    vec4 p = {in[i][0], in[i][1], in[i][2], 1.0f}, h;
    glm_mat4_mulv(m, p, h);
    glm_vec3_divs(h, h[3], out[i]);
  }
}

}  // namespace mxbench
