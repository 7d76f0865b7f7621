// 2D colliders and overlap queries.
//
// A collider is a component that gives its object a shape in the world's x-y plane: a box
// (turned and scaled with its transform, skewed when a turned parent is scaled unevenly) or a
// circle. Shapes are taken through the object's full world transform and then seen along z, so a
// box always becomes a parallelogram; a collider's depth is its object's world z. Queries test
// a point, a circle or a turned box against every enabled collider on an active object whose
// layer is in the mask and whose depth lies in [minDepth, maxDepth], with exact separating-axis
// tests; shapes that only touch overlap. Results come in the order the colliders were created.
//
// Main thread only.
#pragma once

#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/math.h"
#include "sprout/engine/core/object.h"

SPROUT_API_BEGIN

namespace sprout::engine {

// Layers 0..31 by name. Built in: 0 "Default", 1 "TransparentFX", 2 "Ignore Raycast", 4
// "Water", 5 "UI"; programs name others with SetLayerName (World::Reset forgets those).
struct LayerMask {
  int value = 0;

  constexpr LayerMask() = default;
  constexpr LayerMask(int v) : value(v) {}
  constexpr operator int() const { return value; }

  // The mask of the named layers; unknown names are left out.
  static int GetMask(std::initializer_list<std::string_view> names);
  // -1 for an unknown name.
  static int NameToLayer(std::string_view name);
  // "" for an unnamed or out-of-range layer.
  static std::string LayerToName(int layer);
  // REQUIRES: 0 <= layer < 32. An empty name clears it.
  static void SetLayerName(int layer, std::string name);
};

class Collider2D : public Component {
 public:
  Collider2D();
  ~Collider2D() override;

  // Centre of the shape in the object's local space.
  Vector2 offset;
  bool isTrigger = false;

  // Whether the collider's shape contains a world point (depth and layer aside).
  bool OverlapPoint(Vector2 point) const;

  // The world shape as the queries see it: a convex polygon of up to four corners, or a
  // circle (one centre, a radius). Also what tests and tools draw.
  struct Shape {
    bool circle = false;
    Vector2 centre;
    float radius = 0;
    Vector2 corners[4];
    // The polygon's two edge directions (world projections of its local x and y axes); they
    // stay meaningful when the box has no area.
    Vector2 axisU, axisV;
  };
  virtual Shape WorldShape() const = 0;
  // World z of the object (0 without a transform).
  float depth() const;
};

class BoxCollider2D : public Collider2D {
 public:
  // Full width and height in local units.
  Vector2 size{1, 1};
  Shape WorldShape() const override;
};

class CircleCollider2D : public Collider2D {
 public:
  // Local radius; scaled by the larger of the world x and y scales.
  float radius = 0.5f;
  Shape WorldShape() const override;
};

class Physics2D {
 public:
  static constexpr int AllLayers = -1;
  static constexpr int IgnoreRaycastLayer = 1 << 2;
  static constexpr int DefaultRaycastLayers = ~IgnoreRaycastLayer;
  static constexpr float kNoLimit = std::numeric_limits<float>::infinity();

  // Every collider containing `point`.
  static std::vector<Collider2D*> OverlapPoint(Vector2 point, int layerMask = DefaultRaycastLayers,
                                               float minDepth = -kNoLimit,
                                               float maxDepth = kNoLimit);
  // Every collider meeting the circle. A negative or NaN radius meets nothing.
  static std::vector<Collider2D*> OverlapCircle(Vector2 point, float radius,
                                                int layerMask = DefaultRaycastLayers,
                                                float minDepth = -kNoLimit,
                                                float maxDepth = kNoLimit);
  // Every collider meeting the box of full `size` centred on `point`, turned `angle` degrees
  // (counter-clockwise). Negative sizes count by their magnitude.
  static std::vector<Collider2D*> OverlapBox(Vector2 point, Vector2 size, float angle,
                                             int layerMask = DefaultRaycastLayers,
                                             float minDepth = -kNoLimit, float maxDepth = kNoLimit);
};

}  // namespace sprout::engine

SPROUT_API_END
