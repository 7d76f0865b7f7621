// SpriteRenderer: shows a sprite on a scene object outside the UI (world units: the sprite's
// pixels over its pixelsPerUnit). It holds the state that code reads and writes; nothing is drawn.
// Main thread only, like every component.
#pragma once

#include <memory>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/math.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/media/material.h"
#include "sprout/engine/media/texture.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class SpriteRenderer : public Component {
 public:
  std::shared_ptr<Sprite> sprite;
  Color color = Color::white;
  bool flipX = false;
  bool flipY = false;
  // Null draws with the renderer's default material.
  std::shared_ptr<Material> material;
  // Drawing layer (see SortingLayer) and the order inside it.
  int sortingLayerID = 0;
  int sortingOrder = 0;

  // The sprite's size in world units before the object's scale; zero without a sprite.
  Vector2 size() const {
    if (!sprite || !(sprite->pixelsPerUnit > 0)) return {};
    return {sprite->rect.width / sprite->pixelsPerUnit,
            sprite->rect.height / sprite->pixelsPerUnit};
  }
};

}  // namespace sprout::engine

SPROUT_API_END
