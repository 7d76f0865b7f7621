// Textures and sprites as data.
//
// Texture2D holds RGBA32 pixels in memory; nothing is uploaded anywhere. Sprite names a
// rectangle of a texture with a pivot and a pixels-per-unit scale, which is what UI images size
// themselves from. Both are shared records: a texture is held by std::shared_ptr by every sprite
// cut from it, a sprite by every Image showing it. Image decoding (LoadImage) extends Texture2D
// separately; this header only fixes the layout.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/math.h"

SPROUT_API_BEGIN

namespace sprout::engine {

enum class TextureFormat { RGBA32 };
enum class TextureWrapMode { Repeat, Clamp, Mirror, MirrorOnce };
enum class FilterMode { Point, Bilinear, Trilinear };

class Texture2D {
 public:
  Texture2D() = default;
  // A texture of transparent black pixels. Negative sizes count as 0.
  Texture2D(int w, int h, TextureFormat fmt = TextureFormat::RGBA32, bool mipChain = true)
      : width(w > 0 ? w : 0), height(h > 0 ? h : 0), format(fmt), mipmaps(mipChain) {
    pixels.assign(std::size_t(width) * std::size_t(height) * 4, 0);
  }

  std::string name;
  int width = 0;
  int height = 0;
  TextureFormat format = TextureFormat::RGBA32;
  // RGBA32: 4 bytes a pixel, rows from the bottom row up (the origin of sprite rects), so
  // pixels.size() == width * height * 4 for a well-formed texture.
  std::vector<std::uint8_t> pixels;
  bool mipmaps = true;
  bool isReadable = true;
  TextureWrapMode wrapMode = TextureWrapMode::Repeat;
  FilterMode filterMode = FilterMode::Bilinear;

  // Decodes PNG or JPEG bytes (stb_image) into this texture: size and pixels are replaced, the
  // other settings stay. With markNonReadable the pixels stay (they are what is drawn) but
  // isReadable turns false. Other formats, corrupt data and images larger than 16384 pixels a side
  // or 32 Mi pixels in all (128 MiB as RGBA32) return false (the reason in `error`; nothing
  // logged) and leave the texture as it was.
  // Defined in texture.cpp.
  bool LoadImage(std::string_view bytes, bool markNonReadable = false,
                 std::string* error = nullptr);

  bool IsValid() const {
    return width > 0 && height > 0 && pixels.size() == std::size_t(width) * std::size_t(height) * 4;
  }
  // Out-of-range coordinates are clamped to the edge; an invalid texture reads as clear.
  Color32 GetPixel32(int x, int y) const {
    if (!IsValid()) return {};
    const std::uint8_t* p = &pixels[Offset(x, y)];
    return {p[0], p[1], p[2], p[3]};
  }
  // Out-of-range coordinates are ignored.
  void SetPixel32(int x, int y, Color32 c) {
    if (!IsValid() || x < 0 || y < 0 || x >= width || y >= height) return;
    std::uint8_t* p = &pixels[Offset(x, y)];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = c.a;
  }

 private:
  std::size_t Offset(int x, int y) const {
    x = x < 0 ? 0 : (x >= width ? width - 1 : x);
    y = y < 0 ? 0 : (y >= height ? height - 1 : y);
    return (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
  }
};

enum class SpriteMeshType { FullRect, Tight };

class Sprite {
 public:
  std::string name;
  std::shared_ptr<Texture2D> texture;
  Rect rect;                  // texture pixels, origin at the bottom-left corner
  Vector2 pivot;              // pixels from rect's bottom-left corner
  float pixelsPerUnit = 100;  // texture pixels per world unit
  std::uint32_t extrude = 0;
  SpriteMeshType meshType = SpriteMeshType::FullRect;
  // Nine-slice borders in texture pixels (x left, y bottom, z right, w top): a Sliced image
  // stretches only the part between them.
  Vector4 border;

