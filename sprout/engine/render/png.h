// PNG files of surfaces, and how far two pictures are apart (for golden-picture tests).
#pragma once

#include <string>
#include <string_view>

#include "sprout/engine/core/export.h"
#include "sprout/engine/render/surface.h"

SPROUT_API_BEGIN

namespace sprout::engine::render {

// The surface as a PNG file (RGBA, top row first); empty for an empty surface.
std::string EncodePng(const Surface& s);

// Reads a PNG file into `out` (RGBA). False, with the reason in `error`, for anything that is
// not a PNG within Surface::kMaxSide a side; `out` is then unchanged.
bool DecodePng(std::string_view bytes, Surface* out, std::string* error = nullptr);

struct PictureDiff {
  bool sameSize = false;
  double psnr = 0;     // dB over the RGB channels; +inf when identical
  int maxDelta = 0;    // largest channel difference
  long differing = 0;  // pixels with a channel differing by more than the threshold
  double differingFraction = 0;
};

// Compares RGB channels (alpha is ignored: pictures are opaque screens).
PictureDiff Compare(const Surface& a, const Surface& b, int threshold = 16);

}  // namespace sprout::engine::render

SPROUT_API_END
