/*
 * Turns UI images, raw images and text into quads on a Surface. A RectMap ties a local rectangle
 * to the screen by an origin and two edge vectors, U and V; the painters express slices, tiles and
 * fills as (s, t) fractions along those edges, pair them with a window in texels, and call
 * DrawQuad. PaintImage chooses the sliced, tiled, filled or plain form, and falls back to plain
 * when a form does not apply. PaintText and the placeholder of PaintRawImage both end in
 * PaintLabel. Quads hold pointers to local TextureViews, so each is drawn while its view is in
 * scope.
 */
#include "sprout/engine/render/painter.h"

#include <cmath>
#include <variant>

#include "sprout/engine/media/texture.h"
#include "sprout/engine/render/canvas_renderer.h"
#include "sprout/engine/render/font.h"
#include "sprout/engine/render/text_layout.h"
#include "sprout/engine/scene/raw_image.h"
#include "sprout/engine/scene/ui_elements.h"

namespace sprout::engine::render {

Vector2 RectMap::Point(float x, float y) const {
  // With local.x = -50 and width 100, x = 0 gives s = 0.5, halfway along U. A side of zero length
  // maps everything to the origin instead of dividing by zero.
  float s = local.width != 0 ? (x - local.x) / local.width : 0.0f;
  float t = local.height != 0 ? (y - local.y) / local.height : 0.0f;
  return origin + U * s + V * t;
}

RectMap RectMap::Sub(Rect r) const {
  RectMap m;
  m.local = r;
  m.origin = Point(r.x, r.y);
  // The edges keep their direction and shrink with the side: a sub-rectangle half as wide gets
  // half of U, so rotation and scale carry over.
  m.U = local.width != 0 ? U * (r.width / local.width) : Vector2::zero;
  m.V = local.height != 0 ? V * (r.height / local.height) : Vector2::zero;
  return m;
}

Quad RectMap::ToQuad() const {
  Quad q;
  q.origin = origin;
  q.axisU = U;
  q.axisV = V;
  return q;
}

bool RectMap::Upright() const {
  // Local y points up and surface y down, so an unrotated, unmirrored rectangle has V.y below
  // zero.
  return std::fabs(U.y) < 1e-3f && std::fabs(V.x) < 1e-3f && U.x > 0 && V.y < 0;
}

Color32 Tint(const Color& c, float alpha) { return Color32(Color(c.r, c.g, c.b, c.a * alpha)); }

namespace {

TextureView ViewOf(const Texture2D& t) {
  TextureView v;
  // The empty view is how callers learn there is nothing to sample: they test valid() and draw a
  // flat colour.
  if (!t.IsValid()) return v;
  v.pixels = t.pixels.data();
  v.width = t.width;
  v.height = t.height;
  v.channels = 4;
  v.bilinear = t.filterMode != FilterMode::Point;
  return v;
}

// Maps the sprite's rectangle onto the quad's whole (s, t) square.
void MapSprite(Quad& q, const TextureView& view, const Sprite& sp) {
  q.texture = &view;
  q.u0 = sp.rect.x;
  q.du = sp.rect.width;
  q.v0 = sp.rect.y;
  q.dv = sp.rect.height;
  // The limits are the sprite's own rectangle in texels, not the whole texture, which may hold
  // other pictures.
  q.uMin = sp.rect.x, q.uMax = sp.rect.x + sp.rect.width;
  q.vMin = sp.rect.y, q.vMax = sp.rect.y + sp.rect.height;
}

// The drawn rectangle of a Simple or Filled image that keeps the sprite's aspect: as large as
// fits, placed by the pivot.
Rect PreserveAspect(Rect r, const Sprite& sp, Vector2 pivot) {
  float aspect = sp.rect.width / sp.rect.height;
  // The negated comparison also catches NaN, which a 0 by 0 sprite gives; the rectangle is then
  // left as it was.
  if (!(aspect > 0) || r.width <= 0 || r.height <= 0) return r;
  if (r.width / r.height > aspect) {
    // A square sprite in a 200x100 rectangle gets width 100, and a pivot of 0.5 moves it right by
    // 50, which centres it.
    float w = r.height * aspect;
    r.x += (r.width - w) * pivot.x;
    r.width = w;
  } else {
    float h = r.width / aspect;
    r.y += (r.height - h) * pivot.y;
    r.height = h;
  }
  return r;
}

float UnitsPerPixel(const Image& image) {
  float ppu = image.pixelsPerUnit() *
              (image.pixelsPerUnitMultiplier > 0 ? image.pixelsPerUnitMultiplier : 1.0f);
  // With 100 pixels per unit and a multiplier of 2, a texel is 1/200 of a unit. A zero, negative
  // or non-finite product falls back to one unit per texel.
  return ppu > 0 && std::isfinite(ppu) ? 1.0f / ppu : 1.0f;
}

void PaintSliced(Surface& target, const Image& image, const RectMap& map, const TextureView& view,
                 const Sprite& sp, Color32 tint) {
  const Rect r = map.local;
  const float upp = UnitsPerPixel(image);
  float l = sp.border.x * upp, b = sp.border.y * upp, rr = sp.border.z * upp, t = sp.border.w * upp;
  // Borders wider than the rectangle shrink together, as the slices would overlap otherwise.
  if (l + rr > r.width && l + rr > 0) {
    // Borders of 30 and 10 in a width of 20 give k = 0.5, so they become 15 and 5 and the middle
    // column vanishes.
    float k = r.width / (l + rr);
    l *= k, rr *= k;
  }
  if (b + t > r.height && b + t > 0) {
    float k = r.height / (b + t);
    b *= k, t *= k;
  }
  const float sc[4] = {0, l / r.width, 1 - rr / r.width, 1};
  const float tc[4] = {0, b / r.height, 1 - t / r.height, 1};
  // The same cuts in texels. They use the unshrunk borders, so borders that had to shrink are
  // squeezed rather than cropped.
  const float uc[4] = {sp.rect.x, sp.rect.x + sp.border.x, sp.rect.x + sp.rect.width - sp.border.z,
                       sp.rect.x + sp.rect.width};
  const float vc[4] = {sp.rect.y, sp.rect.y + sp.border.y, sp.rect.y + sp.rect.height - sp.border.w,
                       sp.rect.y + sp.rect.height};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      if (i == 1 && j == 1 && !image.fillCenter) continue;
      // Skips empty slices, which also keeps the divisions below from dividing by zero.
      if (!(sc[i + 1] > sc[i]) || !(tc[j + 1] > tc[j])) continue;
      Quad q = map.ToQuad();
      q.texture = &view;
      q.color = tint;
      q.s0 = sc[i], q.s1 = sc[i + 1], q.t0 = tc[j], q.t1 = tc[j + 1];
      // Texture coordinates run as u = u0 + du * s over the whole quad, so u0 is solved backwards
      // from the slice. For s from 0.25 to 0.75 and texels 10 to 20, du = 20 and u0 = 5, which
      // gives 10 at s = 0.25.
      q.du = (uc[i + 1] - uc[i]) / (sc[i + 1] - sc[i]);
      q.u0 = uc[i] - q.du * sc[i];
      q.dv = (vc[j + 1] - vc[j]) / (tc[j + 1] - tc[j]);
      q.v0 = vc[j] - q.dv * tc[j];
      q.uMin = sp.rect.x, q.uMax = sp.rect.x + sp.rect.width;
      q.vMin = sp.rect.y, q.vMax = sp.rect.y + sp.rect.height;
      // Only edges on the outline of the image are flagged; softening the shared inner edges would
      // let the background show through as seams.
      q.aa = (i == 0 ? Quad::kS0 : 0u) | (i == 2 ? Quad::kS1 : 0u) | (j == 0 ? Quad::kT0 : 0u) |
             (j == 2 ? Quad::kT1 : 0u);
      DrawQuad(target, q);
    }
}

// False when the tiles would be too many; the caller stretches the sprite instead.
bool PaintTiled(Surface& target, const Image& image, const RectMap& map, const TextureView& view,
                const Sprite& sp, Color32 tint) {
  const Rect r = map.local;
  const float upp = UnitsPerPixel(image);
  const float tw = sp.rect.width * upp, th = sp.rect.height * upp;
  if (!(tw > 0) || !(th > 0)) return false;
  // The small allowance keeps a rounding error from adding a sliver: a ratio of 3.00001 still
  // makes 3 tiles.
  const double nx = std::ceil(double(r.width) / tw - 1e-4),
               ny = std::ceil(double(r.height) / th - 1e-4);
  // Counted in double and limited before the conversion to int, so tiny tiles in a large rectangle
  // cannot overflow the loop bounds.
  if (!(nx >= 1) || !(ny >= 1) || nx * ny > CanvasRenderer::kMaxTiles) return false;
  const float ds = tw / r.width, dt = th / r.height;
  for (int j = 0; j < int(ny); ++j)
    for (int i = 0; i < int(nx); ++i) {
      Quad q = map.ToQuad();
      q.texture = &view;
      q.color = tint;
      // The last tile is cut off at 1. Tiles of 100 in a width of 250 have ds = 0.4, so the third
      // runs from 0.8 to 1; du below uses the full ds, so it shows half the sprite instead of a
      // squeezed whole.
      q.s0 = float(i) * ds, q.s1 = std::min(1.0f, float(i + 1) * ds);
      q.t0 = float(j) * dt, q.t1 = std::min(1.0f, float(j + 1) * dt);
      q.du = sp.rect.width / ds, q.u0 = sp.rect.x - q.du * q.s0;
      q.dv = sp.rect.height / dt, q.v0 = sp.rect.y - q.dv * q.t0;
      q.uMin = sp.rect.x, q.uMax = sp.rect.x + sp.rect.width;
      q.vMin = sp.rect.y, q.vMax = sp.rect.y + sp.rect.height;
      q.aa = (i == 0 ? Quad::kS0 : 0u) | (i == int(nx) - 1 ? Quad::kS1 : 0u) |
             (j == 0 ? Quad::kT0 : 0u) | (j == int(ny) - 1 ? Quad::kT1 : 0u);
      DrawQuad(target, q);
    }
  return true;
}

}  // namespace

