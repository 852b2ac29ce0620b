/*
 * Copies a framebuffer's RGBA pixels into an Image, top row first; ReadFramebufferInto takes a
 * scratch buffer the caller allocated beforehand.
 */
#include <GLES3/gl3.h>

#include <cstring>
#include <vector>

#include "towerRender.h"

namespace towerrender {

void ReadFramebuffer(unsigned framebuffer, int width, int height, Image* image) {
  Image frame(width, height);
  std::vector<uint8_t> bottomUp(frame.rgba.size());
  ReadFramebufferInto(framebuffer, bottomUp, &frame);
  *image = std::move(frame);
}

void ReadFramebufferInto(unsigned framebuffer, std::vector<uint8_t>& bottomUp, Image* frame) {
  const int width = frame->width;
  const int height = frame->height;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  // Packs rows tightly at width*4 bytes each, the row size the flip below assumes.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
  // GL's rows run bottom up.
  const size_t row = static_cast<size_t>(width) * 4;
  // Image row y takes GL row height-1-y: with height 3, rows 0, 1, 2 come from 2, 1, 0.
  for (int y = 0; y < height; ++y)
    std::memcpy(&frame->rgba[static_cast<size_t>(y) * row], &bottomUp[static_cast<size_t>(height - 1 - y) * row], row);
}

}  // namespace towerrender
