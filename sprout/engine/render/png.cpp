/*
 * Converts surfaces to and from PNG bytes through the stb libraries and measures how far two
 * pictures differ. Decoding checks the bytes and the header before it unpacks pixels, and assigns
 * the caller's surface last, so a failure leaves it alone. Comparison gathers its totals in one
 * pass over the pixels.
 */
#include "sprout/engine/render/png.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "sprout/engine/media/image_checks.h"

namespace sprout::engine::render {

namespace {
void Sink(void* ctx, void* data, int size) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), std::size_t(size));
}
}  // namespace

std::string EncodePng(const Surface& s) {
  std::string out;
  if (s.empty()) return out;
  if (!stbi_write_png_to_func(Sink, &out, s.width(), s.height(), 4, s.pixels().data(),
                              s.width() * 4))
    return {};
  return out;
}

bool DecodePng(std::string_view bytes, Surface* out, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0)
    return fail("not a PNG file");
  // stb takes the length as an int, so a larger size would not survive the casts below.
  if (bytes.size() > std::size_t(std::numeric_limits<int>::max())) return fail("too large");
  if (!PngChunksFit(bytes)) return fail("a truncated PNG file");
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  int w = 0, h = 0, comp = 0;
  // Reads only the header, so an oversized picture is refused before its pixels are allocated.
  if (!stbi_info_from_memory(data, int(bytes.size()), &w, &h, &comp))
    return fail("a damaged PNG file");
  if (w < 1 || h < 1 || w > Surface::kMaxSide || h > Surface::kMaxSide)
    return fail("a PNG larger than 8192 a side");
  // The final 4 forces RGBA whatever the file holds, which the copy of w * h * 4 bytes relies on;
  // comp still reports the file's own channel count.
  stbi_uc* px = stbi_load_from_memory(data, int(bytes.size()), &w, &h, &comp, 4);
  if (!px) return fail("a damaged PNG file");
  Surface s(w, h);
  std::memcpy(s.pixels().data(), px, std::size_t(w) * std::size_t(h) * 4);
  stbi_image_free(px);
  *out = std::move(s);
  return true;
}

PictureDiff Compare(const Surface& a, const Surface& b, int threshold) {
  PictureDiff d;
  // Two empty surfaces do not count as the same size, which keeps n above zero in the divisions
  // below.
  d.sameSize = a.width() == b.width() && a.height() == b.height() && !a.empty();
  if (!d.sameSize) return d;
  const std::uint8_t* p = a.pixels().data();
  const std::uint8_t* q = b.pixels().data();
  const std::size_t n = std::size_t(a.width()) * std::size_t(a.height());
  double sq = 0;
  for (std::size_t i = 0; i < n; ++i, p += 4, q += 4) {
    int worst = 0;
    for (int c = 0; c < 3; ++c) {
      int delta = std::abs(int(p[c]) - int(q[c]));
      sq += double(delta) * double(delta);
      worst = std::max(worst, delta);
    }
    d.maxDelta = std::max(d.maxDelta, worst);
    // A pixel counts once, by its worst channel, and a difference equal to the threshold does not
    // count.
    if (worst > threshold) ++d.differing;
  }
  const double mse = sq / (double(n) * 3);
  // Identical pictures would divide by zero. With every channel off by 16, mse is 256 and the
  // result about 24 dB.
  d.psnr =
      mse == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(255.0 * 255.0 / mse);
  d.differingFraction = double(d.differing) / double(n);
  return d;
}

}  // namespace sprout::engine::render
