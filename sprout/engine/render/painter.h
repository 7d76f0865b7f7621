// Painting of single graphics, for the canvas renderer: each takes the graphic, where its
// rectangle lies on the surface and the alpha of the groups above it.
#pragma once

#include <string_view>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/math.h"
#include "sprout/engine/render/raster.h"
#include "sprout/engine/render/surface.h"

SPROUT_API_BEGIN

namespace sprout::engine {
class Image;
class RawImage;
class Text;
}  // namespace sprout::engine

namespace sprout::engine::render {

class Font;
struct TextStyle;

// Where a rectangle of local units lands on the surface: the local point (x, y) is at
// origin + (x - local.x) / local.width * U + (y - local.y) / local.height * V.
struct RectMap {
  Rect local;
  Vector2 origin, U, V;

  Vector2 Point(float x, float y) const;
  // The mapping of a rectangle inside `local` (same local units).
  RectMap Sub(Rect r) const;
  // A quad over the whole rectangle.
  Quad ToQuad() const;
  // Turned or sheared (not a plain upright, unmirrored rectangle on screen).
  bool Upright() const;
};

// Colour x group alpha as bytes.
Color32 Tint(const Color& c, float alpha);

void PaintImage(Surface& target, const Image& image, const RectMap& map, float alpha);
// `video`, when not empty, names what a video target will play before its first frame is
// decoded: it shows as a labelled placeholder whatever its pixels hold.
void PaintRawImage(Surface& target, const RawImage& image, const RectMap& map, float alpha,
                   Font* font, std::string_view video = {});
// Returns the number of glyphs drawn.
int PaintText(Surface& target, const Text& text, const RectMap& map, float alpha, Font& font);
// Text in a rectangle with an explicit style (placeholders, labels).
int PaintLabel(Surface& target, std::string_view text, const TextStyle& style, bool bold,
               bool italic, const RectMap& map, float alpha, Font& font);

}  // namespace sprout::engine::render

SPROUT_API_END
