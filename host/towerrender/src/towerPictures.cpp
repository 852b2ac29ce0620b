/*
 * Turns a run's frames into PNG pictures. Create refuses a zero or negative interval, makes the
 * folder and builds an offscreen Renderer of the chosen size, turning a failed allocation into a
 * message. Frame renders and writes every options.every-th frame and keeps small thumbnails of the
 * first few. Frame does nothing once failed() is true, so an error stops the pictures but not the
 * scene. Finish builds a contact sheet from those thumbnails, then empties them.
 */
#include "towerPictures.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>

namespace towerrender {
namespace {

constexpr int kMinSide = 16;
constexpr int kMaxSide = 8192;
// Contact-sheet cells are at most this wide and high: frames are halved until they fit.
constexpr int kThumbnailSide = 320;

// Takes one to five decimal digits only, so v stays below 100000 and cannot overflow before the
// range check; "00640" gives 640, while "+64", "12a" and "8193" fail.
bool ParseSide(const std::string& text, int* value) {
  if (text.empty() || text.size() > 5) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < kMinSide || v > kMaxSide) return false;
  *value = v;
  return true;
}

}  // namespace

bool PicturesAvailable(std::string* /*why*/) { return true; }

// Splits at the first 'x': "640x480" gives 640 and 480, while "640x480x2" fails because "480x2" is
// not all digits; the outputs are written only on success.
bool ParseSize(const std::string& text, int* width, int* height, std::string* error) {
  const size_t x = text.find('x');
  int w = 0, h = 0;
  if (x == std::string::npos || !ParseSide(text.substr(0, x), &w) || !ParseSide(text.substr(x + 1), &h)) {
    *error = "a size is WIDTHxHEIGHT, each from " + std::to_string(kMinSide) + " to " + std::to_string(kMaxSide) +
             ", not '" + text + "'";
    return false;
  }
  *width = w;
  *height = h;
  return true;
}

std::unique_ptr<FramePictures> FramePictures::Create(const PictureOptions& options, MeshSource meshes,
                                                     std::string* error) {
  // Frame divides by every, so zero or negative would break it.
  if (options.every < 1) {
    *error = "pictures need a frame interval of at least 1";
    return nullptr;
  }
  std::error_code ec;
  std::filesystem::create_directories(options.dir, ec);
  // is_directory also refuses a path that exists but is not a folder.
  if (ec || !std::filesystem::is_directory(options.dir, ec)) {
    *error = "cannot create the picture folder " + options.dir + (ec ? ": " + ec.message() : "");
    return nullptr;
  }
  try {
    auto renderer = Renderer::Create(options.width, options.height, std::move(meshes), error);
    if (!renderer) return nullptr;
    return std::unique_ptr<FramePictures>(new FramePictures(options, std::move(renderer)));
  } catch (const std::bad_alloc&) {
    *error = "out of memory for the renderer of " + std::to_string(options.width) + "x" +
             std::to_string(options.height) + " pictures";
    return nullptr;
  }
}

FramePictures::FramePictures(PictureOptions options, std::unique_ptr<Renderer> renderer)
    : options_(std::move(options)), renderer_(std::move(renderer)) {}

void FramePictures::Frame(int frame, std::span<const kivQModelDraw> draws, const Camera& camera) {
  // With every set to 5, frames 0, 5, 10 and so on are drawn; negative frames never are.
  if (failed() || frame < 0 || frame % options_.every != 0) return;
  char name[32];
  // Zero-padding to five digits keeps names in frame order up to 99999: frame 7 becomes
  // frame_00007.png.
  std::snprintf(name, sizeof name, "frame_%05d.png", frame);
  const std::string path = (std::filesystem::path(options_.dir) / name).string();
  // A picture the memory cannot hold stops the pictures, not the scene.
  try {
    Image image;
    // Counts draws without a usable mesh, summed over all pictures.
    skipped_ += renderer_->Render(draws, camera, &image).skipped;
    // A failed write leaves its message in error_ and the path unrecorded.
    if (!WritePng(path, image, &error_)) return;
    written_.push_back(path);
    // Only the first kSheetFrames written pictures reach the sheet.
    if (thumbnails_.size() < kSheetFrames) thumbnails_.push_back(Thumbnail(image, kThumbnailSide));
  } catch (const std::bad_alloc&) {
    error_ = "out of memory for the picture '" + path + "' (" + std::to_string(options_.width) + "x" +
             std::to_string(options_.height) + ")";
  }
}

bool FramePictures::Finish() {
  // With no thumbnails no sheet is made, and the result reports only earlier failures.
  if (thumbnails_.empty()) return !failed();
  const std::string path = (std::filesystem::path(options_.dir) / "contact_sheet.png").string();
  std::string error;
  try {
    // A grid of four by four cells on a dark, opaque background.
    const Image sheet = ContactSheet(thumbnails_, 4, 4, {24, 24, 28, 255});
    // Frees the thumbnails before the sheet is encoded.
    thumbnails_.clear();
    if (!WritePng(path, sheet, &error)) {
      // Joins the sheet's error onto an earlier one instead of replacing it.
      error_ = failed() ? error_ + "; " + error : error;
      return false;
    }
  } catch (const std::bad_alloc&) {
    thumbnails_.clear();
    error = "out of memory for the contact sheet '" + path + "'";
    error_ = failed() ? error_ + "; " + error : error;
    return false;
  }
  sheet_ = path;
  return true;
}

}  // namespace towerrender
