/*
 * Turns two kinds of text into ConfigUrls lists: a JSON object with two arrays, and a
 * comma-separated string of base URLs. ParseRemoteConfig judges only the top level; once that is
 * an object, ReadList takes what it can from each member and reports no error. Results are built
 * in a local and moved out last, so a refused document leaves the caller's lists as they were.
 */
#include "sprout/update/remote_config_urls.h"

#include <nlohmann/json.hpp>

#include "sprout/engine/io/json.h"

namespace sprout {

namespace {

std::vector<ConfigUrls> ReadList(const engine::json::Value& obj, const char* key) {
  std::vector<ConfigUrls> out;
  auto it = obj.find(key);
  // A member of the wrong type, such as "urls":5, gives an empty list, not an error.
  if (it == obj.end() || !it->is_array()) return out;
  for (const auto& e : *it) {
    // An entry that names no `slash` keeps its URLs' slashes.
    ConfigUrls u("", "/", "");
    // A null or malformed entry stays in the list with an empty url: the probe skips it, the
    // same as an absent entry.
    if (e.is_object()) {
      engine::json::Read(e, "url", u.url);
      engine::json::Read(e, "slash", u.slash);
      engine::json::Read(e, "suffix", u.suffix);
    }
    out.push_back(std::move(u));
  }
  return out;
}

}  // namespace

RemoteConfigParse ParseRemoteConfig(std::string_view text, RemoteConfig* out, std::string* error) {
  engine::json::Value doc;
  std::string err;
  if (!engine::json::Parse(text, &doc, &err)) {
    if (error) *error = err;
    return RemoteConfigParse::Invalid;
  }
  if (doc.is_null()) return RemoteConfigParse::Null;
  if (!doc.is_object()) {
    if (error) *error = "main_app_urls is not a JSON object";
    return RemoteConfigParse::Invalid;
  }
  RemoteConfig rc;
  rc.urls = ReadList(doc, "urls");
  rc.test_urls = ReadList(doc, "test_urls");
  if (out) *out = std::move(rc);
  return RemoteConfigParse::Ok;
}

std::vector<ConfigUrls> ConfigUrlsFromList(std::string_view commaSeparated) {
  std::vector<ConfigUrls> out;
  std::size_t start = 0;
  // For "a," the pass at start 2 finds an empty piece, which is dropped; start then becomes 3,
  // past size(), and the loop ends.
  while (start <= commaSeparated.size()) {
    std::size_t end = commaSeparated.find(',', start);
    if (end == std::string_view::npos) end = commaSeparated.size();
    std::string_view piece = commaSeparated.substr(start, end - start);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
      piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    if (!piece.empty()) out.emplace_back(std::string(piece), "/", "");
    start = end + 1;
  }
  return out;
}

}  // namespace sprout
