// Where the panels first appear in a window of width x height pixels: the corners, so the
// scene keeps the middle. The window tests read the pictures with the same rectangles.
#pragma once

namespace towerview {

struct PanelRect {
  float x, y, width, height;
  bool Contains(float px, float py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

inline PanelRect FrameRect(int /*width*/, int /*height*/) { return {8, 8, 330, 170}; }
inline PanelRect MathRect(int /*width*/, int /*height*/) { return {8, 184, 330, 64}; }
inline PanelRect ConsoleRect(int /*width*/, int height) { return {8, static_cast<float>(height) - 218, 560, 210}; }
inline PanelRect TowersRect(int width, int /*height*/) { return {static_cast<float>(width) - 338, 8, 330, 250}; }
inline PanelRect SettingsRect(int width, int /*height*/) { return {static_cast<float>(width) - 338, 264, 330, 200}; }

// The LOD_range slider: the first line of the settings panel, this wide.
inline constexpr float kSliderWidth = 200.0f;
inline constexpr float kLodRangeMin = 1.0f;
inline constexpr float kLodRangeMax = 200.0f;

}  // namespace towerview
