// RectTransform: the layout rectangle of a UI object.
//
// A RectTransform is a component on a GameObject; the object tree (GameObject::parent,
// children, sibling order) is the transform tree. The rectangle is measured against the parent
// object's RectTransform: the anchors are fractions of the parent rectangle, sizeDelta is what
// the size adds to the anchors' span, and anchoredPosition is where the pivot sits relative to
// the anchors' reference point. A root screen-space Canvas covers the screen (Screen size divided
// by the canvas scale factor). An object whose parent has no RectTransform lays out against an
// empty parent rectangle at the origin.
//
// The stored state is anchoredPosition (plus a z); localPosition is derived from it and the
// parent rectangle both ways, so the two always agree. Scale, rotation and the world values come
// from Transform.
//
// World placement of a root screen-space canvas is the engine's, whatever its local values say:
// an overlay canvas (or a camera canvas without a camera) sits with its rectangle's centre at
// the screen centre in pixel units, scaled by its scale factor, so world x and y are screen
// pixels; a camera canvas faces its camera at `planeDistance`, scaled to fill the view. Main
// thread only.
#pragma once

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/math.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/scene/transform.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class RectTransform : public Transform {
 public:
  enum class Axis { Horizontal = 0, Vertical = 1 };

  Vector2 anchorMin{0.5f, 0.5f};
  Vector2 anchorMax{0.5f, 0.5f};
  Vector2 pivot{0.5f, 0.5f};
  Vector2 anchoredPosition;
  Vector2 sizeDelta{100, 100};

  // The rectangle in this object's own space: (x, y) = -pivot * size.
  Rect rect() const;
  // Position of the pivot in the parent's space (z is kept as given).
  Vector3 localPosition() const override;
  void set_localPosition(Vector3 p) override;

  // Sets the size along `axis` while keeping the anchors (sizeDelta absorbs the difference).
  void SetSizeWithCurrentAnchors(Axis axis, float size);

  // The RectTransform of the parent object, or null.
  RectTransform* parent() const;
  // Moves the object under `parent`'s object (null: a root), as GameObject::SetParent: the local
  // values stay. Transform::SetParent(parent, true) keeps the world values instead.
  void SetParent(RectTransform* parent);
  using Transform::SetParent;
  // The RectTransform of the child object at `index`, or null (out of range, or no RectTransform).
  RectTransform* GetChild(int index) const;

  // The object's RectTransform, added when it has none. Null for a null object.
  static RectTransform* Of(GameObject* obj);

 protected:
  bool DrivenWorldPose(Vector3* position, Vector3* euler, Vector3* scale) const override;

 private:
  // Size and minimum corner of the parent rectangle in the parent's space.
  void ParentRect(Vector2* min, Vector2* size) const;
  float z_ = 0;
};

}  // namespace sprout::engine

SPROUT_API_END
