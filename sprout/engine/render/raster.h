// The rasteriser: draws one textured, tinted parallelogram (a UI rectangle after any world
// transform) into a Surface.
//
// A Quad maps the unit square of its rectangle onto the screen affinely: the point (s, t) of the
// rectangle (s across, t up, both 0..1) lands on origin + s * axisU + t * axisV, in surface
// pixels (x right, y down). Only the part [s0, s1] x [t0, t1] is drawn; that is how fills, nine
// slices and tiles cut their pieces. A pixel is drawn when its centre is inside; the edges named
// in `aa` get fractional coverage over one pixel instead, whatever the rotation. Pieces that
// meet (slices, tiles) leave the edges they share out of `aa`, so no seam shows.
//
// Texturing: the texel coordinate of (s, t) is (u0 + s * du, v0 + t * dv), in texels of the view
// (centres at +0.5, v counting rows in the view's storage order). Sampling never leaves the clamp
// box [uMin, uMax] x [vMin, vMax] (a sprite's rectangle in its atlas), so neighbours do not bleed
// in. A one-channel view is coverage (glyphs): it multiplies the tint's alpha.
//
// Colour: texel x tint, the result's alpha x coverage, blended "over" the target in sRGB space
// (see surface.h). Degenerate quads (zero area, NaN) draw nothing.
#pragma once

#include <cstdint>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/math.h"
#include "sprout/engine/render/surface.h"

SPROUT_API_BEGIN

namespace sprout::engine::render {

struct TextureView {
  const std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int channels = 4;  // 4: RGBA, 1: coverage
  bool bilinear = true;

  bool valid() const {
    return pixels && width > 0 && height > 0 && (channels == 4 || channels == 1);
  }
};

// A radial fill reveals the part of the rectangle swept from a start direction around a centre.
// Angles are measured in the rectangle's unit square (so 50 % of a Radial90 fill always ends on
// the diagonal, as the fill's designers see it in the editor).
struct RadialFill {
  enum class Kind { None, Radial90, Radial180, Radial360 };
  Kind kind = Kind::None;
  // Radial90: 0 bottom-left, 1 top-left, 2 top-right, 3 bottom-right corner. Radial180: 0 bottom,
  // 1 left, 2 top, 3 right edge. Radial360: starts at 0 bottom, 1 right, 2 top, 3 left.
  int origin = 0;
  bool clockwise = true;
  float amount = 1;
};

struct Quad {
  Vector2 origin;
  Vector2 axisU;
  Vector2 axisV;
  float s0 = 0, s1 = 1, t0 = 0, t1 = 1;

  const TextureView* texture = nullptr;  // null: a solid colour
  float u0 = 0, du = 1, v0 = 0, dv = 1;
  float uMin = 0, uMax = 0, vMin = 0, vMax = 0;

  Color32 color{255, 255, 255, 255};
  RadialFill radial;

  enum Edge : unsigned { kS0 = 1, kS1 = 2, kT0 = 4, kT1 = 8, kAll = 15 };
  unsigned aa = kAll;
};

void DrawQuad(Surface& target, const Quad& q);

// The view's whole area as the texture of `q`: (s, t) = (0, 0) is the first stored row's start.
// `flipV` maps t = 0 to the last stored row instead (a top-down bitmap on an upward rectangle).
void MapWholeTexture(Quad& q, const TextureView& view, bool flipV);

}  // namespace sprout::engine::render

SPROUT_API_END
