/*
 * Opens TrueType files with stb_truetype and turns code points into glyph indices, advance widths
 * and coverage bitmaps. Load builds the chain of faces and takes the line metrics from the first
 * one; Lookup then picks the face for a character, and HasGlyph, Advance and GetGlyph go through
 * it. Indices, advances and bitmaps are remembered in separate maps, of which only the bitmaps are
 * bounded. Default holds one shared Font, made on the first request.
 */
#include "sprout/engine/render/font.h"

#include <stb_truetype.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/io/files.h"

namespace sprout::engine::render {

// `info` refers to the bytes in `data`, so they must neither change nor move while the face lives.
// Owning faces by unique_ptr keeps them in place when faces_ grows.
struct Font::Face {
  std::string data;  // stb_truetype reads the file in place
  stbtt_fontinfo info{};
  float emScale = 0;  // font units to ems
};

Font::Font() = default;
Font::~Font() = default;

int Font::faces() const { return int(faces_.size()); }

std::string Font::DefaultPath() {
  const char* env = std::getenv("SPROUT_FONT");
  return env && *env ? std::string(env) : std::string(kDefaultPath);
}

namespace {

std::unique_ptr<Font::Face> LoadFace(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = "cannot load the font " + path + ": " + why;
    return nullptr;
  };
  std::error_code ec;
  // The size is checked before reading, so an oversized file is refused without being brought into
  // memory.
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail(ec.message());
  if (size > Font::kMaxFileBytes) return fail("larger than 64 MiB");
  auto bytes = ReadFile(path);
  if (!bytes) return fail("unreadable");
  auto face = std::make_unique<Font::Face>();
  face->data = std::move(*bytes);
  auto* data = reinterpret_cast<const unsigned char*>(face->data.data());
  int offset = stbtt_GetFontOffsetForIndex(data, 0);
  if (offset < 0 || !stbtt_InitFont(&face->info, data, offset)) return fail("not a TrueType font");
  // This is 1 / units-per-em: with 2048 units per em, an advance of 1024 font units becomes 0.5
  // em.
  face->emScale = stbtt_ScaleForMappingEmToPixels(&face->info, 1.0f);
  if (!(face->emScale > 0)) return fail("no em size");
  return face;
}

}  // namespace

std::shared_ptr<Font> Font::Load(const std::string& paths, std::vector<std::string>* errors) {
  std::shared_ptr<Font> f(new Font());
  std::size_t pos = 0;
  // `pos` steps past each colon. For "a:b" (size 3) the pieces start at 0 and 2, then pos becomes
  // 4 and the loop ends; empty pieces, as in "a::b", are skipped.
  while (pos <= paths.size()) {
    std::size_t end = paths.find(':', pos);
    if (end == std::string::npos) end = paths.size();
    std::string path = paths.substr(pos, end - pos);
    pos = end + 1;
    if (path.empty()) continue;
    std::string error;
    if (auto face = LoadFace(path, &error))
      f->faces_.push_back(std::move(face));
    else if (errors)
      errors->push_back(error);
  }
  if (f->faces_.empty()) return nullptr;
  const Face& first = *f->faces_.front();
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&first.info, &ascent, &descent, &gap);
  f->ascent_ = float(ascent) * first.emScale;
  f->descent_ = float(descent) * first.emScale;
  f->lineGap_ = float(gap) * first.emScale;
  return f;
}

namespace {
struct DefaultFont {
  std::shared_ptr<Font> font;
  bool tried = false;
};
DefaultFont& Cached() {
  static DefaultFont d;
  return d;
}
// The font stays loaded across world resets (it is read-only data); one that failed to load is
// looked for again.
const bool g_reset = [] {
  World::OnReset([] {
    auto& d = Cached();
    if (!d.font) d.tried = false;
  });
  return true;
}();
}  // namespace

std::shared_ptr<Font> Font::Default() {
  auto& d = Cached();
  if (!d.tried) {
    // Set before loading, so a failure is logged once and not retried on every call; only a world
    // reset clears it.
    d.tried = true;
    std::vector<std::string> errors;
    d.font = Load(DefaultPath(), &errors);
    for (const std::string& e : errors)
      Log::Error("Render>>> " + e +
                 (d.font ? "; its characters are not drawn" : "; text is not drawn") +
                 " (install fonts-dejavu-core and fonts-droid-fallback, or set SPROUT_FONT)");
  }
  return d.font;
}

Font::Found Font::Lookup(char32_t cp) {
  auto it = indices_.find(cp);
  if (it != indices_.end()) return it->second;
  // faces_ is never empty here, as Load returns null instead of such a font. The fallback is
  // stored too, so a character no face has is searched for once.
  Found found{faces_.front().get(), 0};
  for (auto& face : faces_)
    if (int index = stbtt_FindGlyphIndex(&face->info, int(cp)); index != 0) {
      found = {face.get(), index};
      break;
    }
  indices_.emplace(cp, found);
  return found;
}

bool Font::HasGlyph(char32_t cp) { return Lookup(cp).index != 0; }

float Font::Advance(char32_t cp) {
  auto it = advances_.find(cp);
  if (it != advances_.end()) return it->second;
  Found f = Lookup(cp);
  int adv = 0, lsb = 0;
  stbtt_GetGlyphHMetrics(&f.face->info, f.index, &adv, &lsb);
  // Kept in ems, so one entry serves every pixel size.
  float em = float(adv) * f.face->emScale;
  advances_.emplace(cp, em);
  return em;
}

const Font::Glyph& Font::GetGlyph(char32_t cp, int pixelSize) {
  pixelSize = pixelSize < 1 ? 1 : (pixelSize > kMaxPixelSize ? kMaxPixelSize : pixelSize);
  // The clamped size fits in the low 16 bits, so the parts cannot overlap: U+0041 at 32 pixels
  // gives 0x410020.
  const std::uint64_t key = (std::uint64_t(cp) << 16) | std::uint64_t(pixelSize);
  auto it = glyphs_.find(key);
  if (it != glyphs_.end()) return it->second;
  // Checked before adding, so the total can pass the bound by one glyph. Clearing destroys bitmaps
  // returned earlier; plain insertion leaves references into an unordered_map valid.
  if (cacheBytes_ > kCacheBytes) {
    glyphs_.clear();
    cacheBytes_ = 0;
  }
  Glyph g;
  const Found f = Lookup(cp);
  const float scale = f.face->emScale * float(pixelSize);
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  stbtt_GetGlyphBitmapBox(&f.face->info, f.index, scale, scale, &x0, &y0, &x1, &y1);
  // A glyph with no outline, such as a space, keeps zero width and height but is cached all the
  // same.
  if (x1 > x0 && y1 > y0) {
    g.width = x1 - x0;
    g.height = y1 - y0;
    g.xoff = x0;
    g.yoff = y0;
    g.coverage.assign(std::size_t(g.width) * std::size_t(g.height), 0);
    stbtt_MakeGlyphBitmap(&f.face->info, g.coverage.data(), g.width, g.height, g.width, scale,
                          scale, f.index);
  }
  cacheBytes_ += g.coverage.size() + sizeof(Glyph) + 32;
  return glyphs_.emplace(key, std::move(g)).first->second;
}

}  // namespace sprout::engine::render
