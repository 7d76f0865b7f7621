// Camera: turns screen points into rays and world points into screen points.
//
// A camera is a component; it looks along its object's forward axis (+z unturned) from the
// object's world position (the origin, looking along +z, when the object has no transform). The
// view covers the whole screen (Screen::width x Screen::height pixels, origin bottom-left).
// Orthographic cameras see `orthographicSize` world units up and down from the centre;
// perspective ones `fieldOfView` degrees top to bottom. Main thread only.
#pragma once

#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/geometry.h"
#include "sprout/engine/core/math.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/scene/transform.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class Camera : public Component {
 public:
  Camera();
  ~Camera() override;

  bool orthographic = false;
  float orthographicSize = 5;
  float fieldOfView = 60;
  float nearClipPlane = 0.3f;
  float farClipPlane = 1000;

  // The first enabled camera on an active object tagged "MainCamera", or null.
  static Camera* main();
  // Every enabled camera on an active object, in creation order.
  static std::vector<Camera*> allCameras();

  // Screen width over height; 1 while the screen size is unknown.
  float aspect() const;
  // The ray from the camera through a screen point (pixels; z is ignored). It starts on the
  // near plane and has unit length.
  Ray ScreenPointToRay(Vector3 screenPoint) const;
  Ray ScreenPointToRay(Vector2 screenPoint) const { return ScreenPointToRay(Vector3(screenPoint)); }
  // The screen point of a world point: x and y in pixels, z its distance in front of the
  // camera along the view axis (negative behind it).
  Vector3 WorldToScreenPoint(Vector3 world) const;
  // The world point at screen (x, y), `screen.z` world units in front of the camera.
  Vector3 ScreenToWorldPoint(Vector3 screen) const;

 private:
  // Everything the screen <-> world mappings need: the screen size, the camera's position and
  // axes in the world, and half the view's width and height (at distance 1 for perspective).
  struct View {
    float w, h, halfW, halfH;
    Vector3 pos, right, up, forward;
    // Screen point -> -1..1 across the view.
    float Nx(float x) const { return 2 * x / w - 1; }
    float Ny(float y) const { return 2 * y / h - 1; }
  };
  View GetView() const;
};

// Finds the world point where a screen point's ray meets the plane of `target` (its forward
// axis is the plane's normal). `camera` null maps screen x and y 1:1 onto world x and y (the
// screen-space overlay convention) and looks along +z. False, with `out` untouched, when the ray
// runs parallel to the plane or meets it behind the camera.
bool ScreenPointToWorldPointInPlane(const Transform* target, Vector2 screenPoint,
                                    const Camera* camera, Vector3* out);

}  // namespace sprout::engine

SPROUT_API_END
