// Transform: where a scene object sits, turns and how large it is, locally and in the world.
//
// A Transform is a component; the object tree (GameObject::parent, children, sibling order) is
// the transform tree. UI objects carry a RectTransform (a Transform whose local position comes
// from its layout rectangle), other objects a plain Transform. An object has at most one; an
// object with none counts as "no change" in the chains below it.
//
// Local state is a position, Euler angles in degrees (turned about z, then x, then y; see
// engine/geometry.h) and a scale. World values compose the local ones through every ancestor
// that has a transform: position, rotation and lossy scale read the whole chain, and the
// world setters write back the local values that give the asked-for world value under the
// current parent. A root screen-space Canvas is placed by the engine, not by its local values
// (see RectTransform).
//
// Main thread only, like every component.
#pragma once

#include <string>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/geometry.h"
#include "sprout/engine/core/math.h"
#include "sprout/engine/core/object.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class Transform : public Component {
 public:
  Vector3 localScale = Vector3::one;
  // Degrees, kept as given (370 stays 370); world angles read back in [0, 360).
  Vector3 localEulerAngles;

  virtual Vector3 localPosition() const { return localPosition_; }
  virtual void set_localPosition(Vector3 p) { localPosition_ = p; }
  Quaternion localRotation() const { return Quaternion::Euler(localEulerAngles); }
  void set_localRotation(const Quaternion& q) { localEulerAngles = q.eulerAngles(); }

  // World position; setting it under a parent that cannot be inverted (a zero scale) changes
  // nothing.
  Vector3 position() const;
  void set_position(Vector3 p);
  Quaternion rotation() const;
  void set_rotation(const Quaternion& q);
  // World Euler angles in [0, 360). When every node of the chain turns about z only, this is
  // the exact sum of their z angles (no round trip through a quaternion).
  Vector3 eulerAngles() const;
  void set_eulerAngles(Vector3 degrees);
  // The world scale along this node's own axes. Exact without skew; under a rotated,
  // non-uniformly scaled parent the world shape is skewed and this is the nearest axis scale.
  Vector3 lossyScale() const;

  Matrix4x4 localToWorldMatrix() const;
  // Identity when localToWorldMatrix cannot be inverted.
  Matrix4x4 worldToLocalMatrix() const;
  Vector3 TransformPoint(Vector3 p) const { return localToWorldMatrix().MultiplyPoint3x4(p); }
  Vector3 InverseTransformPoint(Vector3 p) const {
    return worldToLocalMatrix().MultiplyPoint3x4(p);
  }
  // Direction: turned only; vector: turned and scaled.
  Vector3 TransformDirection(Vector3 d) const { return rotation() * d; }
  Vector3 InverseTransformDirection(Vector3 d) const { return rotation().Inverse() * d; }
  Vector3 TransformVector(Vector3 v) const { return localToWorldMatrix().MultiplyVector(v); }
  Vector3 right() const { return TransformDirection(Vector3::right); }
  Vector3 up() const { return TransformDirection(Vector3::up); }
  Vector3 forward() const { return TransformDirection(Vector3::forward); }

  // The transform of the parent object (null at a root, or when the parent has none).
  Transform* parent() const;
  // Moves the object under `parent`'s object (null: a root), at the end of its children.
  // With `worldPositionStays` the local values are recomputed so the world position, rotation
  // and (as far as the new parent allows, see lossyScale) scale stay; without, they are kept
  // and the world values change. A move that would make a cycle is refused, nothing changes.
  void SetParent(Transform* parent, bool worldPositionStays);
  // The topmost transform of this chain.
  Transform* root() const;
  // A child by name ("a/b" walks down), searched among direct children, or null.
  Transform* Find(const std::string& name) const;
  int childCount() const;
  // The transform of the child object at `index`, or null (out of range, or it has none).
  Transform* GetChild(int index) const;
  bool IsChildOf(const Transform* ancestor) const;
  int GetSiblingIndex() const;
  void SetSiblingIndex(int index);
  void SetAsFirstSibling();
  void SetAsLastSibling();

  // The object's transform, adding a plain Transform when it has none. Null for a null object.
  static Transform* Of(GameObject* obj);
  // The object's transform or null; never adds one.
  static Transform* Get(const GameObject* obj);

 protected:
  friend struct TransformChain;
  // A world pose the engine imposes in place of the local values (root screen-space canvases).
  // Euler angles in degrees.
  virtual bool DrivenWorldPose(Vector3* position, Vector3* euler, Vector3* scale) const {
    return false;
  }

 private:
  Vector3 localPosition_;
};

}  // namespace sprout::engine

SPROUT_API_END
