/*
 * Turns an XML atlas description into frames, cuts sprites from a texture by those frames, and
 * works out the path of the image they refer to. Parse hands the text to a Reader, which checks
 * the raw bytes, lets pugixml build a tree, checks the top-level nodes and then walks the
 * elements, decoding attributes as it goes. The first failure ends the work: its message stays in
 * the Reader, false travels up to Parse, and the partly filled description is dropped.
 * CreateSprites and ResolveImagePath keep no state and depend only on their arguments.
 */
#include "sprout/engine/media/sprite_atlas.h"

#include <charconv>
#include <filesystem>
#include <pugixml.hpp>
#include <utility>

#include "sprout/engine/core/log.h"
#include "sprout/engine/core/text.h"

namespace sprout::engine {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The lead byte tells the length and each following byte carries six bits: 0x20AC takes the
// three-byte branch and gives E2 82 AC. The range is not checked here, so DecodeEntities refuses
// surrogates and values above 0x10FFFF before calling.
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

// Decoded text is not scanned again, so "&amp;lt;" gives "&lt;" and not "<". On false, `out` holds
// what was decoded up to that point, and Decode throws it away.
bool DecodeEntities(std::string_view in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '&') {
      out += in[i];
      continue;
    }
    // A bare '&' is refused as well: either no ';' follows, or the text up to a later one is taken
    // as an unknown entity name.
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
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      // from_chars stops quietly at the first character that is not a digit, so the end pointer is
      // compared to refuse "&#65z;". A value too large for 32 bits shows up in `ec`.
      if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() ||
          cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
      AppendUtf8(out, cp);
    } else {
      return false;
    }
    // Leaves `i` on the ';' so that the loop's increment moves to the character after it.
    i = semi;
  }
  return true;
}

bool ParseNumber(const std::string& s, float* out) {
  std::string_view t(s);
  while (!t.empty() && IsSpace(t.front())) t.remove_prefix(1);
  while (!t.empty() && IsSpace(t.back())) t.remove_suffix(1);
  double v = 0;
  if (!ParseDouble(t, &v)) return false;
  *out = float(v);
  return true;
}

// Atlas packers nest nothing below SubTexture; the limit leaves room for editors' wrappers and
// bounds the walk over a hostile document.
constexpr std::size_t kMaxElementDepth = 32;

// An element's attributes in document order, entities decoded.
using Attributes = std::vector<std::pair<std::string, std::string>>;

// The result points into `attrs` and holds only while that vector is unchanged. Null means the
// attribute is absent; one written as "" gives an empty string.
const std::string* Find(const Attributes& attrs, std::string_view name) {
  for (auto& a : attrs)
    if (a.first == name) return &a.second;
  return nullptr;
}

