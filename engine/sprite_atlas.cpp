/*
 * Turns atlas XML into frame rectangles and those into sprites. Parse runs a Parser once over the
 * text: a cursor moves forward from one '<' to the next, a stack holds the open elements, and the
 * first failure stops the run with a message. CreateSprites then checks each frame against the
 * real texture, which the parser knows nothing of, and flips it to bottom-left coordinates.
 * ResolveImagePath works on the path text alone and does not touch the disk.
 */
#include "engine/sprite_atlas.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <utility>

#include "engine/log.h"

namespace engine {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Bytes from 0x80 up count as name characters, so UTF-8 names pass without being decoded; the cast
// is needed because char may be signed.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

// The length follows from the range of cp, which the caller has already checked: 0xE9 is below
// 0x800 and becomes the two bytes 0xC3 0xA9.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Decodes in one pass, so decoded text is not read again: "&amp;lt;" gives "&lt;", not "<".
// Returns false on an unknown name or a missing ';', with out partly filled.
bool DecodeEntities(std::string_view in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '&') {
      out += in[i];
      continue;
    }
    std::size_t semi = in.find(';', i);
    if (semi == std::string_view::npos) return false;
    std::string_view ent = in.substr(i + 1, semi - i - 1);
    if (ent == "amp")
      out += '&';
    else if (ent == "lt")
      out += '<';
    else if (ent == "gt")
      out += '>';
    else if (ent == "quot")
      out += '"';
    else if (ent == "apos")
      out += '\'';
    else if (ent.size() > 1 && ent[0] == '#') {
      bool hex = ent[1] == 'x' || ent[1] == 'X';
      std::string_view digits = ent.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      // from_chars takes no sign or "0x" here and reports overflow, and the test of r.ptr refuses
      // trailing characters: "&#x41;" leaves the digits "41", which are 65 in base 16, the letter
      // A.
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() ||
          cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
      AppendUtf8(out, cp);
    } else {
      return false;
    }
    i = semi;
  }
  return true;
}

// Allows blanks around the number but nothing else. from_chars ignores the locale, so the decimal
// point is a '.' everywhere; it also accepts "inf" and "nan", which the isfinite test refuses.
bool ParseNumber(const std::string& s, float* out) {
  const char* b = s.data();
  const char* e = b + s.size();
  while (b < e && IsSpace(*b)) ++b;
  while (e > b && IsSpace(e[-1])) --e;
  double v = 0;
  auto r = std::from_chars(b, e, v);
  if (b == e || r.ec != std::errc() || r.ptr != e || !std::isfinite(v)) return false;
  *out = float(v);
  return true;
}

struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;
  bool selfClosing = false;
  const std::string* Attr(std::string_view n) const {
    for (auto& a : attrs)
      if (a.first == n) return &a.second;
    return nullptr;
  }
};

