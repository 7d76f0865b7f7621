/*
 * Lays out short strings with the default font and checks which line each character falls on,
 * where it is placed and what colour it gets; it also feeds malformed UTF-8 to the decoder and bad
 * paths to the font loader. The layout tests share a fixture that fetches the font before each
 * test, so they depend on the fonts installed on the machine. The decoder and loader tests do not
 * use the fixture.
 */
#include "sprout/engine/render/text_layout.h"

#include <gtest/gtest.h>

#include "sprout/engine/render/font.h"

namespace sprout::engine::render {
namespace {

class TextLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    font = Font::Default();
    // A skip in SetUp keeps the test body from running, which is why the bodies dereference `font`
    // without a check.
    if (!font)
      GTEST_SKIP() << "the UI fonts are not installed (fonts-dejavu-core, fonts-droid-fallback)";
  }
  // The text of each laid-out line (visible characters only), top line first.
  std::vector<std::u32string> Lines(const std::string& text, float width,
                                    TextAnchor a = TextAnchor::UpperLeft) {
    TextStyle style;
    style.fontSize = 20;
    style.alignment = a;
    TextLayout l = LayoutText(*font, text, style, Rect(0, 0, width, 400));
    std::vector<std::u32string> lines;
    // Starts far above the 400-unit rectangle, so the first glyph opens a line and back() has an
    // element to append to.
    float baseline = 1e9f;
    for (const PlacedGlyph& g : l.glyphs) {
      if (g.baseline != baseline) lines.emplace_back(), baseline = g.baseline;
      lines.back() += g.cp;
    }
    return lines;
  }
  std::shared_ptr<Font> font;
};

TEST_F(TextLayoutTest, TheChainCoversLatinAndChinese) {
  EXPECT_GE(font->faces(), 2);
  for (char32_t c : {U'A', U'z', U'加', U'载', U'《', U'，'})
    EXPECT_TRUE(font->HasGlyph(c)) << int(c);
}

TEST_F(TextLayoutTest, LinesBreakAtNewlinesSpacesAndBetweenChineseCharacters) {
  struct Case {
    const char* what;
    std::string text;
    float width;
    std::vector<std::u32string> lines;
  };
  // Expected lines hold no spaces, since only visible characters are placed: "one two" on one line
  // reads back as "onetwo".
  const Case cases[] = {
      {"no wrap without a width", "one two three", 0, {U"onetwothree"}},
      {"explicit break", "one\ntwo", 1000, {U"one", U"two"}},
      {"wraps at the space that overflows", "one two three", 90, {U"onetwo", U"three"}},
      // DejaVu Sans' "m" is 0.974 em: three fit in 60 units at size 20.
      {"a word wider than the line breaks inside",
       "mmmmmmmmmm",
       60,
       {U"mmm", U"mmm", U"mmm", U"m"}},
      {"between ideographs", "加载中加载中", 45, {U"加载", U"中加", U"载中"}},
      {"never before a closing mark", "加载中，好", 45, {U"加载", U"中，", U"好"}},
      {"never after an opening mark", "阅读《隐私", 45, {U"阅读", U"《隐", U"私"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lines(c.text, c.width), c.lines) << c.what;
}

TEST_F(TextLayoutTest, AlignmentPlacesLinesAndTheBlock) {
  TextStyle style;
  style.fontSize = 20;
  const Rect r(0, 0, 300, 200);
  // Each call sets the alignment in the shared style, so the order of the calls below does not
  // matter.
  auto first = [&](TextAnchor a) {
    style.alignment = a;
    TextLayout l = LayoutText(*font, "ab", style, r);
    return l.glyphs.front();
  };
  TextLayout plain = LayoutText(*font, "ab", style, r);
  const float w = plain.width;
  EXPECT_NEAR(first(TextAnchor::UpperLeft).x, 0, 1e-3);
  EXPECT_NEAR(first(TextAnchor::UpperCenter).x, (300 - w) / 2, 1e-3);
  EXPECT_NEAR(first(TextAnchor::UpperRight).x, 300 - w, 1e-3);
  const float top = first(TextAnchor::UpperLeft).baseline,
              mid = first(TextAnchor::MiddleLeft).baseline,
              low = first(TextAnchor::LowerLeft).baseline;
  // y grows upwards, so the top edge is y = 200 and the baseline hangs one ascent below it.
  EXPECT_NEAR(top, 200 - font->ascent() * 20, 1e-3) << "the first line hangs from the top";
  // The descent is negative, so the baseline ends up above the bottom edge, y = 0.
  EXPECT_NEAR(low, -font->descent() * 20, 1e-3) << "the last line sits on the bottom";
  EXPECT_NEAR(mid, (top + low) / 2, 1e-3);
}

TEST_F(TextLayoutTest, RichTextColoursRunsAndHidesItsTags) {
  TextStyle style;
  style.fontSize = 20;
  // Half alpha tells a run that keeps the text's alpha from one that falls back to 1.
  style.color = Color(1, 1, 1, 0.5f);
  TextLayout l =
      LayoutText(*font, "a<color=#ff0000>b</color><b>c</b><x>", style, Rect(0, 0, 500, 100));
  std::u32string shown;
  for (auto& g : l.glyphs) shown += g.cp;
  EXPECT_EQ(shown, U"abc<x>") << "known tags vanish, unknown ones stay as text";
  EXPECT_EQ(l.glyphs[0].color, Color(1, 1, 1, 0.5f));
  EXPECT_EQ(l.glyphs[1].color, Color(1, 0, 0, 0.5f)) << "the run's colour, with the text's alpha";
  EXPECT_EQ(l.glyphs[2].color, Color(1, 1, 1, 0.5f));

  style.richText = false;
  l = LayoutText(*font, "<b>x</b>", style, Rect(0, 0, 500, 100));
  // Three characters for the opening tag, one for x and four for the closing tag.
  EXPECT_EQ(l.glyphs.size(), 8u) << "without rich text the tags are text";
}

TEST(DecodeUtf8, BadBytesBecomeReplacementCharacters) {
  EXPECT_EQ(DecodeUtf8("a\xE5\x8A\xA0"), (std::vector<char32_t>{U'a', U'加'}));
  // The literal is split because "b" would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(DecodeUtf8("\xFF"
                       "b"),
            (std::vector<char32_t>{0xFFFD, U'b'}));
  EXPECT_EQ(DecodeUtf8("\xE5\x8A"), (std::vector<char32_t>{0xFFFD, 0xFFFD})) << "cut short";
  // These two bytes would spell "/" (U+002F), which UTF-8 allows only as a single byte.
  EXPECT_EQ(DecodeUtf8("\xC0\xAF"), (std::vector<char32_t>{0xFFFD, 0xFFFD})) << "overlong";
  // The bytes would decode to U+D800; each of the three is replaced on its own.
  EXPECT_EQ(DecodeUtf8("\xED\xA0\x80"), (std::vector<char32_t>(3, 0xFFFD))) << "a surrogate";
  EXPECT_EQ(DecodeUtf8(std::string(30, 'x'), 10).size(), 10u) << "capped";
}

TEST(FontLoad, MissingAndBogusFilesAreLeftOutWithAReason) {
  std::vector<std::string> errors;
  // The path is a colon-separated list: both entries fail, each leaves one error in list order,
  // and with no usable face the result is null.
  EXPECT_EQ(Font::Load("/nonexistent/font.ttf:/etc/passwd", &errors), nullptr);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("/nonexistent/font.ttf"), std::string::npos);
  EXPECT_NE(errors[1].find("not a TrueType font"), std::string::npos);
}

}  // namespace
}  // namespace sprout::engine::render
