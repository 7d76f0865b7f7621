// Small text helpers for names, keys, URLs and headers.
//
// All of them are ASCII-only and locale-independent: names and keys compare the same way on
// every device whatever the process locale is, and bytes above 0x7F (UTF-8) pass through
// unchanged.
#pragma once

#include <string>
#include <string_view>

namespace engine {

// 'A'..'Z' to 'a'..'z'; every other byte unchanged.
std::string Lower(std::string_view text);
// Without ASCII white space (space, tab, CR, LF, VT, FF) at both ends.
std::string Trim(std::string_view text);
// Every occurrence of `from`, left to right, not overlapping, replaced by `to`; text put in is
// never searched again. An empty `from` leaves `text` as it is.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
// Equal when only ASCII letter case differs.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// `text` begins with `prefix`, ASCII letter case aside.
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);

}  // namespace engine
