// RawImage: a UI graphic that shows a whole texture or a render target (a video's frames),
// without a sprite. Nothing is drawn; it holds what the system sets and sizes itself from it.
// Main thread only.
#pragma once

#include <memory>
#include <variant>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/math.h"
#include "sprout/engine/media/texture.h"
#include "sprout/engine/scene/ui_elements.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class RawImage : public Graphic {
 public:
  // What is shown: a texture, a render target, or nothing.
  using Source =
      std::variant<std::monostate, std::shared_ptr<Texture2D>, std::shared_ptr<RenderTexture>>;
  Source texture;
  // The part of the texture shown, in fractions of its size.
  Rect uvRect{0, 0, 1, 1};

  // The shown texture's size in pixels; 0 x 0 without one.
  int textureWidth() const;
  int textureHeight() const;
  // Sizes the rectangle to the texture's pixels times uvRect's size and collapses the anchors to
  // anchorMin, as Image::SetNativeSize does. Without a texture, or with an empty one, nothing
  // changes.
  void SetNativeSize();
};

}  // namespace sprout::engine

SPROUT_API_END
