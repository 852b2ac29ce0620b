#include "towerImage.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "kivFileCheck.h"
#include "kivFileOut.h"
#include "mxmath.h"

namespace towerrender {
namespace {

// A picture file as a stream, refused when it is not a regular file: a FIFO named like a
// picture would otherwise hold the run forever.
FILE* OpenChecked(const std::string& path, int flags, const char* mode, std::string* error) {
  const int fd = kivFile_OpenChecked(path, flags, 0666, kivFileKinds::Regular, error);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, mode);
  if (file == nullptr) {
    if (error) *error = "cannot open '" + path + "': " + std::strerror(errno);
    ::close(fd);
  }
  return file;
}

}  // namespace

Image::Image(int w, int h, Rgba fill) : width(w), height(h) {
  rgba.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = fill.r;
    rgba[i + 1] = fill.g;
    rgba[i + 2] = fill.b;
    rgba[i + 3] = fill.a;
  }
}

Rgba Image::at(int x, int y) const {
  const uint8_t* p = &rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
  return {p[0], p[1], p[2], p[3]};
}

void Image::set(int x, int y, Rgba c) {
  uint8_t* p = &rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
  p[3] = c.a;
}

bool WritePng(const std::string& path, const Image& image, std::string* error) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4) {
    if (error) *error = "cannot write '" + path + "': the picture is empty or malformed";
    return false;
  }
  std::vector<uint8_t> rgb(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3);
  for (size_t src = 0, dst = 0; src < image.rgba.size(); src += 4, dst += 3) {
    std::memcpy(&rgb[dst], &image.rgba[src], 3);
  }
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  // Encoded in memory first, so the file is written whole through the platform's output
  // (a new file renamed over the old one) or not at all.
  png_alloc_size_t size = 0;
  std::vector<uint8_t> encoded;
  if (png_image_write_get_memory_size(png, size, 0, rgb.data(), 0, nullptr)) {
    encoded.resize(size);
    if (!png_image_write_to_memory(&png, encoded.data(), &size, 0, rgb.data(), 0, nullptr)) encoded.clear();
  }
  if (encoded.empty()) {
    if (error) *error = "cannot encode '" + path + "': " + png.message;
    png_image_free(&png);
    return false;
  }
  // A link planted at the picture's name is refused: the picture would land on whatever it
  // points to, outside the picture folder (and were one planted after this look, the new
  // file replaces the link, never what it points to). A FIFO named like a picture would
  // hold the run. A hard link keeps its old content under its other names.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (error) *error = "cannot write '" + path + "': it is a symbolic link, which a picture never replaces";
    return false;
  }
  if (!kivFile_CheckKind(path, kivFileKinds::Regular, error)) return false;
  errno = 0;
  kivFileOut* out = kivFileOut_OpenName(path.c_str());
  bool written = out != nullptr;
  if (written && !kivFileOut_Write(out, encoded.data(), size)) {
    kivFileOut_Abort(out);  // keeps the write's errno
    written = false;
  } else if (written) {
    written = kivFileOut_Close(out) != 0;
  }
  if (!written && error)
    *error = "cannot write '" + path + "': " + (errno != 0 ? kivFileOut_OpenReason(errno) : "no byte written");
  return written;
}

bool ReadPng(const std::string& path, Image* image, std::string* error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  FILE* file = OpenChecked(path, O_RDONLY, "rb", error);
  if (file == nullptr) return false;
  if (!png_image_begin_read_from_stdio(&png, file)) {
    if (error) *error = "cannot read '" + path + "': " + png.message;
    png_image_free(&png);
    std::fclose(file);
    return false;
  }
  png.format = PNG_FORMAT_RGBA;
  Image result(static_cast<int>(png.width), static_cast<int>(png.height));
  const bool read = png_image_finish_read(&png, nullptr, result.rgba.data(), 0, nullptr) != 0;
  if (!read) {
    if (error) *error = "cannot read '" + path + "': " + png.message;
    png_image_free(&png);
  }
  std::fclose(file);
  if (!read) return false;
  *image = std::move(result);
  return true;
}

Image Thumbnail(const Image& image, int maxSide) {
  maxSide = std::max(maxSide, 1);
  Image out = image;
  while (out.width > maxSide || out.height > maxSide) {
    Image half((out.width + 1) / 2, (out.height + 1) / 2);
    MXImageHalveXRGB(half.rgba.data(), static_cast<uint32_t>(half.width) * 4, out.rgba.data(),
                     static_cast<uint32_t>(out.width) * 4, static_cast<uint32_t>(out.width),
                     static_cast<uint32_t>(out.height));
    out = std::move(half);
  }
  return out;
}

Image ContactSheet(std::span<const Image> frames, int columns, int gap, Rgba background) {
  if (frames.empty()) return {};
  columns = std::clamp(columns, 1, static_cast<int>(frames.size()));
  gap = std::max(gap, 0);
  int cellW = 0, cellH = 0;
  for (const Image& f : frames) {
    cellW = std::max(cellW, f.width);
    cellH = std::max(cellH, f.height);
  }
  const int rows = (static_cast<int>(frames.size()) + columns - 1) / columns;
  Image sheet(columns * cellW + (columns + 1) * gap, rows * cellH + (rows + 1) * gap, background);
  for (size_t i = 0; i < frames.size(); ++i) {
    const Image& f = frames[i];
    const int x0 = gap + static_cast<int>(i % static_cast<size_t>(columns)) * (cellW + gap);
    const int y0 = gap + static_cast<int>(i / static_cast<size_t>(columns)) * (cellH + gap);
    for (int y = 0; y < f.height; ++y) {
      std::memcpy(&sheet.rgba[(static_cast<size_t>(y0 + y) * static_cast<size_t>(sheet.width) + static_cast<size_t>(x0)) * 4],
                  &f.rgba[static_cast<size_t>(y) * static_cast<size_t>(f.width) * 4], static_cast<size_t>(f.width) * 4);
    }
  }
  return sheet;
}

}  // namespace towerrender
