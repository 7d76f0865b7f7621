/*
 * Changes one coordinate of a node by copying the whole vector, editing the copy and writing it
 * back. Every public setter is one call to `Replace`, which is given a getter and setter pair for
 * the property and a small lambda for the coordinate. The null check and its warning therefore
 * live in one place, and a new setter needs only the right pair and its own name.
 */
#include "sprout/ui/transform_ex.h"

#include <string>

#include "sprout/engine/core/log.h"

namespace sprout {

using sprout::engine::Vector2;
using sprout::engine::Vector3;

namespace {
// Takes a void pointer so that Transform and RectTransform share one check. `op` puts the caller's
// name into the warning.
bool Present(const void* t, const char* op) {
  if (t) return true;
  engine::Log::Warning(std::string("TransformEx.") + op + ": no node");
  return false;
}

// Reads a value, lets `edit` change one coordinate, writes it back.
template <class T, class Get, class Set, class Edit>
void Replace(T* t, const char* op, Get get, Set set, Edit edit) {
  // Must come first, since both `get` and `set` dereference the node.
  if (!Present(t, op)) return;
  // `v` is a copy, so the node sees nothing of the edit until `set` stores it, with the other
  // coordinates as they were read.
  auto v = get(t);
  edit(v);
  set(t, v);
}

// These pairs hide whether a property is a plain field or a pair of accessor functions, so
// `Replace` can treat both alike.
auto Anchored = [](engine::RectTransform* t) { return t->anchoredPosition; };
auto SetAnchored = [](engine::RectTransform* t, Vector2 v) { t->anchoredPosition = v; };
auto Size = [](engine::RectTransform* t) { return t->sizeDelta; };
auto SetSize = [](engine::RectTransform* t, Vector2 v) { t->sizeDelta = v; };
auto World = [](engine::Transform* t) { return t->position(); };
auto SetWorld = [](engine::Transform* t, Vector3 v) { t->set_position(v); };
auto Local = [](engine::Transform* t) { return t->localPosition(); };
auto SetLocal = [](engine::Transform* t, Vector3 v) { t->set_localPosition(v); };
auto Scale = [](engine::Transform* t) { return t->localScale; };
auto SetScale = [](engine::Transform* t, Vector3 v) { t->localScale = v; };
}  // namespace

void TransformEx::SetAnchoredPosX(engine::RectTransform* t, float v) {
  Replace(t, "SetAnchoredPosX", Anchored, SetAnchored, [v](Vector2& p) { p.x = v; });
}
void TransformEx::SetAnchoredPosY(engine::RectTransform* t, float v) {
  Replace(t, "SetAnchoredPosY", Anchored, SetAnchored, [v](Vector2& p) { p.y = v; });
}
// Writes sizeDelta, which equals the width only while the left and right anchors coincide; with
// stretched anchors it is added to the distance between them.
void TransformEx::SetWidth(engine::RectTransform* t, float v) {
  Replace(t, "SetWidth", Size, SetSize, [v](Vector2& p) { p.x = v; });
}
void TransformEx::SetHeight(engine::RectTransform* t, float v) {
  Replace(t, "SetHeight", Size, SetSize, [v](Vector2& p) { p.y = v; });
}
// World coordinates pass through the parents, so under a turned parent this may change several
// local coordinates.
void TransformEx::SetPosX(engine::Transform* t, float v) {
  Replace(t, "SetPosX", World, SetWorld, [v](Vector3& p) { p.x = v; });
}
void TransformEx::SetPosY(engine::Transform* t, float v) {
  Replace(t, "SetPosY", World, SetWorld, [v](Vector3& p) { p.y = v; });
}
void TransformEx::SetPosZ(engine::Transform* t, float v) {
  Replace(t, "SetPosZ", World, SetWorld, [v](Vector3& p) { p.z = v; });
}
void TransformEx::SetLocalPosX(engine::Transform* t, float v) {
  Replace(t, "SetLocalPosX", Local, SetLocal, [v](Vector3& p) { p.x = v; });
}
void TransformEx::SetLocalPosY(engine::Transform* t, float v) {
  Replace(t, "SetLocalPosY", Local, SetLocal, [v](Vector3& p) { p.y = v; });
}
void TransformEx::SetLocalPosZ(engine::Transform* t, float v) {
  Replace(t, "SetLocalPosZ", Local, SetLocal, [v](Vector3& p) { p.z = v; });
}
void TransformEx::SetLocalScaleX(engine::Transform* t, float v) {
  Replace(t, "SetLocalScaleX", Scale, SetScale, [v](Vector3& p) { p.x = v; });
}
void TransformEx::SetLocalScaleY(engine::Transform* t, float v) {
  Replace(t, "SetLocalScaleY", Scale, SetScale, [v](Vector3& p) { p.y = v; });
}
void TransformEx::SetLocalScaleZ(engine::Transform* t, float v) {
  Replace(t, "SetLocalScaleZ", Scale, SetScale, [v](Vector3& p) { p.z = v; });
}

}  // namespace sprout
