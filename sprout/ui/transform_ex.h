// TransformEx: set one coordinate of a node's position, scale or rectangle, keeping the others.
// Each reads the current value, replaces one component and writes it back. A null node changes
// nothing (with a warning). Main thread only.
#pragma once

#include "sprout/engine/core/export.h"
#include "sprout/engine/scene/rect_transform.h"
#include "sprout/engine/scene/transform.h"

SPROUT_API_BEGIN

namespace sprout {

class TransformEx {
 public:
  // Anchored position of a UI rectangle.
  static void SetAnchoredPosX(engine::RectTransform* t, float newX);
  static void SetAnchoredPosY(engine::RectTransform* t, float newY);
  // Size relative to the anchors (sizeDelta).
  static void SetWidth(engine::RectTransform* t, float newX);
  static void SetHeight(engine::RectTransform* t, float newY);
  // World position.
  static void SetPosX(engine::Transform* t, float newX);
  static void SetPosY(engine::Transform* t, float newY);
  static void SetPosZ(engine::Transform* t, float newZ);
  static void SetLocalPosX(engine::Transform* t, float newX);
  static void SetLocalPosY(engine::Transform* t, float newY);
  static void SetLocalPosZ(engine::Transform* t, float newZ);
  static void SetLocalScaleX(engine::Transform* t, float newX);
  static void SetLocalScaleY(engine::Transform* t, float newY);
  static void SetLocalScaleZ(engine::Transform* t, float newZ);
};

}  // namespace sprout

SPROUT_API_END
