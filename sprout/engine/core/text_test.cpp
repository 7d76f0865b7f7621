/*
 * Checks the text helpers mostly through tables of inputs and expected outputs, each walked by one
 * loop that streams the input so a failure names its row. The rows sit on the edges of each rule:
 * the bytes just outside the letter ranges, empty strings, UTF-8 bytes and near misses. The tests
 * share no state, so their order does not matter.
 */
#include "sprout/engine/core/text.h"

#include <gtest/gtest.h>

namespace sprout::engine {
namespace {

// '@', '[', '`' and '{' are the direct neighbours of 'A', 'Z', 'a' and 'z', so a range off by one
// shows up here. The last row passes its length of 3 because a plain literal would end at the NUL.
TEST(TextTest, LowerTouchesOnlyAsciiLetters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"Bundle/UI.Main", "bundle/ui.main"},
      {"ABCXYZ@[`{", "abcxyz@[`{"},
      {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},  // UTF-8 bytes pass through
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(Lower(c.in), c.out) << c.in;
}

TEST(TextTest, TrimRemovesAsciiWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},   {" \t\r\n\v\f", ""},        {"  a b  ", "a b"}, {"\r\nkey\r\n", "key"},
      {"x", "x"}, {"\xC2\xA0x", "\xC2\xA0x"},  // NBSP is not ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(Trim(c.in), c.out) << c.in;
}

// "aaa" with "aa" to "b" gives "ba": the first two bytes match, and the single 'a' left over is
// too short to match again.
TEST(TextTest, ReplaceAllIsLeftToRightAndNeverRescans) {
  struct Case {
    std::string text, from, to, out;
  } cases[] = {
      {"a{x}b{x}", "{x}", "1", "a1b1"}, {"aaa", "aa", "b", "ba"},
      {"aa", "a", "aa", "aaaa"},  // the replacement is not searched again
      {"abc", "", "x", "abc"},    // nothing to look for
      {"abc", "d", "x", "abc"},         {"", "a", "b", ""},
      {"{n}{n}", "{n}", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceAll(c.text, c.from, c.to), c.out) << c.text;
}

TEST(TextTest, CaseInsensitiveComparisons) {
  EXPECT_TRUE(EqualsIgnoreCase("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(EqualsIgnoreCase("Content-Length", "Content-Lengt"));
  EXPECT_FALSE(EqualsIgnoreCase("a[", "A{"));  // '[' and '{' are 0x20 apart but not letters
  EXPECT_TRUE(EqualsIgnoreCase("", ""));
  EXPECT_TRUE(StartsWithIgnoreCase("HTTPS://x", "https://"));
  EXPECT_TRUE(StartsWithIgnoreCase("https://", "https://"));
  // The text is one byte shorter than the prefix, so it must fail although every byte it has
  // matches.
  EXPECT_FALSE(StartsWithIgnoreCase("http:/", "http://"));
  EXPECT_FALSE(StartsWithIgnoreCase("file://x", "https://"));
  EXPECT_TRUE(StartsWithIgnoreCase("anything", ""));
}

TEST(TextTest, UpperAndClassesSeeOnlyAsciiLetters) {
  EXPECT_EQ(Upper("cn-zh@[`{\xC3\xA9"), "CN-ZH@[`{\xC3\xA9");
  // The counter is an int because a char could never reach 256; where char is signed, the upper
  // half also tests negative values.
  for (int i = 0; i < 256; ++i) {
    const char c = char(i);
    const bool letter = (i >= 'a' && i <= 'z') || (i >= 'A' && i <= 'Z');
    const bool digit = i >= '0' && i <= '9';
    EXPECT_EQ(IsAsciiAlpha(c), letter) << i;
    EXPECT_EQ(IsAsciiDigit(c), digit) << i;
    EXPECT_EQ(IsAsciiAlnum(c), letter || digit) << i;
  }
}

TEST(TextTest, ParseDoubleTakesOnlyAWholeDecimalNumber) {
  struct Case {
    const char* in;
    bool ok;
    double value;
  } cases[] = {
      {"0.25", true, 0.25}, {"1", true, 1},       {"-1e3", true, -1000}, {".5", true, 0.5},
      {"0,25", false, 0},   {"", false, 0},       {" 1", false, 0},      {"1 ", false, 0},
      {"+1", false, 0},     {"0x1p-2", false, 0}, {"nan", false, 0},     {"inf", false, 0},
      {"1e400", false, 0},  {"0.5abc", false, 0},
  };
  for (const auto& c : cases) {
    // No row expects -7, so finding it afterwards proves that a rejected input, such as the
    // out-of-range "1e400", left the output untouched.
    double v = -7;
    EXPECT_EQ(ParseDouble(c.in, &v), c.ok) << c.in;
    // Exact comparison works because 0.25, 1, -1000 and 0.5 all have exact binary representations.
    EXPECT_EQ(v, c.ok ? c.value : -7) << c.in;
  }
}

}  // namespace
}  // namespace sprout::engine
