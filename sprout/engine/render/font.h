// Font: a chain of TrueType faces (stb_truetype) and a cache of glyphs rendered to coverage
// bitmaps. A character comes from the first face that has it.
//
// The UI font is DejaVu Sans (Debian fonts-dejavu-core) for Latin and symbols, then Droid Sans
// Fallback (fonts-droid-fallback) for the CJK ideographs, so the launch page's "加载中..." and
// the consent dialogs render. Droid Sans Fallback alone has no Latin letters, hence the chain.
// SPROUT_FONT names other files (colon-separated, in order). A missing face is logged once and
// left out; with none at all text draws nothing (the rest of the picture still renders).
//
// Sizes are em sizes: a 32-pixel font has 32 pixels per em, as UI text sizes are given. Line
// metrics are the first face's. The glyph cache is bounded (kCacheBytes); when it is full it
// starts over. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::engine::render {

class Font {
 public:
  static constexpr const char* kDefaultPath =
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:"
      "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
  static constexpr std::size_t kMaxFileBytes = 64u << 20;
  static constexpr std::size_t kCacheBytes = 16u << 20;
  static constexpr int kMaxPixelSize = 512;

  struct Glyph {
    int width = 0, height = 0;
    // Top-left of the bitmap from the pen position on the baseline, pixels, y down.
    int xoff = 0, yoff = 0;
    std::vector<std::uint8_t> coverage;  // top row first
  };

  struct Face;  // one font file, defined in font.cpp

  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // Reads the font files of a colon-separated list. A file that is missing, too large or not a
  // font stb_truetype can read is left out with the reason in `errors`; null when none loads.
  static std::shared_ptr<Font> Load(const std::string& paths, std::vector<std::string>* errors);
  // The UI font (see above), loaded on first use; null when no face can be loaded.
  static std::shared_ptr<Font> Default();
  static std::string DefaultPath();
  int faces() const;

  // Vertical metrics in ems (ascent above the baseline positive, descent below negative).
  float ascent() const { return ascent_; }
  float descent() const { return descent_; }
  float lineGap() const { return lineGap_; }
  // Advance width of a code point, in ems.
  float Advance(char32_t cp);
  bool HasGlyph(char32_t cp);

  // The glyph rendered at `pixelSize` pixels per em (clamped to 1..kMaxPixelSize). The reference
  // stays valid until the next GetGlyph call (which may empty a full cache).
  const Glyph& GetGlyph(char32_t cp, int pixelSize);
  std::size_t cachedBytes() const { return cacheBytes_; }

 private:
  Font();
  struct Found {
    Face* face = nullptr;
    int index = 0;  // 0: the first face's "missing" glyph
  };
  Found Lookup(char32_t cp);

  std::vector<std::unique_ptr<Face>> faces_;
  float ascent_ = 0.8f, descent_ = -0.2f, lineGap_ = 0;
  std::unordered_map<char32_t, Found> indices_;
  std::unordered_map<char32_t, float> advances_;
  std::unordered_map<std::uint64_t, Glyph> glyphs_;
  std::size_t cacheBytes_ = 0;
};

}  // namespace sprout::engine::render

SPROUT_API_END
