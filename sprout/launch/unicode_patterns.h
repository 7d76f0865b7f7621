// The two entry patterns of the real-name identification, matched on Unicode code points.
//
// Text arrives as UTF-8. It is decoded strictly first (no overlong forms, no surrogates, nothing
// above U+10FFFF, no truncated sequences); text that does not decode matches nothing. Patterns
// always cover the whole input: a trailing newline or space is a mismatch like any other
// character. Pure functions, safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout {

class UnicodePatterns {
 public:
  // The code points of `utf8`, or nullopt when it is not well-formed UTF-8.
  static std::optional<std::u32string> DecodeUtf8(std::string_view utf8);

  // ^(?:[\u4e00-\u9fa5]{2,})$ : two or more characters, each in U+4E00..U+9FA5.
  static bool IsChineseName(std::string_view utf8);

  // ^\d{6}(18|19|20)?\d{9}(\d|[Xx])$ with ASCII digits: 16 or 18 characters.
  static bool MatchesIdNumber(std::string_view utf8);

  // The four characters from position 6 as a number (for an 18-character number, the year of
  // birth), or nullopt when `utf8` does not match MatchesIdNumber.
  static std::optional<int> IdYearPart(std::string_view utf8);

  // MatchesIdNumber and a year part below 2007.
  static bool IsValidChineseId(std::string_view utf8);
};

}  // namespace sprout

SPROUT_API_END