void PaintImage(Surface& target, const Image& image, const RectMap& map, float alpha) {
  const Color32 tint = Tint(image.color, alpha);
  // PaintSliced and PaintTiled divide by these sizes and rely on this check, which turns away NaN
  // as well as zero and negative values.
  if (tint.a == 0 || !(map.local.width > 0) || !(map.local.height > 0)) return;
  const Sprite* sp = image.sprite.get();
  TextureView view;
  if (sp && sp->texture) view = ViewOf(*sp->texture);
  if (!view.valid()) sp = nullptr;  // a sprite without pixels draws as a flat colour
  const RectTransform* rt = const_cast<Image&>(image).rectTransform();
  const Vector2 pivot = rt ? rt->pivot : Vector2(0.5f, 0.5f);

  // A sliced image without borders has nothing to slice and goes on to the plain quad below.
  if (sp && image.type == Image::Type::Sliced &&
      (sp->border.x > 0 || sp->border.y > 0 || sp->border.z > 0 || sp->border.w > 0)) {
    PaintSliced(target, image, map, view, *sp, tint);
    return;
  }
  if (sp && image.type == Image::Type::Tiled && PaintTiled(target, image, map, view, *sp, tint))
    return;

  const bool filled = image.type == Image::Type::Filled;
  RectMap m = map;
  if (sp && image.preserveAspect && (filled || image.type == Image::Type::Simple))
    m = map.Sub(PreserveAspect(map.local, *sp, pivot));
  Quad q = m.ToQuad();
  q.color = tint;
  if (sp) MapSprite(q, view, *sp);
  if (filled) {
    const float f = image.fillAmount();
    if (!(f > 0)) return;
    switch (image.fillMethod) {
      case Image::FillMethod::Horizontal:
        // Origin 1 fills from the far side: an amount of 0.25 leaves s from 0.75 to 1. The texture
        // mapping is untouched, so the sprite is uncovered, not squeezed.
        if (image.fillOrigin == 1)
          q.s0 = 1 - f;
        else
          q.s1 = f;
        break;
      case Image::FillMethod::Vertical:
        if (image.fillOrigin == 1)
          q.t0 = 1 - f;
        else
          q.t1 = f;
        break;
      case Image::FillMethod::Radial90:
      case Image::FillMethod::Radial180:
      case Image::FillMethod::Radial360:
        // A complete radial fill needs no cut and is drawn as the full quad.
        if (f < 1) {
          q.radial.kind =
              image.fillMethod == Image::FillMethod::Radial90    ? RadialFill::Kind::Radial90
              : image.fillMethod == Image::FillMethod::Radial180 ? RadialFill::Kind::Radial180
                                                                 : RadialFill::Kind::Radial360;
          q.radial.origin = image.fillOrigin;
          q.radial.clockwise = image.fillClockwise;
          q.radial.amount = f;
        }
        break;
    }
  }
  DrawQuad(target, q);
}

