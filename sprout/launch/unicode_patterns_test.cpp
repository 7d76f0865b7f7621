#include "sprout/launch/unicode_patterns.h"

#include <gtest/gtest.h>

#include <string>

namespace sprout {
namespace {

using namespace std::string_literals;

struct DecodeCase {
  const char* what;
  std::string bytes;
  std::optional<std::u32string> expected;
};

TEST(UnicodePatternsTest, DecodesWellFormedUtf8AndRefusesEverythingElse) {
  const DecodeCase cases[] = {
      {"empty", "", U""},
      {"ascii", "ab1", U"ab1"},
      {"two bytes", "\xC3\xA9", U"\u00E9"},
      {"three bytes", "\xE5\xBC\xA0", U"\u5F20"},
      {"four bytes", "\xF0\x9F\x98\x80", U"\U0001F600"},
      {"largest code point", "\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
      {"embedded nul", "a\0b"s, U"a\0b"s},
      {"stray continuation", "\x80", std::nullopt},
      {"byte 0xFF", "a\xFF", std::nullopt},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", std::nullopt},
      {"truncated at end", "\xE5\xBC", std::nullopt},
      {"lead without continuation",
       "\xE5"
       "ab",
       std::nullopt},
      {"overlong two bytes", "\xC0\xAE", std::nullopt},
      {"overlong three bytes", "\xE0\x80\xAE", std::nullopt},
      {"overlong four bytes", "\xF0\x80\x80\xAE", std::nullopt},
      {"surrogate", "\xED\xA0\x80", std::nullopt},
      {"above U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(UnicodePatterns::DecodeUtf8(c.bytes), c.expected) << c.what;
}

struct MatchCase {
  const char* what;
  std::string input;
  bool expected;
};

TEST(UnicodePatternsTest, NameIsTwoOrMoreCommonIdeographsAndNothingElse) {
  const MatchCase cases[] = {
      {"two ideographs", "张三", true},
      {"four ideographs", "欧阳娜娜", true},
      {"traditional forms in range", "張三", true},
      {"range ends U+4E00 and U+9FA5", "\u4E00\u9FA5", true},
      {"one ideograph", "张", false},
      {"empty", "", false},
      {"below the range U+4DFF", "\u4DFF\u4E00", false},
      {"above the range U+9FA6", "\u4E00\u9FA6", false},
      {"latin letter", "张a", false},
      {"latin only", "Li", false},
      {"space inside", "张 三", false},
      {"trailing space", "张三 ", false},
      {"trailing newline", "张三\n", false},
      {"ideographic full stop", "张三\u3002", false},
      {"middle dot of foreign names", "阿依\u00B7古丽", false},
      {"fullwidth latin", "\uFF21\uFF22", false},
      {"emoji", "张三\U0001F600", false},
      {"extension B ideographs (four bytes)", "\U00020000\U00020001", false},
      {"nul inside", "张\0三"s, false},
      {"truncated sequence", "张三\xE5\xBC", false},
      {"overlong spelling", "张\xC0\xAE", false},
      {"surrogate bytes", "张\xED\xA0\x80", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UnicodePatterns::IsChineseName(c.input), c.expected) << c.what;
}

struct IdCase {
  const char* what;
  std::string input;
  bool matches;  // the pattern alone
  bool valid;    // pattern and year part below 2007
};

TEST(UnicodePatternsTest, IdNumberFollowsThePatternAndTheYearRule) {
  const IdCase cases[] = {
      {"18 characters, 2006", "110101200601011234", true, true},
      {"18 characters, 2007", "110101200701011234", true, false},
      {"18 characters, 1990", "110101199001011234", true, true},
      {"18 characters, century 18", "110101185001011234", true, true},
      {"18 characters, 2006, ends in X", "11010120060101123X", true, true},
      {"18 characters, 2006, ends in x", "11010120060101123x", true, true},
      {"18 characters, 2007, ends in X", "11010120070101123X", true, false},
      // The last character is taken as it comes: there is no check-digit rule.
      {"wrong check digit", "110101199001011230", true, true},
      {"18 characters, century 21", "110101210001011234", false, false},
      {"18 characters, century 17", "110101170001011234", false, false},
      {"16 characters, low year part", "1101010601011234", true, true},
      {"16 characters, year part 9001", "1101019001011234", true, false},
      {"16 characters, year part 2006", "1101012006011234", true, true},
      {"16 characters, year part 2007", "1101012007011234", true, false},
      {"15 characters", "110101900101123", false, false},
      {"17 characters", "11010120060101123", false, false},
      {"19 characters", "1101012006010112345", false, false},
      {"empty", "", false, false},
      {"Y at the end", "11010120060101123Y", false, false},
      {"X inside", "1101012006010112X4", false, false},
      {"letter inside", "1101012006a1011234", false, false},
      {"leading space", " 110101200601011234", false, false},
      {"trailing newline", "110101200601011234\n", false, false},
      {"fullwidth digits",
       "\uFF11\uFF11\uFF10\uFF11\uFF10\uFF11\uFF12\uFF10\uFF10\uFF16"
       "\uFF10\uFF11\uFF10\uFF11\uFF11\uFF12\uFF13\uFF14",
       false, false},
      {"arabic-indic digit", "11010120060101123\u0664", false, false},
      {"invalid utf-8 at the end", "11010120060101123\xFF", false, false},
      {"fullwidth X", "11010120060101123\uFF38", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnicodePatterns::MatchesIdNumber(c.input), c.matches) << c.what;
    EXPECT_EQ(UnicodePatterns::IsValidChineseId(c.input), c.valid) << c.what;
  }
}

TEST(UnicodePatternsTest, YearPartIsTheFourCharactersFromPositionSix) {
  EXPECT_EQ(UnicodePatterns::IdYearPart("110101200601011234"), 2006);
  EXPECT_EQ(UnicodePatterns::IdYearPart("11010118500101123x"), 1850);
  EXPECT_EQ(UnicodePatterns::IdYearPart("1101010601011234"), 601);
  EXPECT_EQ(UnicodePatterns::IdYearPart("11010120060101123"), std::nullopt);
}

}  // namespace
}  // namespace sprout
