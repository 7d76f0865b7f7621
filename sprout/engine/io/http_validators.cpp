/*
 * Carries a server's ETag and Last-Modified from one response to the next request for the same
 * URL. ValidatorsOf takes them from a finished response, WriteValidators stores them with the URL
 * and the copy's MD5, ReadValidators returns them only while both still match, and
 * SetConditionalHeaders puts them on the request. Values pass through Usable when taken from a
 * response, when read back and again before sending.
 */
#include "sprout/engine/io/http_validators.h"

#include <nlohmann/json.hpp>

#include "sprout/engine/io/files.h"
#include "sprout/engine/io/json.h"
#include "sprout/engine/io/web_request.h"

namespace sprout::engine {

namespace {

// A record of a URL, a digest and two short texts; anything larger is not one of ours.
constexpr std::uintmax_t kMaxSidecarBytes = 16u << 10;

// An empty string passes, so callers test for emptiness themselves. The bytes are read as
// unsigned, so 0x80 and above pass instead of comparing as negative.
bool Usable(const std::string& v) {
  if (v.size() > kMaxValidatorChars) return false;
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7f) return false;  // would break the request line it goes into
  return true;
}

}  // namespace

HttpValidators ValidatorsOf(const WebRequest& response) {
  HttpValidators v;
  if (auto etag = response.ResponseHeader("ETag"); etag && Usable(*etag)) v.etag = *etag;
  if (auto lm = response.ResponseHeader("Last-Modified"); lm && Usable(*lm)) v.lastModified = *lm;
  return v;
}

void SetConditionalHeaders(WebRequest& request, const HttpValidators& v) {
  if (!v.etag.empty() && Usable(v.etag)) request.SetRequestHeader("If-None-Match", v.etag);
  if (!v.lastModified.empty() && Usable(v.lastModified))
    request.SetRequestHeader("If-Modified-Since", v.lastModified);
}

std::optional<HttpValidators> ReadValidators(const std::filesystem::path& sidecar,
                                             const std::string& url, const std::string& copyMd5) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(sidecar, ec);
  // Checked before ReadFile, so a file above 16384 bytes is never loaded; a missing one already
  // ends here through `ec`.
  if (ec || size > kMaxSidecarBytes) return std::nullopt;
  auto text = ReadFile(sidecar);
  if (!text) return std::nullopt;
  json::Value doc;
  if (!json::Parse(*text, &doc) || !doc.is_object()) return std::nullopt;
  std::string storedUrl, storedMd5;
  HttpValidators v;
  json::Read(doc, "url", storedUrl);
  json::Read(doc, "md5", storedMd5);
  json::Read(doc, "etag", v.etag);
  json::Read(doc, "lastModified", v.lastModified);
  // A member that was absent is still empty here. One validator is enough, but one unusable value
  // rejects the whole record, whereas ValidatorsOf drops just that value.
  if (storedUrl != url || storedMd5 != copyMd5 || v.empty() || !Usable(v.etag) ||
      !Usable(v.lastModified))
    return std::nullopt;
  return v;
}

Status WriteValidators(const std::filesystem::path& sidecar, const std::string& url,
                       const std::string& copyMd5, const HttpValidators& v) {
  if (v.empty()) {
    std::error_code ec;
    // Removing a file that does not exist sets no error, so clearing an absent sidecar succeeds.
    std::filesystem::remove(sidecar, ec);
    if (ec)
      return Status::Error(Status::Kind::IoError,
                           "remove " + sidecar.string() + ": " + ec.message());
    return Status::Ok();
  }
  json::OrderedValue doc;
  doc["url"] = url;
  doc["md5"] = copyMd5;
  doc["etag"] = v.etag;
  doc["lastModified"] = v.lastModified;
  return WriteFileAtomic(sidecar, json::Dump(doc));
}

}  // namespace sprout::engine