void PaintRawImage(Surface& target, const RawImage& image, const RectMap& map, float alpha,
                   Font* font, std::string_view video) {
  const Color32 tint = Tint(image.color, alpha);
  if (tint.a == 0 || !(map.local.width > 0) || !(map.local.height > 0)) return;
  TextureView view;
  std::string placeholder(video);
  // Text in `video` takes precedence: the empty branch leaves the texture unread and the
  // placeholder is drawn instead.
  if (!placeholder.empty()) {
  } else if (auto* t = std::get_if<std::shared_ptr<Texture2D>>(&image.texture); t && *t) {
    view = ViewOf(**t);
  } else if (auto* rt = std::get_if<std::shared_ptr<RenderTexture>>(&image.texture); rt && *rt) {
    const RenderTexture& r = **rt;
    // The buffer must hold exactly four values per pixel for the stated size, or the view would
    // describe pixels that are not there; otherwise the name is shown.
    if (r.IsCreated() && r.width > 0 && r.height > 0 &&
        r.pixels.size() == std::size_t(r.width) * std::size_t(r.height) * 4) {
      view.pixels = r.pixels.data();
      view.width = r.width;
      view.height = r.height;
      view.bilinear = r.filterMode != FilterMode::Point;
    } else {
      placeholder = "\u25B6 " + (r.name.empty() ? std::string("video") : r.name);
    }
  }
  Quad q = map.ToQuad();
  if (!placeholder.empty()) {
    // No picture yet: a dark panel says what will play.
    q.color = Tint(Color(0.12f, 0.12f, 0.14f, image.color.a), alpha);
    DrawQuad(target, q);
    if (font) {
      TextStyle style;
      // Sized for the screen, however the rectangle is scaled: 8 % of its height on screen,
      // 12 to 40 pixels.
      const float onScreen = std::sqrt(map.V.x * map.V.x + map.V.y * map.V.y);
      const float pixels = std::clamp(onScreen * 0.08f, 12.0f, 40.0f);
      // Converts back to local units, since PaintLabel scales by the map again. A rectangle 100
      // units high shown 200 pixels high asks for 16 pixels, so fontSize is 8.
      style.fontSize = pixels * map.local.height / std::max(onScreen, 1e-3f);
      style.alignment = TextAnchor::MiddleCenter;
      style.richText = false;
      style.color = Color(0.85f, 0.85f, 0.85f, image.color.a);
      PaintLabel(target, placeholder, style, false, false, map, alpha, *font);
    }
    return;
  }
  q.color = tint;
  if (view.valid()) {
    const Rect uv = image.uvRect;
    q.texture = &view;
    // uvRect is in fractions of the texture: x = 0.5 and width 0.5 on a 256-texel texture give u0
    // = 128 and du = 128.
    q.u0 = uv.x * float(view.width);
    q.du = uv.width * float(view.width);
    q.v0 = uv.y * float(view.height);
    q.dv = uv.height * float(view.height);
    q.uMin = 0, q.uMax = float(view.width), q.vMin = 0, q.vMax = float(view.height);
  }
  DrawQuad(target, q);
}

