// Text layout: places the characters of a UI text in its rectangle, in the rectangle's own
// units (y up), ready to be mapped to the screen.
//
// Rules, as UI text behaves: lines break at "\n" and wrap at the rectangle's width, at spaces
// or between CJK characters (never before closing punctuation such as "，" or after opening
// punctuation such as "《"); a word wider than the whole line breaks between characters. Text
// that does not fit vertically still shows (it overflows the rectangle rather than vanish).
// The alignment places each line left, centred or right and the block of lines at the top,
// middle or bottom. Line height is the font's (ascent - descent + line gap) times fontSize
// times lineSpacing.
//
// Rich text (when enabled): <color=#RRGGBB[AA]> or <color=name> ... </color> colours a run;
// <b>, <i> and <size=N> are accepted and their tags hidden, but a run keeps the text's style and
// size. Anything else in angle brackets is plain text. Invalid UTF-8 shows as U+FFFD. At most
// kMaxCharacters characters are laid out.
#pragma once

#include <string_view>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/math.h"
#include "sprout/engine/render/font.h"
#include "sprout/engine/scene/ui_elements.h"

SPROUT_API_BEGIN

namespace sprout::engine::render {

struct TextStyle {
  float fontSize = 14;  // ems in rectangle units
  float lineSpacing = 1;
  TextAnchor alignment = TextAnchor::UpperLeft;
  bool richText = true;
  Color color = Color::white;
};

struct PlacedGlyph {
  char32_t cp = 0;
  float x = 0;         // pen position on the baseline, rectangle units
  float baseline = 0;  // y of the baseline, rectangle units (y up)
  Color color;
};

struct TextLayout {
  std::vector<PlacedGlyph> glyphs;  // visible characters only (no spaces or breaks)
  int lines = 0;
  float width = 0;   // widest line
  float height = 0;  // of the block of lines
};

inline constexpr int kMaxCharacters = 20000;

TextLayout LayoutText(Font& font, std::string_view utf8, const TextStyle& style, Rect rect);

// UTF-8 to code points; each invalid byte becomes U+FFFD.
std::vector<char32_t> DecodeUtf8(std::string_view s, std::size_t maxCharacters = kMaxCharacters);

}  // namespace sprout::engine::render

SPROUT_API_END