// Holds a view, not a copy, so the text must outlive the parser. pos_ is never rewound, so one
// object serves one Run.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  // Fills `atlas`; on failure returns false with `error_` set.
  bool Run(SpriteAtlasDescription* atlas) {
    // Names of the open elements. Its size is the depth at which a tag stands: 0 for the root, 1
    // for a direct child of the root.
    std::vector<std::string> stack;
    bool sawRoot = false;
    while (true) {
      std::size_t lt = s_.find('<', pos_);
      if (lt == std::string_view::npos) break;
      for (std::size_t i = pos_; i < lt; ++i)
        if (!IsSpace(s_[i]) && stack.empty()) return Fail("text outside the root element");
      pos_ = lt;
      // The longer openings are tested before the bare "<!", which would otherwise take comments
      // and character data for a document type.
      if (Starts("<?")) {
        if (!SkipPast("?>")) return Fail("unterminated declaration");
      } else if (Starts("<!--")) {
        if (!SkipPast("-->")) return Fail("unterminated comment");
      } else if (Starts("<![CDATA[")) {
        if (stack.empty()) return Fail("character data outside the root element");
        if (!SkipPast("]]>")) return Fail("unterminated character data");
      } else if (Starts("<!")) {
        // A '[' before the first '>' means an internal subset, which could declare entities; it is
        // refused, so DecodeEntities needs to know just the built-in ones.
        std::size_t gt = s_.find('>', pos_);
        if (gt == std::string_view::npos ||
            s_.substr(pos_, gt - pos_).find('[') != std::string_view::npos)
          return Fail("unsupported document type declaration");
        pos_ = gt + 1;
      } else if (Starts("</")) {
        pos_ += 2;
        std::string name = Name();
        SkipSpace();
        if (pos_ >= s_.size() || s_[pos_] != '>') return Fail("malformed end tag");
        ++pos_;
        if (stack.empty() || stack.back() != name)
          return Fail("mismatched end tag </" + name + ">");
        stack.pop_back();
      } else {
        Element el;
        if (!ParseElement(&el)) return false;
        if (stack.empty()) {
          if (sawRoot) return Fail("more than one root element");
          if (el.name != "TextureAtlas") return Fail("the root element is not TextureAtlas");
          sawRoot = true;
          if (const std::string* p = el.Attr("imagePath")) atlas->imagePath = *p;
        } else if (stack.size() == 1 && el.name == "SubTexture") {
          if (!AddFrame(el, atlas)) return false;
        }
        if (!el.selfClosing) {
          if (stack.size() >= 32) return Fail("elements nested too deeply");
          stack.push_back(el.name);
        }
      }
    }
    // No '<' is left, so what follows the last tag must be blank. Text with no markup at all also
    // ends up here, with pos_ still 0.
    for (std::size_t i = pos_; i < s_.size(); ++i)
      if (!IsSpace(s_[i])) return Fail("text outside the root element");
    if (!sawRoot) return Fail("no TextureAtlas element");
    if (!stack.empty()) return Fail("unclosed element <" + stack.back() + ">");
    if (atlas->imagePath.empty()) return Fail("TextureAtlas has no imagePath");
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  bool Fail(std::string why) {
    // Byte offsets help find the spot in a hand-edited file.
    error_ = why + " (at byte " + std::to_string(pos_) + ")";
    return false;
  }
  bool Starts(std::string_view p) const { return s_.substr(pos_, p.size()) == p; }
  bool SkipPast(std::string_view end) {
    std::size_t at = s_.find(end, pos_);
    if (at == std::string_view::npos) return false;
    pos_ = at + end.size();
    return true;
  }
  void SkipSpace() {
    while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
  }
  std::string Name() {
    std::size_t b = pos_;
    while (pos_ < s_.size() && IsNameChar(s_[pos_])) ++pos_;
    return std::string(s_.substr(b, pos_ - b));
  }

  bool ParseElement(Element* el) {
    ++pos_;  // '<'
    el->name = Name();
    if (el->name.empty()) return Fail("malformed start tag");
    while (true) {
      // Noted before the blanks are skipped: an attribute needs one in front, so a="1"b="2" is
      // refused, while '>' and "/>" may follow a value directly.
      bool spaced = pos_ < s_.size() && IsSpace(s_[pos_]);
      SkipSpace();
      if (pos_ >= s_.size()) return Fail("unterminated start tag <" + el->name + ">");
      if (s_[pos_] == '>') {
        ++pos_;
        return true;
      }
      if (Starts("/>")) {
        pos_ += 2;
        el->selfClosing = true;
        return true;
      }
      if (!spaced) return Fail("malformed attribute in <" + el->name + ">");
      std::string an = Name();
      if (an.empty()) return Fail("malformed attribute in <" + el->name + ">");
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '=') return Fail("attribute " + an + " has no value");
      ++pos_;
      SkipSpace();
      if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\''))
        return Fail("unquoted value of " + an);
      char q = s_[pos_++];
      std::size_t end = s_.find(q, pos_);
      if (end == std::string_view::npos) return Fail("unterminated value of " + an);
      std::string_view raw = s_.substr(pos_, end - pos_);
      if (raw.find('<') != std::string_view::npos) return Fail("'<' in the value of " + an);
      std::string value;
      if (!DecodeEntities(raw, value)) return Fail("bad character reference in " + an);
      pos_ = end + 1;
      if (el->Attr(an)) return Fail("attribute " + an + " given twice");
      el->attrs.emplace_back(std::move(an), std::move(value));
    }
  }

  bool AddFrame(const Element& el, SpriteAtlasDescription* atlas) {
    SpriteAtlasFrame f;
    const std::string* name = el.Attr("name");
    if (!name || name->empty()) return Fail("SubTexture without a name");
    f.name = *name;
    // The two arrays run in parallel, so their order must match. One missing or unreadable number
    // fails the whole parse; negative and oversized values pass here and are left to
    // CreateSprites.
    float* fields[] = {&f.rect.x, &f.rect.y, &f.rect.width, &f.rect.height};
    const char* keys[] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
      const std::string* v = el.Attr(keys[i]);
      if (!v || !ParseNumber(*v, fields[i]))
        return Fail(std::string("SubTexture ") + f.name + " has no valid " + keys[i]);
    }
    atlas->frames.push_back(std::move(f));
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace

