// Records that describe where content comes from: one CDN entry (ConfigUrls), the address lists
// in force (RemoteConfig), a queued sub-app (SubAppConfig) and the package flags of a background
// pre-cache (DownloadFileEnum).
//
// ParseRemoteConfig reads the remote value "main_app_urls":
//   {"urls":[{"url":"https://a/","slash":"/","suffix":""}, ...], "test_urls":[...]}
// Absent members leave a list or a text empty, except an absent "slash", which is "/" (the
// entry's URLs keep their slashes); unknown members are ignored; an entry that is
// null or not an object becomes an entry with an empty url (which the probe skips). Plain values,
// safe to copy; no threads involved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout {

// One CDN entry.
struct ConfigUrls {
  std::string url;     // base URL, ending in "/"
  std::string slash;   // replaces every "/" of a URL's path part; "/" or empty leaves it unchanged
  std::string suffix;  // fixed query added to every URL of the entry, without "?"; may be empty

  ConfigUrls() = default;
  ConfigUrls(std::string url_, std::string slash_, std::string suffix_)
      : url(std::move(url_)), slash(std::move(slash_)), suffix(std::move(suffix_)) {}
  bool operator==(const ConfigUrls&) const = default;
};

// The address lists: `urls` for production, `test_urls` while DebugMode is on.
struct RemoteConfig {
  std::vector<ConfigUrls> urls;
  std::vector<ConfigUrls> test_urls;
  bool operator==(const RemoteConfig&) const = default;
};

struct SubAppConfig {
  std::string _ProjectName;
  std::int32_t _Version = 0;

  SubAppConfig() = default;
  SubAppConfig(std::string name, std::int32_t version)
      : _ProjectName(std::move(name)), _Version(version) {}
};

// Packages a background pre-cache fetches (flags).
enum DownloadFileEnum : std::int32_t {
  BytesFile = 1,
  ABFile = 2,
  RawFile = 4,
};

enum class RemoteConfigParse {
  Ok,       // `out` holds the parsed lists
  Null,     // the text is the JSON literal null: no record, nothing to apply
  Invalid,  // not JSON, or not an object; `error` says why
};

RemoteConfigParse ParseRemoteConfig(std::string_view text, RemoteConfig* out, std::string* error);

// Splits "a,b" at commas into base URLs, each becoming an entry with slash "/" and no suffix.
// Blank pieces are dropped. Used for the build's built-in lists.
std::vector<ConfigUrls> ConfigUrlsFromList(std::string_view commaSeparated);

}  // namespace sprout

SPROUT_API_END
