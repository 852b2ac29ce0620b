// Where the panels stand in a window of width x height pixels: each against a corner, so the
// scene keeps the middle (the first view keeps its towers there, viewCamera.h), at a size that
// fits its contents. A panel follows its corner when
// the window is resized and never leaves the window; one the user dragged keeps its distance
// from its corner. The window tests read the pictures with the same rectangles.
#pragma once

#include <algorithm>

namespace towerview {

struct PanelRect {
  float x, y, width, height;
  bool Contains(float px, float py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

enum class Corner { kTopLeft, kTopRight, kBottomLeft };

// A panel's corner, its distance from that corner's two edges, and its size.
struct PanelSpot {
  Corner corner;
  float dx, dy, width, height;
};

inline constexpr float kPanelGap = 8.0f;
inline constexpr PanelSpot kFrameSpot{Corner::kTopLeft, kPanelGap, kPanelGap, 330, 136};
inline constexpr PanelSpot kMathSpot{Corner::kTopLeft, kPanelGap, 2 * kPanelGap + 136, 330, 64};
inline constexpr PanelSpot kTowersSpot{Corner::kTopRight, kPanelGap, kPanelGap, 420, 260};
inline constexpr PanelSpot kSettingsSpot{Corner::kTopLeft, kPanelGap, 3 * kPanelGap + 136 + 64, 330, 158};
inline constexpr PanelSpot kConsoleSpot{Corner::kBottomLeft, kPanelGap, kPanelGap, 560, 210};

// The panel `dx`, `dy` from its corner of a width x height window, kept inside the window
// (against its top left corner when the window is smaller than the panel).
inline PanelRect RectAt(const PanelSpot& spot, float dx, float dy, int width, int height) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  float x = spot.corner == Corner::kTopRight ? w - dx - spot.width : dx;
  float y = spot.corner == Corner::kBottomLeft ? h - dy - spot.height : dy;
  x = std::clamp(x, 0.0f, std::max(0.0f, w - spot.width));
  y = std::clamp(y, 0.0f, std::max(0.0f, h - spot.height));
  return {x, y, spot.width, spot.height};
}

// Where each panel stands when nobody moved it.
inline PanelRect FrameRect(int width, int height) { return RectAt(kFrameSpot, kFrameSpot.dx, kFrameSpot.dy, width, height); }
inline PanelRect MathRect(int width, int height) { return RectAt(kMathSpot, kMathSpot.dx, kMathSpot.dy, width, height); }
inline PanelRect TowersRect(int width, int height) {
  return RectAt(kTowersSpot, kTowersSpot.dx, kTowersSpot.dy, width, height);
}
inline PanelRect SettingsRect(int width, int height) {
  return RectAt(kSettingsSpot, kSettingsSpot.dx, kSettingsSpot.dy, width, height);
}
inline PanelRect ConsoleRect(int width, int height) {
  return RectAt(kConsoleSpot, kConsoleSpot.dx, kConsoleSpot.dy, width, height);
}

// The LOD_range slider: the first line of the settings panel, this wide.
inline constexpr float kSliderWidth = 200.0f;
inline constexpr float kLodRangeMin = 1.0f;
inline constexpr float kLodRangeMax = 200.0f;

}  // namespace towerview
