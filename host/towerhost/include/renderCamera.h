// The scene's camera as the renderer takes it.
#pragma once

#include "scene.h"
#include "towerRender.h"

namespace towerhost {

inline towerrender::Camera RenderCamera(const FrameCamera& from) {
  towerrender::Camera camera;
  const MXVECTOR3* in[3] = {&from.eye, &from.target, &from.up};
  float* out[3] = {camera.eye, camera.target, camera.up};
  for (int i = 0; i < 3; ++i) {
    out[i][0] = in[i]->x;
    out[i][1] = in[i]->y;
    out[i][2] = in[i]->z;
  }
  return camera;
}

}  // namespace towerhost
