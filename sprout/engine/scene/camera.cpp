/*
 * Converts between screen pixels and world space through one description of the view, which
 * GetView computes afresh on each call so that it follows the current screen size and transform.
 * Pixels become -1..1 and are scaled by the half extents along the camera's right and up axes;
 * WorldToScreenPoint takes the same steps backwards. The static lookups read a list that cameras
 * join when constructed and leave when destroyed.
 */
#include "sprout/engine/scene/camera.h"

#include <algorithm>
#include <cmath>

#include "sprout/engine/scene/screen.h"

namespace sprout::engine {

namespace {
// Creation order; components register themselves, so World::Reset empties it as it destroys them.
std::vector<Camera*>& Cameras() {
  static std::vector<Camera*> v;
  return v;
}
}  // namespace

Camera::Camera() { Cameras().push_back(this); }
Camera::~Camera() { std::erase(Cameras(), this); }

Camera* Camera::main() {
  for (Camera* c : Cameras())
    if (c->isActiveAndEnabled() && c->gameObject()->tag == "MainCamera") return c;
  return nullptr;
}

std::vector<Camera*> Camera::allCameras() {
  std::vector<Camera*> out;
  for (Camera* c : Cameras())
    if (c->isActiveAndEnabled()) out.push_back(c);
  return out;
}

float Camera::aspect() const {
  if (Screen::width <= 0 || Screen::height <= 0) return 1;
  return float(Screen::width) / float(Screen::height);
}

Camera::View Camera::GetView() const {
  View v;
  // The fallback of 1 keeps Nx and Ny from dividing by zero while the screen size is unknown.
  v.w = Screen::width > 0 ? float(Screen::width) : 1.0f;
  v.h = Screen::height > 0 ? float(Screen::height) : 1.0f;
  // A fieldOfView of 60 gives tan(30°), about 0.577, at distance 1.
  v.halfH = orthographic ? orthographicSize : std::tan(fieldOfView * 0.5f * Mathf::Deg2Rad);
  v.halfW = v.halfH * aspect();
  Transform* t = Transform::Get(gameObject());
  Quaternion q = t ? t->rotation() : Quaternion::identity;
  v.pos = t ? t->position() : Vector3::zero;
  v.right = q * Vector3::right;
  v.up = q * Vector3::up;
  v.forward = q * Vector3::forward;
  return v;
}

Ray Camera::ScreenPointToRay(Vector3 s) const {
  View v = GetView();
  Vector3 across = v.right * (v.Nx(s.x) * v.halfW) + v.up * (v.Ny(s.y) * v.halfH);
  if (orthographic) return Ray(v.pos + across + v.forward * nearClipPlane, v.forward);
  Vector3 dir = Normalized(v.forward + across);
  // The near plane is measured along the view axis, so a slanted ray must go further to reach it:
  // at 45 degrees `along` is 0.707 and 0.3 becomes about 0.424.
  float along = Dot(dir, v.forward);
  return Ray(v.pos + dir * (along > 0 ? nearClipPlane / along : 0.0f), dir);
}

Vector3 Camera::WorldToScreenPoint(Vector3 world) const {
  View v = GetView();
  Vector3 d = world - v.pos;
  float depth = Dot(d, v.forward), x = Dot(d, v.right), y = Dot(d, v.up);
  // Perspective: what lies `depth` ahead spreads over `depth` times the half extents.
  float spread = orthographic ? 1.0f : (depth != 0 ? depth : 1e-6f);
  // A view with no extent maps to the screen's centre instead of dividing by zero.
  float nx = v.halfW != 0 ? x / (spread * v.halfW) : 0;
  float ny = v.halfH != 0 ? y / (spread * v.halfH) : 0;
  return {(nx + 1) * 0.5f * v.w, (ny + 1) * 0.5f * v.h, depth};
}

Vector3 Camera::ScreenToWorldPoint(Vector3 s) const {
  View v = GetView();
  Vector3 across = v.right * (v.Nx(s.x) * v.halfW) + v.up * (v.Ny(s.y) * v.halfH);
  if (orthographic) return v.pos + across + v.forward * s.z;
  // The direction stays unnormalized: its forward part is exactly 1, so scaling by s.z gives a
  // depth of s.z.
  return v.pos + (v.forward + across) * s.z;
}

bool ScreenPointToWorldPointInPlane(const Transform* target, Vector2 screenPoint,
                                    const Camera* camera, Vector3* out) {
  if (!target) return false;
  Plane plane(target->forward(), target->position());
  // Without a camera the screen is the world's x-y plane: a line along z through the point,
  // meeting the plane wherever it lies.
  Ray ray =
      camera ? camera->ScreenPointToRay(screenPoint) : Ray(Vector3(screenPoint), Vector3::forward);
  float enter = 0;
  if (!plane.Raycast(ray, &enter, camera == nullptr)) return false;
  Vector3 p = ray.GetPoint(enter);
  // A nearly parallel ray can give an overflowing distance; checking before the assignment keeps
  // `out` untouched.
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  *out = p;
  return true;
}

}  // namespace sprout::engine
