// Image decoding for Texture2D, render targets and PNG encoding.
//
// stb_image reads many formats; only PNG and JPEG are accepted, by signature, so a text file or a
// foreign format is a clear failure instead of a surprise. The image size is checked before the
// pixels are decoded, so a forged header cannot make us allocate gigabytes.
#include "sprout/engine/media/texture.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <cstring>

#include "sprout/engine/media/image_checks.h"

namespace sprout::engine {

namespace {

constexpr int kMaxSide = 16384;
// 128 MiB of RGBA: a few hundred bytes of JPEG can declare 16384 x 16384, which would cost a
// gigabyte twice over and seconds of decoding on a phone.
constexpr std::size_t kMaxPixels = std::size_t(32) << 20;

bool IsPng(std::string_view b) {
  static const char sig[] = "\x89PNG\r\n\x1a\n";
  return b.size() >= 8 && std::memcmp(b.data(), sig, 8) == 0;
}
bool IsJpeg(std::string_view b) {
  return b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF &&
         static_cast<unsigned char>(b[1]) == 0xD8 && static_cast<unsigned char>(b[2]) == 0xFF;
}

}  // namespace

bool Texture2D::LoadImage(std::string_view bytes, bool markNonReadable, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (!IsPng(bytes) && !IsJpeg(bytes)) {
    return fail("not a PNG or JPEG image");
  }
  if (bytes.size() > std::size_t(INT32_MAX)) {
    return fail("image data too large");
  }
  if (IsJpeg(bytes) && !JpegTablesSound(bytes)) {
    return fail("corrupt image data (a JPEG Huffman table oversized or missing)");
  }
  if (IsPng(bytes) && !PngChunksFit(bytes)) {
    return fail("truncated image data (a PNG chunk runs past the end)");
  }
  auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(data, len, &w, &h, &comp) || w <= 0 || h <= 0 || w > kMaxSide ||
      h > kMaxSide || std::size_t(w) * std::size_t(h) > kMaxPixels) {
    return fail("unreadable image header or image too large");
  }
  stbi_uc* px = stbi_load_from_memory(data, len, &w, &h, &comp, 4);
  if (!px) {
    return fail("corrupt image data");
  }
  // Image files store the top row first; textures keep the bottom row first.
  std::size_t row = std::size_t(w) * 4;
  std::vector<std::uint8_t> out(row * std::size_t(h));
  for (int y = 0; y < h; ++y)
    std::memcpy(&out[std::size_t(h - 1 - y) * row], px + std::size_t(y) * row, row);
  stbi_image_free(px);
  width = w;
  height = h;
  format = TextureFormat::RGBA32;
  pixels = std::move(out);
  isReadable = !markNonReadable;
  return true;
}

RenderTexture::RenderTexture(int w, int h, int d)
    : width(w > 0 ? w : 0), height(h > 0 ? h : 0), depth(d) {}

bool RenderTexture::Create() {
  if (width <= 0 || height <= 0) return false;
  pixels.assign(std::size_t(width) * std::size_t(height) * 4, 0);
  created_ = true;
  return true;
}

void RenderTexture::Release() {
  std::vector<std::uint8_t>().swap(pixels);
  created_ = false;
}

bool RenderTexture::Adopt(int w, int h, std::vector<std::uint8_t>&& content) {
  if (w <= 0 || h <= 0 || w > kMaxSize || h > kMaxSize ||
      content.size() != std::size_t(w) * std::size_t(h) * 4)
    return false;
  width = w;
  height = h;
  pixels = std::move(content);
  created_ = true;
  return true;
}

bool RenderTexture::SetSize(int w, int h) {
  if (w <= 0 || h <= 0 || w > kMaxSize || h > kMaxSize) return false;
  const bool wasCreated = created_;
  Release();
  width = w;
  height = h;
  return !wasCreated || Create();
}

namespace {

// Back to file order: top row first.
std::vector<std::uint8_t> FileOrder(const Texture2D& t) {
  std::size_t row = std::size_t(t.width) * 4;
  std::vector<std::uint8_t> flipped(t.pixels.size());
  for (int y = 0; y < t.height; ++y)
    std::memcpy(&flipped[std::size_t(t.height - 1 - y) * row], &t.pixels[std::size_t(y) * row],
                row);
  return flipped;
}

void Sink(void* ctx, void* data, int size) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), std::size_t(size));
}

}  // namespace

std::string EncodeToPNG(const Texture2D& t) {
  if (!t.IsValid()) return {};
  auto px = FileOrder(t);
  std::string out;
  if (!stbi_write_png_to_func(Sink, &out, t.width, t.height, 4, px.data(), t.width * 4)) return {};
  return out;
}

std::string EncodeToJPG(const Texture2D& t, int quality) {
  if (!t.IsValid()) return {};
  auto px = FileOrder(t);
  std::string out;
  if (!stbi_write_jpg_to_func(Sink, &out, t.width, t.height, 4, px.data(), quality)) return {};
  return out;
}

}  // namespace sprout::engine
