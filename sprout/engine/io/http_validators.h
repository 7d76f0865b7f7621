// HTTP validators: what a server said identifies the copy it sent (ETag, Last-Modified), kept
// beside a cached copy so the next request can ask "only if changed" and take a 304 instead of
// the whole body again.
//
//   auto v = engine::ReadValidators(sidecar, url, engine::Md5::OfFile(cached));
//   if (v) engine::SetConditionalHeaders(*req, *v);
//   ... a 304: the cached copy is current; a 200: store ValidatorsOf(*req) for the new copy.
//
// The sidecar is a small JSON record naming the URL and the MD5 of the copy the validators
// belong to, so validators are never sent for another URL or for a copy that was replaced or
// damaged since (a missing, unreadable, oversized or malformed sidecar reads as none). A request
// that keeps no copy (it only asks whether the server still has the URL) stores an empty MD5.
// Writes are atomic (temporary name, then rename).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/status.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class WebRequest;

struct HttpValidators {
  std::string etag;          // as the server sent it, quotes and weak prefix included
  std::string lastModified;  // an HTTP date, as sent
  bool empty() const { return etag.empty() && lastModified.empty(); }
};

// The validators of a finished response (empty when it carried none or only unusable ones:
// control characters, or longer than kMaxValidatorChars).
HttpValidators ValidatorsOf(const WebRequest& response);
inline constexpr std::size_t kMaxValidatorChars = 1024;

// REQUIRES: before SendWebRequest. If-None-Match / If-Modified-Since for what `v` holds.
void SetConditionalHeaders(WebRequest& request, const HttpValidators& v);

// The validators stored in `sidecar` for `url` and a copy whose MD5 is `copyMd5`; nullopt when
// the sidecar is missing or damaged, or names another URL or copy.
std::optional<HttpValidators> ReadValidators(const std::filesystem::path& sidecar,
                                             const std::string& url, const std::string& copyMd5);
// Stores `v` for `url` and the copy `copyMd5`; empty validators remove the sidecar instead.
Status WriteValidators(const std::filesystem::path& sidecar, const std::string& url,
                       const std::string& copyMd5, const HttpValidators& v);

}  // namespace sprout::engine

SPROUT_API_END
