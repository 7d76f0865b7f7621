/*
 * Allocates and fills the pixel block and gives bounds-checked access to single pixels, stored as
 * four bytes in the order R, G, B, A.
 */
#include "sprout/engine/render/surface.h"

namespace sprout::engine::render {

Surface::Surface(int width, int height, Color32 fill) {
  // Returning here leaves both sides 0, so At then gives transparent black and Set does nothing at
  // any position.
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return;
  width_ = width;
  height_ = height;
  // At most 8192 * 8192 * 4 = 268435456 bytes.
  pixels_.resize(std::size_t(width) * std::size_t(height) * 4);
  Clear(fill);
}

void Surface::Clear(Color32 fill) {
  std::uint8_t* p = pixels_.data();
  const std::size_t n = std::size_t(width_) * std::size_t(height_);
  for (std::size_t i = 0; i < n; ++i, p += 4) {
    p[0] = fill.r;
    p[1] = fill.g;
    p[2] = fill.b;
    p[3] = fill.a;
  }
}

Color32 Surface::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
  const std::uint8_t* p = Row(y) + std::size_t(x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

void Surface::Set(int x, int y, Color32 c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  std::uint8_t* p = Row(y) + std::size_t(x) * 4;
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
  p[3] = c.a;
}

}  // namespace sprout::engine::render
