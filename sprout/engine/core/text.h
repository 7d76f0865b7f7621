// Small text helpers for names, keys, URLs and headers.
//
// All of them are ASCII-only and locale-independent: names and keys compare the same way on
// every device whatever the process locale is, and bytes above 0x7F (UTF-8) pass through
// unchanged.
#pragma once

#include <string>
#include <string_view>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::engine {

// Character classes for protocol text: unlike <cctype>, they never consult the process locale.
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsAsciiAlnum(char c) { return IsAsciiDigit(c) || IsAsciiAlpha(c); }

// 'A'..'Z' to 'a'..'z'; every other byte unchanged.
std::string Lower(std::string_view text);
// 'a'..'z' to 'A'..'Z'; every other byte unchanged.
std::string Upper(std::string_view text);
// Without ASCII white space (space, tab, CR, LF, VT, FF) at both ends.
std::string Trim(std::string_view text);
// Every occurrence of `from`, left to right, not overlapping, replaced by `to`; text put in is
// never searched again. An empty `from` leaves `text` as it is.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
// Equal when only ASCII letter case differs.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// `text` begins with `prefix`, ASCII letter case aside.
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);
// The whole of `text` as a finite decimal number with '.' as the decimal point ("0.25", "-1e3"),
// the same under every locale; no sign '+', white space, hex or inf/nan. False leaves *out.
bool ParseDouble(std::string_view text, double* out);

}  // namespace sprout::engine

SPROUT_API_END
