/*
 * An orbit camera that stores a target point, a distance and yaw and pitch in degrees, and derives
 * the eye from them through Back whenever it is needed, so every move only edits those four
 * values. Orbit, Pan, Zoom and Fly change them from input; Frame, Fit and LookFrom set them from a
 * box or from an eye and target; StartCamera and FirstView build opening cameras from the scene's
 * extent. View hands eye, target and world up to the renderer, and RayThroughPixel and
 * ProjectToPixel rebuild the same basis from that FrameCamera to map between pixels and world
 * rays. RayHitsBox, PickTower and TowersBox use the actors' boxes for picking and framing, and
 * FarPlane stretches the far plane over a box.
 */
#include "viewCamera.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "actActor.h"
#include "rxPluginHost.h"
#include "towerRender.h"

namespace towerview {
namespace {

// Angles are kept in degrees and converted with this factor only where trigonometry needs them.
constexpr float kRadians = 3.14159265f / 180.0f;
const Vec3 kUp{0.0f, 1.0f, 0.0f};

Vec3 FromMx(const MXVECTOR3& v) { return {v.x, v.y, v.z}; }
MXVECTOR3 ToMx(const Vec3& v) { return {v.x, v.y, v.z}; }

// Halved before the sum: a finite box near the float range's end has a finite middle, where
// (lo + hi) / 2 would be infinite.
float Middle(float lo, float hi) { return lo * 0.5f + hi * 0.5f; }
Vec3 Middle(const Vec3& lo, const Vec3& hi) { return {Middle(lo.x, hi.x), Middle(lo.y, hi.y), Middle(lo.z, hi.z)}; }

// Unit vector from the target to the eye.
Vec3 Back(float yaw, float pitch) {
  // With yaw 0 and pitch 0 the result is (0, 0, 1): the eye sits on +z of the target and looks
  // toward -z. Yaw 90 gives (1, 0, 0).
  const float y = yaw * kRadians, p = pitch * kRadians;
  return {std::cos(p) * std::sin(y), std::sin(p), std::cos(p) * std::cos(y)};
}

}  // namespace

void OrbitCamera::Orbit(float dxPixels, float dyPixels) {
  // Each pixel turns 0.3 degrees. fmod keeps yaw within (-360, 360) with the sign of its argument.
  // Pitch stops at ±89 so forward never lines up with kUp, which keeps Cross(forward, kUp) in Pan,
  // Fly and Fit from vanishing.
  yaw_ = std::fmod(yaw_ - dxPixels * 0.3f, 360.0f);
  pitch_ = std::clamp(pitch_ + dyPixels * 0.3f, -89.0f, 89.0f);
}

void OrbitCamera::Pan(float dxPixels, float dyPixels, int viewHeight) {
  // World size of one pixel at the target's depth: the visible height there is 2 * distance *
  // tan(fov / 2), shared among viewHeight rows. max(viewHeight, 1) prevents division by zero.
  const float perPixel = 2.0f * distance_ * std::tan(kFovYDegrees * kRadians / 2.0f) / static_cast<float>(std::max(viewHeight, 1));
  const Vec3 forward = Back(yaw_, pitch_) * -1.0f;
  const Vec3 right = rxvector::Normalized(rxvector::Cross(forward, kUp), Vec3{1.0f, 0.0f, 0.0f});
  const Vec3 up = rxvector::Cross(right, forward);
  // Right is subtracted and up added because pixel y grows downward, so the scene follows the
  // cursor.
  target_ = target_ - right * (dxPixels * perPixel) + up * (dyPixels * perPixel);
}

// Each notch multiplies the distance by 0.88: three notches give 0.88^3 ≈ 0.68 of it. Negative
// notches zoom out. The result stays in [1, kMaxDistance].
void OrbitCamera::Zoom(float notches) { distance_ = std::clamp(distance_ * std::pow(0.88f, notches), 1.0f, kMaxDistance); }

void OrbitCamera::Fly(float forward, float right, float up, float seconds) {
  // Speed in units per second grows with the zoom distance, with a floor of 20. At distance 50 a
  // 0.1 s step moves 5 units.
  const float speed = std::max(20.0f, distance_) * seconds;
  const Vec3 ahead = Back(yaw_, pitch_) * -1.0f;
  const Vec3 side = rxvector::Normalized(rxvector::Cross(ahead, kUp), Vec3{1.0f, 0.0f, 0.0f});
  // Vertical flight uses world up, while forward follows the pitch.
  target_ = target_ + ahead * (forward * speed) + side * (right * speed) + kUp * (up * speed);
}

void OrbitCamera::Frame(const Vec3& lo, const Vec3& hi) {
  target_ = Middle(lo, hi);
  // Half the box diagonal is the radius of a sphere around the box, at least 1.
  const float radius = std::max(rxvector::Length(hi - lo) * 0.5f, 1.0f);
  // At distance r / sin(fov / 2) that sphere just touches the top and bottom of the view, and 1.15
  // adds a margin. Only the vertical field is considered here, unlike Fit.
  distance_ = std::clamp(1.15f * radius / std::sin(kFovYDegrees * kRadians / 2.0f), 1.0f, kMaxDistance);
}

// The eye is recomputed from target, angles and distance on each call.
Vec3 OrbitCamera::Eye() const { return target_ + Back(yaw_, pitch_) * distance_; }

towerhost::FrameCamera OrbitCamera::View() const { return {ToMx(Eye()), ToMx(target_), ToMx(kUp)}; }

// Inverse of Eye: recovers target, distance and angles from an eye point.
void OrbitCamera::LookFrom(const Vec3& eye, const Vec3& target) {
  const Vec3 back = eye - target;
  const float length = rxvector::Length(back);
  // Eye and target closer than 1e-3, or an infinite or NaN length, leave the camera unchanged. The
  // negated comparison also rejects NaN.
  if (!(length > 1e-3f) || !std::isfinite(length)) return;
  target_ = target;
  distance_ = std::clamp(length, 1.0f, kMaxDistance);
  // The inner clamp keeps rounding just outside [-1, 1] from making asin NaN.
  pitch_ = std::clamp(std::asin(std::clamp(back.y / length, -1.0f, 1.0f)) / kRadians, -89.0f, 89.0f);
  // atan2(x, z) inverts Back's sin(yaw) and cos(yaw) terms. Because distance is clamped, the eye
  // is reproduced exactly only when its distance lies in [1, kMaxDistance].
  yaw_ = std::atan2(back.x, back.z) / kRadians;
}

namespace {

// The renderer's frame (towerrender's MakeBasis): right = forward x up.
struct Basis {
  Vec3 eye, forward, right, up;
  float tanHalf;
};

Basis BasisOf(const towerhost::FrameCamera& camera) {
  Basis b;
  b.eye = FromMx(camera.eye);
  b.forward = rxvector::Normalized(FromMx(camera.target) - b.eye, Vec3{0.0f, 0.0f, -1.0f});
  b.right = rxvector::Normalized(rxvector::Cross(b.forward, FromMx(camera.up)), Vec3{1.0f, 0.0f, 0.0f});
  b.up = rxvector::Cross(b.right, b.forward);
  b.tanHalf = std::tan(kFovYDegrees * kRadians / 2.0f);
  return b;
}

}  // namespace

// Returns a unit ray from the eye through the centre of pixel (x, y), with y counted downward from
// the top.
ViewRay RayThroughPixel(const towerhost::FrameCamera& camera, float x, float y, int width, int height) {
  const Basis b = BasisOf(camera);
  const float w = static_cast<float>(std::max(width, 1)), h = static_cast<float>(std::max(height, 1));
  // The +0.5 aims at the pixel's centre. For width 800, x = 399.5 gives 0, and x = 0 gives
  // -0.99875.
  const float ndcX = 2.0f * (x + 0.5f) / w - 1.0f;
  const float ndcY = 1.0f - 2.0f * (y + 0.5f) / h;
  // The horizontal offset is scaled by the aspect w / h so the vertical field stays fixed.
  const Vec3 direction = b.forward + b.right * (ndcX * b.tanHalf * w / h) + b.up * (ndcY * b.tanHalf);
  return {b.eye, rxvector::Normalized(direction, b.forward)};
}

// Inverse of RayThroughPixel. It writes *x and *y only when it returns true, that is, when the
// point lies more than 1e-3 in front of the eye.
bool ProjectToPixel(const towerhost::FrameCamera& camera, const Vec3& point, int width, int height, float* x, float* y) {
  const Basis b = BasisOf(camera);
  const Vec3 d = point - b.eye;
  const float depth = rxvector::Dot(d, b.forward);
  if (!(depth > 1e-3f)) return false;
  const float w = static_cast<float>(std::max(width, 1)), h = static_cast<float>(std::max(height, 1));
  // Dividing by depth * tanHalf * aspect undoes RayThroughPixel's scaling, so a point on that ray
  // maps back to its own pixel.
  const float ndcX = rxvector::Dot(d, b.right) / (depth * b.tanHalf * w / h);
  const float ndcY = rxvector::Dot(d, b.up) / (depth * b.tanHalf);
  *x = (ndcX + 1.0f) * 0.5f * w - 0.5f;
  *y = (1.0f - ndcY) * 0.5f * h - 0.5f;
  return true;
}

OrbitCamera StartCamera(int towers) {
  OrbitCamera camera;
  // The x of the last tower when towers stand kTowerSpacing apart from x = 0. A count below 1 is
  // treated as 1.
  const float last = static_cast<float>(std::max(towers, 1) - 1) * towerhost::kTowerSpacing;
  camera.Frame({-kStartMargin, 0.0f, -kStartMargin}, {last + kStartMargin, kStartHeight, kStartMargin});
  return camera;
}

void OrbitCamera::SetAngles(float yawDegrees, float pitchDegrees) {
  yaw_ = std::fmod(yawDegrees, 360.0f);
  pitch_ = std::clamp(pitchDegrees, -89.0f, 89.0f);
}

// Places the target at the box's middle, keeps the angles, and searches for the smallest distance
// at which the whole box shows.
void OrbitCamera::Fit(const Vec3& lo, const Vec3& hi, float aspect, float fillX, float fillY) {
  target_ = Middle(lo, hi);
  const float tanHalf = std::tan(kFovYDegrees * kRadians / 2.0f);
  const Vec3 forward = Back(yaw_, pitch_) * -1.0f;
  const Vec3 right = rxvector::Normalized(rxvector::Cross(forward, kUp), Vec3{1.0f, 0.0f, 0.0f});
  const Vec3 up = rxvector::Cross(right, forward);
  // Whether every corner shows within the fill of the view's half width and half height.
  const auto fits = [&](float distance) {
    const Vec3 eye = target_ - forward * distance;
    for (int corner = 0; corner < 8; ++corner) {
      // Bit 0 picks x, bit 1 picks y and bit 2 picks z, so corner 5 is (hi.x, lo.y, hi.z).
      const Vec3 d = Vec3{corner & 1 ? hi.x : lo.x, corner & 2 ? hi.y : lo.y, corner & 4 ? hi.z : lo.z} - eye;
      const float depth = rxvector::Dot(d, forward);
      // A corner at or behind the eye plane can never be inside the view.
      if (!(depth > 1e-3f)) return false;
      if (std::fabs(rxvector::Dot(d, right)) > fillX * depth * tanHalf * aspect ||
          std::fabs(rxvector::Dot(d, up)) > fillY * depth * tanHalf)
        return false;
    }
    return true;
  };
  // Bisection over [1, kMaxDistance]. far only ever takes distances that fit, so if none fits it
  // stays at kMaxDistance. The search treats fitting as holding for every distance beyond the
  // first that fits.
  float near = 1.0f, far = kMaxDistance;
  if (fits(near)) far = near;
  // It stops after 40 halvings or when the interval is under 0.1% of far.
  for (int step = 0; step < 40 && far - near > 1e-3f * far; ++step) {
    const float middle = 0.5f * (near + far);
    (fits(middle) ? far : near) = middle;
  }
  distance_ = far;
}

// Fits the whole box from a fixed pitch. If that leaves the actors too small on a long row, it
// views the row from beside its start instead.
OrbitCamera FirstView(const Vec3& lo, const Vec3& hi, float actorHeight, int width, int height) {
  const float aspect = static_cast<float>(std::max(width, 1)) / static_cast<float>(std::max(height, 1));
  OrbitCamera whole;
  whole.SetAngles(0.0f, kFirstViewPitch);
  whole.Fit(lo, hi, aspect, kFirstViewFillX, kFirstViewFillY);
  const float tanHalf = std::tan(kFovYDegrees * kRadians / 2.0f);
  const float size = std::max(actorHeight, 1.0f);
  // Actor height in pixels at the fitted distance: size * height / (2 * distance * tanHalf).
  const float pixels = size * static_cast<float>(std::max(height, 1)) / (2.0f * whole.Distance() * tanHalf);
  const float spanX = hi.x - lo.x, spanZ = hi.z - lo.z;
  // A row test. With spanX 1000, spanZ 10 and size 10, 1000 > 40 + 40, so the box counts as a row.
  const bool row = std::max(spanX, spanZ) > 4.0f * std::min(spanX, spanZ) + 4.0f * size;
  if (pixels >= kReadablePixels || !row) return whole;

  // Along the row (x or z), from beside its start, `side` out of it and `back` before it: the
  // first tower and the row's far end then lie on either side of the middle, kFirstViewFillX
  // of the view's half width from it.
  const bool alongX = spanX >= spanZ;
  const Vec3 along = alongX ? Vec3{1.0f, 0.0f, 0.0f} : Vec3{0.0f, 0.0f, 1.0f};
  const Vec3 out = alongX ? Vec3{0.0f, 0.0f, 1.0f} : Vec3{1.0f, 0.0f, 0.0f};
  // Seen from the eye, the first tower lies apart radians off the row's direction, because
  // tan(apart) = side / back.
  const float halfWidth = std::atan(tanHalf * aspect);  // half the view's width, in radians
  const Vec3 start = alongX ? Vec3{lo.x, 0.0f, Middle(lo.z, hi.z)} : Vec3{Middle(lo.x, hi.x), 0.0f, lo.z};
  const float rowHalfWidth = alongX ? spanZ / 2.0f : spanX / 2.0f;
  const float side = rowHalfWidth + 5.0f * size;
  // The cap of 1.4 stays below a right angle, so tan(apart) is positive and finite.
  const float apart = std::min(2.0f * kFirstViewFillX * halfWidth, 1.4f);
  const float back = side / std::tan(apart);
  const Vec3 eye = start - along * back + out * side + kUp * (0.9f * size);
  // Halfway between the row's direction and the first tower's.
  const float turn = 0.5f * apart;
  const Vec3 ahead = along * std::cos(turn) + out * -std::sin(turn);
  // The eye-to-target distance equals the distance to the row's start. The target is then lowered
  // to half the actor height while the eye stands at 0.9 of it, so the view tilts down a little.
  Vec3 target = eye + ahead * std::hypot(side, back);
  target.y = 0.5f * size;
  OrbitCamera camera;
  camera.LookFrom(eye, target);
  return camera;
}

// The far plane must reach the box's farthest corner from the eye with 5% spare. It never drops
// below the renderer's default or four times the orbit distance.
float FarPlane(const OrbitCamera& camera, const Vec3& lo, const Vec3& hi) {
  const Vec3 eye = camera.Eye();
  float farthest = 0.0f;
  for (int corner = 0; corner < 8; ++corner) {
    const Vec3 p{corner & 1 ? hi.x : lo.x, corner & 2 ? hi.y : lo.y, corner & 4 ? hi.z : lo.z};
    farthest = std::max(farthest, rxvector::Length(p - eye));
  }
  const float usual = towerrender::Camera{}.farPlane;
  return std::max({usual, 4.0f * camera.Distance(), 1.05f * farthest});
}

// Slab test. It returns the ray parameter where the ray enters the box, 0 when the origin is
// inside, or -1 on a miss. The parameter is in units of the direction's length.
float RayHitsBox(const ViewRay& ray, const Vec3& lo, const Vec3& hi) {
  // Starting enter at 0 makes boxes wholly behind the origin miss.
  float enter = 0.0f, leave = std::numeric_limits<float>::infinity();
  const float origin[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
  const float direction[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
  const float low[3] = {lo.x, lo.y, lo.z}, high[3] = {hi.x, hi.y, hi.z};
  for (int axis = 0; axis < 3; ++axis) {
    if (!(low[axis] <= high[axis])) return -1.0f;  // an empty or NaN box
    // A ray parallel to these slabs hits only if its origin lies between them, and skipping the
    // division avoids dividing by zero.
    if (direction[axis] == 0.0f) {
      if (origin[axis] < low[axis] || origin[axis] > high[axis]) return -1.0f;
      continue;
    }
    float t0 = (low[axis] - origin[axis]) / direction[axis];
    float t1 = (high[axis] - origin[axis]) / direction[axis];
    if (t0 > t1) std::swap(t0, t1);
    enter = std::max(enter, t0);
    leave = std::min(leave, t1);
    if (enter > leave) return -1.0f;
  }
  return enter;
}

// Returns the id of the tower whose box the ray enters first, or -1. On equal distances the
// earlier tower in the list wins, because the test is a strict <.
int PickTower(const ViewRay& ray, const std::vector<towerhost::Tower>& towers) {
  int picked = -1;
  float nearest = std::numeric_limits<float>::infinity();
  for (const auto& t : towers) {
    MXVECTOR3 lo{}, hi{};
    kivPluginHost_GetBox(*t.actor, lo, hi);
    const float hit = RayHitsBox(ray, FromMx(lo), FromMx(hi));
    if (hit >= 0.0f && hit < nearest) {
      nearest = hit;
      picked = t.id;
    }
  }
  return picked;
}

// Unites the boxes of all towers, or of the tower with this id when id >= 0. It returns false and
// leaves *lo and *hi untouched when no tower matched.
bool TowersBox(const std::vector<towerhost::Tower>& towers, int id, Vec3* lo, Vec3* hi) {
  bool any = false;
  for (const auto& t : towers) {
    if (id >= 0 && t.id != id) continue;
    MXVECTOR3 a{}, b{};
    kivPluginHost_GetBox(*t.actor, a, b);
    if (!any) {
      *lo = FromMx(a);
      *hi = FromMx(b);
      any = true;
    } else {
      *lo = {std::min(lo->x, a.x), std::min(lo->y, a.y), std::min(lo->z, a.z)};
      *hi = {std::max(hi->x, b.x), std::max(hi->y, b.y), std::max(hi->z, b.z)};
    }
  }
  return any;
}

}  // namespace towerview