// Lays the text out in local units, rasterises each glyph at its screen size and draws it as a
// one-channel quad. Returns the number of glyphs drawn; blank ones are left out and the second
// pass of bold text is not counted.
int PaintLabel(Surface& target, std::string_view text, const TextStyle& style, bool bold,
               bool italic, const RectMap& map, float alpha, Font& font) {
  const Rect r = map.local;
  if (!(r.height > 0) || !(r.width > 0) || !(style.fontSize > 0) || text.empty()) return 0;
  const TextLayout layout = LayoutText(font, text, style, r);
  if (layout.glyphs.empty()) return 0;
  // Screen pixels per local unit: glyphs are rasterised at the size they have on screen.
  const float lenV = std::sqrt(map.V.x * map.V.x + map.V.y * map.V.y);
  const float lenU = std::sqrt(map.U.x * map.U.x + map.U.y * map.U.y);
  const float ppu = lenV / r.height;
  if (!(ppu > 0) || !std::isfinite(ppu)) return 0;
  // A font size of 14 at 1.5 pixels per unit gives P = 21, and each raster pixel then spans 14/21
  // of a unit. Working from the rounded P makes up for rounding and clamping where the quad is
  // scaled below.
  const int P = std::clamp(int(std::lround(style.fontSize * ppu)), 1, Font::kMaxPixelSize);
  const float unitsPerRaster = style.fontSize / float(P);
  const bool snap = map.Upright() && !italic;
  const Vector2 uDir = lenU > 0 ? map.U / lenU : Vector2(1, 0);
  const Vector2 vDir = lenV > 0 ? map.V / lenV : Vector2(0, -1);
  // Bold is a second copy shifted along the text: 2 pixels at P = 48, and never less than 1.
  const float boldPx = std::max(1.0f, float(P) / 24.0f);
  int drawn = 0;
  for (const PlacedGlyph& g : layout.glyphs) {
    // The reference holds only until the next GetGlyph call, so everything drawn from this bitmap
    // must finish within this pass of the loop.
    const Font::Glyph& gl = font.GetGlyph(g.cp, P);
    if (gl.width == 0 || gl.height == 0) continue;
    TextureView view;
    view.pixels = gl.coverage.data();
    view.width = gl.width;
    view.height = gl.height;
    view.channels = 1;
    Quad q;
    MapWholeTexture(q, view, /*flipV=*/true);
    q.aa = 0;  // the glyph's own coverage is its edge
    q.color = Tint(g.color, alpha);
    if (snap) {
      // Whole pixels: the glyph's texels land on pixel centres and stay sharp.
      Vector2 pen = map.Point(g.x, g.baseline);
      // The quad starts at the bottom left. yoff counts down from the baseline to the bitmap's
      // top, so yoff = -20 with height 20 puts the bottom on the baseline.
      float x = std::round(pen.x) + float(gl.xoff),
            y = std::round(pen.y) + float(gl.yoff + gl.height);
      q.origin = {x, y};
      q.axisU = {float(gl.width), 0};
      q.axisV = {0, -float(gl.height)};
    } else {
      // Local box of the bitmap: (xoff, yoff) is its top-left from the pen, y down.
      const float left = g.x + float(gl.xoff) * unitsPerRaster;
      const float bottom = g.baseline - float(gl.yoff + gl.height) * unitsPerRaster;
      q.origin = map.Point(left, bottom);
      // Width uses the horizontal scale, lenU / r.width, and height uses ppu, so a rectangle
      // stretched unevenly stretches its glyphs too.
      q.axisU = uDir * (float(gl.width) * unitsPerRaster * lenU / r.width);
      q.axisV = vDir * (float(gl.height) * unitsPerRaster * ppu);
      // Leans the glyph by moving its top edge along the text by a fifth of its height, 4 pixels
      // for 20, while the bottom edge stays put.
      if (italic) q.axisV = q.axisV + uDir * (0.2f * float(gl.height) * unitsPerRaster * ppu);
    }
    DrawQuad(target, q);
    if (bold) {
      q.origin = q.origin + uDir * boldPx;
      DrawQuad(target, q);
    }
    ++drawn;
  }
  return drawn;
}

int PaintText(Surface& target, const Text& text, const RectMap& map, float alpha, Font& font) {
  TextStyle style;
  // The size is in local units; PaintLabel turns it into pixels from the map.
  style.fontSize = float(text.fontSize);
  style.lineSpacing = text.lineSpacing;
  style.alignment = text.alignment;
  style.richText = text.supportRichText;
  style.color = text.color;
  const bool bold = text.fontStyle == FontStyle::Bold || text.fontStyle == FontStyle::BoldAndItalic;
  const bool italic =
      text.fontStyle == FontStyle::Italic || text.fontStyle == FontStyle::BoldAndItalic;
  return PaintLabel(target, text.text, style, bold, italic, map, alpha, font);
}

}  // namespace sprout::engine::render
