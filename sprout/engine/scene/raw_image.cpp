/*
 * Reads the pixel size of whatever a RawImage holds and sizes its rectangle from it, fresh on each
 * call, so a target resized later counts at the next SetNativeSize.
 */
#include "sprout/engine/scene/raw_image.h"

#include <cmath>

#include "sprout/engine/scene/rect_transform.h"

namespace sprout::engine {

namespace {

template <class F>
int SizeOf(const RawImage::Source& s, F pick) {
  // A variant holding a null pointer counts as no texture.
  if (auto* t = std::get_if<std::shared_ptr<Texture2D>>(&s); t && *t) return pick(**t);
  if (auto* r = std::get_if<std::shared_ptr<RenderTexture>>(&s); r && *r) return pick(**r);
  return 0;
}

}  // namespace

int RawImage::textureWidth() const {
  return SizeOf(texture, [](const auto& t) { return t.width; });
}

int RawImage::textureHeight() const {
  return SizeOf(texture, [](const auto& t) { return t.height; });
}

void RawImage::SetNativeSize() {
  const int w = textureWidth(), h = textureHeight();
  if (w <= 0 || h <= 0) return;
  // A negative width counts by its magnitude and a non-finite one as 1.
  float uw = std::isfinite(uvRect.width) ? std::fabs(uvRect.width) : 1.0f;
  float uh = std::isfinite(uvRect.height) ? std::fabs(uvRect.height) : 1.0f;
  RectTransform* rt = rectTransform();
  if (!rt) return;
  rt->anchorMax = rt->anchorMin;
  rt->sizeDelta = {float(w) * uw, float(h) * uh};
}

}  // namespace sprout::engine