// error is written only on failure, and its byte offset counts from after the byte order mark.
std::optional<SpriteAtlasDescription> SpriteAtlas::Parse(std::string_view xml, std::string* error) {
  // A UTF-8 byte order mark is common in files saved by editors.
  if (xml.substr(0, 3) == "\xEF\xBB\xBF") xml.remove_prefix(3);
  SpriteAtlasDescription atlas;
  Parser p(xml);
  if (!p.Run(&atlas)) {
    if (error) *error = p.error();
    return std::nullopt;
  }
  return atlas;
}

std::map<std::string, std::shared_ptr<Sprite>> SpriteAtlas::CreateSprites(
    const SpriteAtlasDescription& atlas, const std::shared_ptr<Texture2D>& texture,
    float pixelsPerUnit, std::uint32_t extrude, SpriteMeshType meshType) {
  std::map<std::string, std::shared_ptr<Sprite>> out;
  if (!texture || !texture->IsValid()) return out;
  for (const SpriteAtlasFrame& f : atlas.frames) {
    const Rect& r = f.rect;
    if (r.width <= 0 || r.height <= 0 || r.x < 0 || r.y < 0 ||
        r.x + r.width > float(texture->width) || r.y + r.height > float(texture->height)) {
      Log::Warning("SpriteAtlas: frame '" + f.name + "' lies outside the image '" + texture->name +
                   "'; skipped");
      continue;
    }
    // Image rows count down from the top, texture rows up from the bottom: in an image 32 high, y
    // 0 with height 8 becomes y 32 - 0 - 8 = 24.
    Rect flipped(r.x, float(texture->height) - r.y - r.height, r.width, r.height);
    auto s = Sprite::Create(texture, flipped, {0.5f, 0.5f}, pixelsPerUnit, extrude, meshType);
    if (!s) continue;
    s->name = f.name;
    out[f.name] = std::move(s);
  }
  return out;
}

std::optional<std::string> SpriteAtlas::ResolveImagePath(const std::string& descriptionPath,
                                                         const std::string& imagePath) {
  namespace fs = std::filesystem;
  if (imagePath.empty() || imagePath.find('\0') != std::string::npos) return std::nullopt;
  fs::path img(imagePath);
  // is_absolute depends on the platform: on Windows "/a.png" has no drive and is not absolute, so
  // a leading slash or backslash is tested separately.
  if (img.is_absolute() || imagePath[0] == '/' || imagePath[0] == '\\') return std::nullopt;
  // Whole parts are compared, so "a..b.png" passes, while "x/../a.png" is refused although it
  // would stay inside the folder.
  for (const auto& part : img)
    if (part == "..") return std::nullopt;
  std::string dir;
  std::size_t slash = descriptionPath.find_last_of('/');
  if (slash != std::string::npos) dir = descriptionPath.substr(0, slash + 1);
  fs::path joined = fs::path(dir + imagePath).lexically_normal();
  std::string s = joined.generic_string();
  if (s.empty() || s == ".") return std::nullopt;
  return s;
}

}  // namespace engine
