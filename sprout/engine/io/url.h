// Percent-escaping for request URLs.
//
// Two strengths, for two kinds of input:
//   EscapeUrlPath(path)  a path made of names (a content tree's file paths): every byte a URL
//                        path cannot carry as itself is escaped as %XX of its UTF-8 byte, '%'
//                        included, so the server decodes exactly the name. '/' separates
//                        segments and stays. A path of RFC 3986 path characters comes back
//                        unchanged.
//   EscapeUrl(url)       a whole URL someone already built: only what no URL may hold raw
//                        (controls, space, non-ASCII bytes, " < > \ ^ ` { | }, and a '%' that
//                        does not start an escape) is escaped, after the authority. A valid URL
//                        comes back unchanged, so escapes, '?' and '#' keep their meaning.
// Plain functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::engine {

std::string EscapeUrlPath(std::string_view path);
std::string EscapeUrl(std::string_view url);

}  // namespace sprout::engine

SPROUT_API_END
