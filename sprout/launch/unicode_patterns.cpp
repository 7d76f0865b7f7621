#include "sprout/launch/unicode_patterns.h"

namespace sprout {

namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }
bool IsAsciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

}  // namespace

std::optional<std::u32string> UnicodePatterns::DecodeUtf8(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    unsigned char b0 = static_cast<unsigned char>(utf8[i]);
    int len;
    char32_t cp;
    char32_t min;
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
      return std::nullopt;  // a stray continuation byte or 0xF8..0xFF
    }
    if (utf8.size() - i < static_cast<std::size_t>(len)) return std::nullopt;
    for (int k = 1; k < len; ++k) {
      unsigned char b = static_cast<unsigned char>(utf8[i + k]);
      if (!IsContinuation(b)) return std::nullopt;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms would let one character hide behind another spelling.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += len;
  }
  return out;
}

bool UnicodePatterns::IsChineseName(std::string_view utf8) {
  auto cps = DecodeUtf8(utf8);
  if (!cps || cps->size() < 2) return false;
  for (char32_t c : *cps)
    if (c < 0x4E00 || c > 0x9FA5) return false;
  return true;
}

bool UnicodePatterns::MatchesIdNumber(std::string_view utf8) {
  auto cps = DecodeUtf8(utf8);
  if (!cps) return false;
  const std::u32string& s = *cps;
  // The optional century makes the length decide the shape: 16 without it, 18 with it.
  if (s.size() != 16 && s.size() != 18) return false;
  std::size_t last = s.size() - 1;
  for (std::size_t k = 0; k < last; ++k)
    if (!IsAsciiDigit(s[k])) return false;
  if (s.size() == 18) {
    std::u32string_view century(s.data() + 6, 2);
    if (century != U"18" && century != U"19" && century != U"20") return false;
  }
  char32_t end = s[last];
  return IsAsciiDigit(end) || end == U'X' || end == U'x';
}

std::optional<int> UnicodePatterns::IdYearPart(std::string_view utf8) {
  if (!MatchesIdNumber(utf8)) return std::nullopt;
  // A match holds only ASCII digits at positions 6..9, so bytes and characters agree there.
  int year = 0;
  for (std::size_t k = 6; k < 10; ++k) year = year * 10 + (utf8[k] - '0');
  return year;
}

bool UnicodePatterns::IsValidChineseId(std::string_view utf8) {
  auto year = IdYearPart(utf8);
  return year && *year < 2007;
}

}  // namespace sprout
