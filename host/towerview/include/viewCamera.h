// towerview's camera: it orbits a target point, pans in the view plane, zooms towards the
// target, flies, and frames a box. The renderer's lens (towerrender::Camera's field of view)
// is the one picking assumes.
#pragma once

#include "rxVector3.h"
#include "scene.h"

namespace towerview {

using Vec3 = rxvector::Vec3<float>;

inline constexpr float kFovYDegrees = 45.0f;  // towerrender::Camera's default
// The farthest the eye stands from its target: enough to frame the largest grid a scene holds.
inline constexpr float kMaxDistance = 100000.0f;
// The first view frames the row of towers' feet, this far around them and this high.
inline constexpr float kStartMargin = 15.0f;
inline constexpr float kStartHeight = 10.0f;

struct ViewRay {
  Vec3 origin;
  Vec3 direction;  // unit length
};

class OrbitCamera {
 public:
  // Degrees per pixel dragged: right turns the view about the target to the right's side,
  // down raises the eye. The eye stays between 89 degrees below and above the horizon.
  void Orbit(float dxPixels, float dyPixels);
  // Moves the target with the mouse: a drag of the whole view height moves it by the view's
  // height at the target's distance.
  void Pan(float dxPixels, float dyPixels, int viewHeight);
  // Each wheel notch forward brings the eye 12% closer; the distance stays in 1..kMaxDistance.
  void Zoom(float notches);
  // Moves eye and target along the view (forward), across it (right) and up, at a speed that
  // grows with the distance to the target, for `seconds`.
  void Fly(float forward, float right, float up, float seconds);
  // Looks at the box's centre from far enough for the whole box to show.
  void Frame(const Vec3& lo, const Vec3& hi);
  // Looks at the box's centre from as near as every corner of it shows within `fillX` of the
  // half width and `fillY` of the half height of a view of that aspect (width / height).
  void Fit(const Vec3& lo, const Vec3& hi, float aspect, float fillX, float fillY);
  // Turns the eye to `yawDegrees` about the target and `pitchDegrees` above the horizon.
  void SetAngles(float yawDegrees, float pitchDegrees);

  towerhost::FrameCamera View() const;
  Vec3 Eye() const;
  Vec3 Target() const { return target_; }
  float Distance() const { return distance_; }
  // Takes over another camera's eye and target (e.g. leaving the path camera).
  void LookFrom(const Vec3& eye, const Vec3& target);

 private:
  Vec3 target_{0.0f, 5.0f, 0.0f};
  float yaw_ = 0.0f;     // degrees about y, 0: the eye on +z of the target
  float pitch_ = 20.0f;  // degrees above the horizon
  float distance_ = 120.0f;
};

// The view before the towers' boxes are known (the first frame's levels of detail): the row
// of `towers` towers as towerhost's scene places them, framed with kStartMargin around their
// feet and kStartHeight above.
OrbitCamera StartCamera(int towers);

// Towers drawn this many pixels tall or more can be told apart.
inline constexpr float kReadablePixels = 40.0f;
// The first view of a whole scene: from this far above the horizon, the scene's box within
// this much of the view's half width and height, in the middle that the panels leave free.
inline constexpr float kFirstViewPitch = 30.0f;
inline constexpr float kFirstViewFillX = 0.45f;
inline constexpr float kFirstViewFillY = 0.6f;

// The first view of towers whose boxes fill [lo, hi], each `actorHeight` tall, in a window
// of width x height pixels. The whole box from the front and above (Frame) when its towers
// stand kReadablePixels tall or more there, or when they cover a square rather than a row;
// else a view along the row from beside its first tower, which stands large in the
// foreground while the row recedes to the horizon, every tower of it in the view.
OrbitCamera FirstView(const Vec3& lo, const Vec3& hi, float actorHeight, int width, int height);
// The far plane that keeps every point of [lo, hi] in the view of `camera`: at least the
// renderer's usual one and four times the distance to the target.
float FarPlane(const OrbitCamera& camera, const Vec3& lo, const Vec3& hi);

// The ray from the camera's eye through the centre of pixel (x, y) of a width x height
// view (top row 0), through the renderer's lens.
ViewRay RayThroughPixel(const towerhost::FrameCamera& camera, float x, float y, int width, int height);
// Where a world point shows in a width x height view; false when it lies behind the eye.
bool ProjectToPixel(const towerhost::FrameCamera& camera, const Vec3& point, int width, int height, float* x, float* y);

// The ray's distance to the box's entry point (0 when it starts inside), or a negative
// number when it misses.
float RayHitsBox(const ViewRay& ray, const Vec3& lo, const Vec3& hi);

// The id of the tower whose box (GetBox) the ray meets first, or -1.
int PickTower(const ViewRay& ray, const std::vector<towerhost::Tower>& towers);

// The box around every tower (their GetBox), or the one of `id`; false when there is none.
bool TowersBox(const std::vector<towerhost::Tower>& towers, int id, Vec3* lo, Vec3* hi);

}  // namespace towerview
