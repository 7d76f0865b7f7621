/*
 * Escapes URL text byte by byte, with two rules over shared character tests. EscapeUrlPath keeps a
 * list of allowed bytes and escapes the rest; EscapeUrl copies everything up to the path, query or
 * fragment and then escapes a list of forbidden bytes.
 */
#include "sprout/engine/io/url.h"

#include <cstring>

namespace sprout::engine {

namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// RFC 3986 pchar without pct-encoded: unreserved, sub-delims, ':' and '@'.
bool IsPathChar(unsigned char c) {
  // strchr also finds the terminating zero, so without the test for 0 a NUL byte would pass as a
  // path character.
  return IsUnreserved(c) || (c != 0 && std::strchr("!$&'()*+,;=:@", c) != nullptr);
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Bytes that are never valid raw anywhere in a URL.
bool NeverRaw(unsigned char c) {
  return c <= 0x20 || c >= 0x7f || std::strchr("\"<>\\^`{|}", c) != nullptr;
}

void AppendEscaped(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

}  // namespace

std::string EscapeUrlPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '/' || IsPathChar(c))
      out.push_back(ch);
    else
      AppendEscaped(out, c);
  }
  return out;
}

std::string EscapeUrl(std::string_view url) {
  // The scheme and authority stay as written (a host is not percent-escaped).
  std::size_t start = 0;
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    start = url.find_first_of("/?#", scheme + 3);
    if (start == std::string_view::npos) return std::string(url);
  }
  std::string out(url.substr(0, start));
  out.reserve(url.size());
  for (std::size_t i = start; i < url.size(); ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    // An escape needs two more bytes inside the text: "%4a" is copied, while "%zz" or a final '%'
    // gets "%25".
    bool escapeStart = c == '%' && i + 2 < url.size() && IsHex(url[i + 1]) && IsHex(url[i + 2]);
    if (NeverRaw(c) || (c == '%' && !escapeStart))
      AppendEscaped(out, c);
    else
      out.push_back(url[i]);
  }
  return out;
}

}  // namespace sprout::engine
