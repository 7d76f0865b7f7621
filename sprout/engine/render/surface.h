// Surface: an RGBA8 picture in memory, top row first (the layout of screens and image files).
//
// Colours are straight (not premultiplied) sRGB bytes. What is drawn into a surface blends in
// sRGB space, on the stored byte values, the way a gamma-space mobile UI pipeline blends: a 50 %
// black over white gives (128, 128, 128). The renderer never linearises, so pictures look like
// what a UI designer chose in an sRGB colour picker.
//
// Sizes are capped at kMaxSide a side (larger requests give an empty surface), so a bad --size
// cannot ask for gigabytes. A plain value type: copying copies the pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/math.h"

SPROUT_API_BEGIN

namespace sprout::engine::render {

class Surface {
 public:
  static constexpr int kMaxSide = 8192;

  Surface() = default;
  // A surface filled with `fill`; sizes outside 1..kMaxSide give an empty one.
  Surface(int width, int height, Color32 fill = Color32(0, 0, 0, 255));

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return width_ == 0 || height_ == 0; }

  void Clear(Color32 fill);
  // Out-of-range reads give transparent black.
  Color32 At(int x, int y) const;
  void Set(int x, int y, Color32 c);

  std::uint8_t* Row(int y) { return pixels_.data() + std::size_t(y) * std::size_t(width_) * 4; }
  const std::uint8_t* Row(int y) const {
    return pixels_.data() + std::size_t(y) * std::size_t(width_) * 4;
  }
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }
  std::vector<std::uint8_t>& pixels() { return pixels_; }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace sprout::engine::render

SPROUT_API_END
