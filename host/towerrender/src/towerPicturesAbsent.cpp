// The builds without a renderer (Windows, where EGL and OpenGL ES 3 are not there for MinGW,
// and aarch64, which leaves them out): TOWERRENDER_BUILD_NAME names the build. Pictures are
// refused before a run starts (towerhost's --png, --size), so no picture object is ever
// made here; its members exist for the host's code, which is the same on every platform.
#include "towerPictures.h"

namespace towerrender {

namespace {

constexpr char kNoPictures[] =
    "this " TOWERRENDER_BUILD_NAME " build makes no pictures: they need EGL and OpenGL ES 3, which it is built without";

bool Refuse(std::string* why) {
  if (why != nullptr) *why = kNoPictures;
  return false;
}

}  // namespace

bool PicturesAvailable(std::string* why) { return Refuse(why); }

bool ParseSize(const std::string&, int*, int*, std::string* error) { return Refuse(error); }

std::unique_ptr<FramePictures> FramePictures::Create(const PictureOptions&, MeshSource, std::string* error) {
  Refuse(error);
  return nullptr;
}

// No context is made here, so no rasterizer's threads are wanted.
std::string FitDriverThreads() { return {}; }

void FramePictures::Frame(int, std::span<const kivQModelDraw>, const Camera&) {}

bool FramePictures::Finish() { return false; }

struct Renderer::State {};

Renderer::~Renderer() = default;

const std::string& Renderer::description() const {
  static const std::string none = kNoPictures;
  return none;
}

}  // namespace towerrender
