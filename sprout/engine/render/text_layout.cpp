/*
 * Turns a UTF-8 string into glyphs with a position and a colour. DecodeUtf8 gives code points,
 * Parse removes the known tags and pairs what is left with its colour, and LayoutText measures
 * these runs, breaks them into lines and places the lines in the rectangle. Runs and advances
 * share one index, and a line is only a range of it, so no text is copied while breaking.
 * Positions are in the rectangle's units with y up.
 */
#include "sprout/engine/render/text_layout.h"

#include <algorithm>
#include <cstring>

namespace sprout::engine::render {

std::vector<char32_t> DecodeUtf8(std::string_view s, std::size_t maxCharacters) {
  std::vector<char32_t> out;
  out.reserve(std::min(s.size(), maxCharacters));
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0, n = s.size();
  while (i < n && out.size() < maxCharacters) {
    unsigned c = p[i];
    // The lead byte gives the length; a stray continuation byte gives 0 and is invalid. E4 B8 AD
    // has length 3 and builds 0x4, 0x138, then 0x4E2D.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    // The whole sequence must fit before its later bytes are read.
    bool ok = len > 0 && i + std::size_t(len) <= n;
    for (int k = 1; ok && k < len; ++k) {
      if ((p[i + std::size_t(k)] & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (p[i + std::size_t(k)] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are as invalid as a stray byte.
    static const char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    // Only one byte is skipped, so a valid character right after a broken one is still found. A
    // text cut off after E4 B8 gives two replacement characters.
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += std::size_t(len);
  }
  return out;
}

namespace {

bool IsCjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
         (c >= 0x20000 && c <= 0x3FFFF);
}

bool NoBreakBefore(char32_t c) {
  static const char32_t k[] = U"，。、；：？！）》」』】〉”’…·,.;:!?)]}%";
  // The end is moved back by one to leave out the literal's terminating zero, which would
  // otherwise match U+0000.
  return std::find(std::begin(k), std::end(k) - 1, c) != std::end(k) - 1;
}

bool NoBreakAfter(char32_t c) {
  static const char32_t k[] = U"（《「『【〈“‘([{";
  return std::find(std::begin(k), std::end(k) - 1, c) != std::end(k) - 1;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the result only on success. "#ff8000" gives 1, 128/255 and 0 with alpha 1; names match in
// lower case only.
bool ParseColor(std::string_view v, Color* out) {
  struct Named {
    const char* name;
    Color color;
  };
  static const Named kNames[] = {
      {"black", Color::black},      {"white", Color::white},         {"red", Color::red},
      {"green", Color(0, 0.5f, 0)}, {"blue", Color::blue},           {"yellow", Color(1, 1, 0)},
      {"cyan", Color::cyan},        {"magenta", Color::magenta},     {"grey", Color::grey},
      {"gray", Color::gray},        {"orange", Color(1, 0.647f, 0)}, {"lime", Color(0, 1, 0)},
  };
  if (!v.empty() && v[0] == '#') {
    v.remove_prefix(1);
    if (v.size() != 6 && v.size() != 8) return false;
    float ch[4] = {0, 0, 0, 1};
    for (std::size_t i = 0; i < v.size(); i += 2) {
      int hi = Hex(v[i]), lo = Hex(v[i + 1]);
      if (hi < 0 || lo < 0) return false;
      ch[i / 2] = float(hi * 16 + lo) / 255.0f;
    }
    *out = Color(ch[0], ch[1], ch[2], ch[3]);
    return true;
  }
  for (const Named& n : kNames)
    if (v == n.name) {
      *out = n.color;
      return true;
    }
  return false;
}

struct Run {
  char32_t cp;
  Color color;
};

// Strips the tags this layout understands, colouring the characters between <color> tags.
std::vector<Run> Parse(const std::vector<char32_t>& cps, const TextStyle& style) {
  std::vector<Run> out;
  out.reserve(cps.size());
  std::vector<Color> colors{style.color};
  for (std::size_t i = 0; i < cps.size(); ++i) {
    if (style.richText && cps[i] == '<') {
      // The search stops at a second '<', so in "a < b <b>" the first one stays text and the tag
      // is still recognised. An unknown or unclosed tag is kept as ordinary characters.
      std::size_t end = i + 1;
      while (end < cps.size() && end - i < 40 && cps[end] != '>' && cps[end] != '<') ++end;
      if (end < cps.size() && cps[end] == '>') {
        std::string tag;
        bool ascii = true;
        for (std::size_t k = i + 1; k < end; ++k) {
          if (cps[k] > 0x7E) ascii = false;
          tag.push_back(char(cps[k]));
        }
        Color c;
        bool known = false;
        if (ascii) {
          if (tag == "b" || tag == "/b" || tag == "i" || tag == "/i" || tag == "/size") {
            known = true;
          } else if (tag.rfind("size=", 0) == 0 && tag.size() > 5) {
            // The tag is removed but its value is not used: the whole text is laid out at the
            // style's size.
            known = true;
          } else if (tag == "/color") {
            known = true;
            // The style's own colour stays at the bottom, since back() is read for each character
            // kept; a surplus closing tag changes nothing.
            if (colors.size() > 1) colors.pop_back();
          } else if (tag.rfind("color=", 0) == 0 &&
                     ParseColor(std::string_view(tag).substr(6), &c)) {
            known = true;
            // The style's alpha multiplies the tag's, so fading the text fades its coloured parts
            // too: 0.5 and 0.5 give 0.25.
            colors.push_back(Color(c.r, c.g, c.b, c.a * style.color.a));
          }
        }
        if (known) {
          i = end;
          continue;
        }
      }
    }
    out.push_back({cps[i], colors.back()});
  }
  return out;
}

struct Line {
  std::size_t begin, end;  // [begin, end) of the runs
  float width;
};

}  // namespace

TextLayout LayoutText(Font& font, std::string_view utf8, const TextStyle& style, Rect rect) {
  TextLayout layout;
  const float F = style.fontSize;
  if (!(F > 0) || utf8.empty()) return layout;
  std::vector<Run> runs = Parse(DecodeUtf8(utf8), style);
  std::vector<float> adv(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i)
    adv[i] = runs[i].cp == '\n' ? 0.0f : font.Advance(runs[i].cp) * F;

  const float maxWidth = rect.width;
  const bool wrap = maxWidth > 0;
  auto widthOf = [&](std::size_t b, std::size_t e) {
    while (e > b && runs[e - 1].cp == ' ') --e;  // trailing spaces take no room
    float w = 0;
    for (std::size_t k = b; k < e; ++k) w += adv[k];
    return w;
  };
  std::vector<Line> lines;
  std::size_t start = 0, lastBreak = 0;
  float width = 0;
  // Closes the line at `end` and starts another at `next`. After a newline the two differ, so
  // spaces that open the new line are kept as an indent.
  auto endLine = [&](std::size_t end, std::size_t next) {
    lines.push_back({start, end, widthOf(start, end)});
    start = lastBreak = next;
    // A wrapped line does not start with the spaces it broke at.
    while (start < runs.size() && runs[start].cp == ' ' && next == end) start = ++lastBreak;
    width = 0;
  };
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const char32_t c = runs[i].cp;
    if (c == '\n') {
      endLine(i, i + 1);
      continue;
    }
    // Text with CJK characters may break without a space, except where that would put closing
    // punctuation first on a line or an opening bracket last.
    if (i > start && (IsCjk(c) || IsCjk(runs[i - 1].cp)) && !NoBreakBefore(c) &&
        !NoBreakAfter(runs[i - 1].cp) && runs[i - 1].cp != ' ')
      lastBreak = i;
    // A line takes at least one character however narrow the rectangle is, and a space never
    // causes a break. With a width of 50 and advances of 10, "aaa bbb" overflows at the second b:
    // the first line is "aaa " with width 30, and the first b moves down.
    if (wrap && c != ' ' && i > start && width + adv[i] > maxWidth + 1e-3f) {
      // Without a break point in this line, the word itself is cut before the character that does
      // not fit.
      std::size_t brk = lastBreak > start ? lastBreak : i;
      endLine(brk, brk);
      // Recount what moved to the new line: [start, i).
      width = 0;
      for (std::size_t k = start; k < i; ++k) width += adv[k];
    }
    width += adv[i];
    if (c == ' ') lastBreak = i + 1;
  }
  // The rest becomes a line even when empty, so there is at least one line and the size() - 1
  // below cannot wrap around.
  lines.push_back({start, runs.size(), widthOf(start, runs.size())});

  const float lineHeight =
      (font.ascent() - font.descent() + font.lineGap()) * F * style.lineSpacing;
  // The last line adds no gap below it: three lines of height 10 with a step of 15 take 10 + 2 *
  // 15 = 40.
  const float blockHeight =
      (font.ascent() - font.descent()) * F + float(lines.size() - 1) * lineHeight;
  const int a = int(style.alignment);
  const int column = a % 3, row = a / 3;  // 0 left/upper, 1 centre/middle, 2 right/lower
  float top = rect.yMax();
  // A block taller than the rectangle sticks out equally above and below: 40 in 30 starts 5 above
  // the top edge.
  if (row == 1) top = rect.yMax() - (rect.height - blockHeight) / 2;
  if (row == 2) top = rect.yMin() + blockHeight;
  layout.lines = int(lines.size());
  layout.height = blockHeight;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const Line& line = lines[l];
    layout.width = std::max(layout.width, line.width);
    float x = rect.xMin();
    if (column == 1) x = rect.xMin() + (rect.width - line.width) / 2;
    if (column == 2) x = rect.xMax() - line.width;
    const float baseline = top - font.ascent() * F - float(l) * lineHeight;
    for (std::size_t k = line.begin; k < line.end; ++k) {
      const char32_t c = runs[k].cp;
      // Blanks give no glyph, but x still moves on by their advance.
      if (c != ' ' && c != '\n' && c != '\t')
        layout.glyphs.push_back({c, x, baseline, runs[k].color});
      x += adv[k];
    }
  }
  return layout;
}

}  // namespace sprout::engine::render