class Reader {
 public:
  // Fills `atlas`; on failure returns false with `error_` set.
  bool Run(std::string_view xml, SpriteAtlasDescription* atlas) {
    if (xml.size() > SpriteAtlas::kMaxDocumentBytes)
      return Fail("description of " + std::to_string(xml.size()) + " bytes is over the limit of " +
                      std::to_string(SpriteAtlas::kMaxDocumentBytes),
                  0);
    // The parser stops at a NUL as at the end of the text: whatever follows would go unread.
    if (std::size_t nul = xml.find('\0'); nul != std::string_view::npos)
      return Fail("NUL byte in the description", nul);
    pugi::xml_document doc;
    // Entities are decoded here rather than by the parser, which keeps unknown ones as written;
    // the fragment mode keeps text outside the root as nodes so it can be refused. No external
    // entity or DTD is ever read: the parser has no notion of them.
    const pugi::xml_parse_result parsed = doc.load_buffer(
        xml.data(), xml.size(), pugi::parse_cdata | pugi::parse_doctype | pugi::parse_fragment,
        pugi::encoding_utf8);
    if (!parsed) return Fail(parsed.description(), parsed.offset);

    pugi::xml_node root;
    for (pugi::xml_node n : doc.children()) {
      switch (n.type()) {
        // With these flags pugixml drops text that is only whitespace, so line breaks around the
        // root do not end up here.
        case pugi::node_pcdata:
          return Fail("text outside the root element", n.offset_debug());
        case pugi::node_cdata:
          return Fail("character data outside the root element", n.offset_debug());
        case pugi::node_doctype:
          // An internal subset declares entities; nothing here needs them.
          if (std::string_view(n.value()).find('[') != std::string_view::npos)
            return Fail("unsupported document type declaration", n.offset_debug());
          break;
        case pugi::node_element:
          if (root) return Fail("more than one root element", n.offset_debug());
          root = n;
          break;
        default:
          break;
      }
    }
    // Fragment mode also accepts a text without any element, so an empty description parses
    // without error and is caught here.
    if (!root) return Fail("no TextureAtlas element", 0);
    if (std::string_view(root.name()) != "TextureAtlas")
      return Fail("the root element is not TextureAtlas", root.offset_debug());
    if (!Walk(root, atlas)) return false;
    // Can only be checked after Walk, which fills imagePath from the root's attributes. An empty
    // value counts as missing.
    if (atlas->imagePath.empty()) return Fail("TextureAtlas has no imagePath", root.offset_debug());
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  // The constant false lets callers write `return Fail(...)`. A negative offset, pugixml's answer
  // when it has none, is printed as 0.
  bool Fail(std::string why, std::ptrdiff_t at) {
    // Byte offsets help find the spot in a hand-edited file.
    error_ = why + " (at byte " + std::to_string(at < 0 ? 0 : at) + ")";
    return false;
  }

  // Every element below the root, depth first without recursion, so its depth is bounded by
  // kMaxElementDepth rather than by the stack.
  bool Walk(pugi::xml_node root, SpriteAtlasDescription* atlas) {
    // The root counts as level 1, so 32 nested elements pass, root included, and the 33rd is
    // refused.
    std::size_t depth = 1;
    pugi::xml_node n = root;
    while (n) {
      if (n.type() == pugi::node_element) {
        if (depth > kMaxElementDepth) return Fail("elements nested too deeply", n.offset_debug());
        Attributes attrs;
        // Runs for elements that are otherwise ignored too, so a bad attribute anywhere refuses
        // the whole document.
        if (!Decode(n, &attrs)) return false;
        if (depth == 1) {
          if (const std::string* p = Find(attrs, "imagePath")) atlas->imagePath = *p;
        } else if (depth == 2 && std::string_view(n.name()) == "SubTexture") {
          if (!AddFrame(n, attrs, atlas)) return false;
        }
        if (pugi::xml_node child = n.first_child()) {
          n = child;
          ++depth;
          continue;
        }
      }
      // Climbs from a last child until some ancestor has a next sibling: in
      // <a><b><c/></b><d/></a>, c climbs to b (depth 3 to 2) and the walk goes on to d. Stopping
      // at `root` keeps the walk away from the root's own siblings.
      while (n != root && !n.next_sibling()) {
        n = n.parent();
        --depth;
      }
      if (n == root) break;
      n = n.next_sibling();
    }
    return true;
  }

  bool Decode(pugi::xml_node el, Attributes* out) {
    const std::string en = el.name();
    for (pugi::xml_attribute a : el.attributes()) {
      std::string an = a.name();
      std::string_view raw = a.value();
      // Must look at the raw value: after decoding, a legal "&lt;" could not be told from a
      // literal '<'.
      if (raw.find('<') != std::string_view::npos)
        return Fail("'<' in the value of " + an, el.offset_debug());
      if (Find(*out, an))
        return Fail("attribute " + an + " given twice in <" + en + ">", el.offset_debug());
      std::string value;
      if (!DecodeEntities(raw, value))
        return Fail("bad character reference in " + an, el.offset_debug());
      out->emplace_back(std::move(an), std::move(value));
    }
    return true;
  }

  bool AddFrame(pugi::xml_node el, const Attributes& attrs, SpriteAtlasDescription* atlas) {
    SpriteAtlasFrame f;
    const std::string* name = Find(attrs, "name");
    if (!name || name->empty()) return Fail("SubTexture without a name", el.offset_debug());
    f.name = *name;
    // `fields` and `keys` are paired by index, so both must keep the same order. Negative or zero
    // sizes pass here, as the image size is not known yet; CreateSprites judges them.
    float* fields[] = {&f.rect.x, &f.rect.y, &f.rect.width, &f.rect.height};
    const char* keys[] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
      const std::string* v = Find(attrs, keys[i]);
      if (!v || !ParseNumber(*v, fields[i]))
        return Fail(std::string("SubTexture ") + f.name + " has no valid " + keys[i],
                    el.offset_debug());
    }
    atlas->frames.push_back(std::move(f));
    return true;
  }

  std::string error_;
};

}  // namespace

std::optional<SpriteAtlasDescription> SpriteAtlas::Parse(std::string_view xml, std::string* error) {
  // A UTF-8 byte order mark is common in files saved by editors.
  if (xml.substr(0, 3) == "\xEF\xBB\xBF") xml.remove_prefix(3);
  // Run sees the text without the mark, so offsets in errors count from the byte after it.
  SpriteAtlasDescription atlas;
  Reader r;
  if (!r.Run(xml, &atlas)) {
    if (error) *error = r.error();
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
    // A NaN would pass these comparisons; Sprite::Create refuses rects that are not finite, and
    // the null check below then skips the frame.
    if (r.width <= 0 || r.height <= 0 || r.x < 0 || r.y < 0 ||
        r.x + r.width > float(texture->width) || r.y + r.height > float(texture->height)) {
      Log::Warning("SpriteAtlas: frame '" + f.name + "' lies outside the image '" + texture->name +
                   "'; skipped");
      continue;
    }
    // Moves the origin from the top-left to the bottom-left corner: in an image 4 high, a frame
    // with y 1 and height 3 gets y 4 - 1 - 3 = 0.
    Rect flipped(r.x, float(texture->height) - r.y - r.height, r.width, r.height);
    auto s = Sprite::Create(texture, flipped, {0.5f, 0.5f}, pixelsPerUnit, extrude, meshType);
    if (!s) continue;
    // Create names the sprite after its texture, so the frame's name has to be set afterwards.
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
  // The leading slashes are tested separately because on Windows a path such as "/a.png" has no
  // drive and is not absolute to std::filesystem.
  if (img.is_absolute() || imagePath[0] == '/' || imagePath[0] == '\\') return std::nullopt;
  // Checked before normalizing, which would fold ".." away. Even "a/../b.png", which stays inside
  // the folder, is refused.
  for (const auto& part : img)
    if (part == "..") return std::nullopt;
  std::string dir;
  std::size_t slash = descriptionPath.find_last_of('/');
  if (slash != std::string::npos) dir = descriptionPath.substr(0, slash + 1);
  // `dir` keeps its trailing slash, so "ui/" + "./a.png" normalizes to "ui/a.png". The work is on
  // text only; the disk is not consulted.
  fs::path joined = fs::path(dir + imagePath).lexically_normal();
  std::string s = joined.generic_string();
  if (s.empty() || s == ".") return std::nullopt;
  return s;
}

}  // namespace sprout::engine