  // The pivot as a fraction of the rect (0.5, 0.5 is the centre).
  Vector2 normalizedPivot() const {
    return {rect.width != 0 ? pivot.x / rect.width : 0.0f,
            rect.height != 0 ? pivot.y / rect.height : 0.0f};
  }

  // Cuts a sprite from `texture`. `rect` is in texture pixels and must lie inside the texture
  // with a positive size; `pivot` is normalized to the rect. Returns null (and logs an error)
  // for a missing texture, a rect outside it or a pixelsPerUnit that is not positive.
  static std::shared_ptr<Sprite> Create(std::shared_ptr<Texture2D> texture, Rect rect,
                                        Vector2 pivot, float pixelsPerUnit = 100,
                                        std::uint32_t extrude = 0,
                                        SpriteMeshType meshType = SpriteMeshType::FullRect,
                                        Vector4 border = {}) {
    if (!texture) {
      Log::Error("Sprite::Create: no texture");
      return nullptr;
    }
    auto finite = [](float v) { return std::isfinite(v); };
    if (!finite(rect.x) || !finite(rect.y) || !finite(rect.width) || !finite(rect.height) ||
        rect.width <= 0 || rect.height <= 0 || rect.x < 0 || rect.y < 0 ||
        rect.x + rect.width > float(texture->width) ||
        rect.y + rect.height > float(texture->height)) {
      Log::Error("Sprite::Create: rect is outside the texture '" + texture->name + "'");
      return nullptr;
    }
    if (!finite(pixelsPerUnit) || pixelsPerUnit <= 0) {
      Log::Error("Sprite::Create: pixelsPerUnit must be positive");
      return nullptr;
    }
    if (!finite(pivot.x) || !finite(pivot.y)) pivot = {0.5f, 0.5f};
    auto s = std::make_shared<Sprite>();
    s->name = texture->name;
    s->texture = std::move(texture);
    s->rect = rect;
    s->pivot = {pivot.x * rect.width, pivot.y * rect.height};
    s->pixelsPerUnit = pixelsPerUnit;
    s->extrude = extrude;
    s->meshType = meshType;
    // Borders that are negative or NaN mean none.
    auto edge = [](float v) { return std::isfinite(v) && v > 0 ? v : 0.0f; };
    s->border = {edge(border.x), edge(border.y), edge(border.z), edge(border.w)};
    return s;
  }
};

// A render target: a size and, once created, RGBA32 pixels (rows bottom up) that a producer
// such as the video player writes into. Nothing is uploaded anywhere. Defined in texture.cpp.
class RenderTexture {
 public:
  // Negative sizes count as 0. Not created yet: pixels are allocated by Create().
  RenderTexture(int width, int height, int depth = 24);

  std::string name;
  int width = 0;
  int height = 0;
  int depth = 24;
  TextureWrapMode wrapMode = TextureWrapMode::Clamp;
  FilterMode filterMode = FilterMode::Bilinear;
  std::vector<std::uint8_t> pixels;

  // Allocates transparent black pixels for the current size; false for an empty size.
  bool Create();
  bool IsCreated() const { return created_; }
  // Frees the pixels; Create() may be called again.
  void Release();
  // Changes the size: a created target is released and created again at the new size (its
  // pixels start clear), one not created yet only takes the size. Sizes that are not positive
  // or pass kMaxSize are refused (false) and nothing changes.
  bool SetSize(int w, int h);
  // Takes `content` (w * h * 4 bytes, rows bottom up) as its pixels at that size, created; a
  // producer hands over a finished picture without clearing one first. False, and nothing
  // changes, for a size SetSize would refuse or content of another length.
  bool Adopt(int w, int h, std::vector<std::uint8_t>&& content);
  static constexpr int kMaxSize = 16384;

 private:
  bool created_ = false;
};

// A PNG or JPEG file of the texture's pixels (top row first, as image files store them); empty
// for an invalid texture. For tools and tests.
std::string EncodeToPNG(const Texture2D& texture);
std::string EncodeToJPG(const Texture2D& texture, int quality = 90);

}  // namespace sprout::engine

SPROUT_API_END
