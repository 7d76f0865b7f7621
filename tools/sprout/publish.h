// Publishing: content tree -> CDN folders and built-in package set. Used by `sprout publish`
// and `sprout demo`.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/sprout/trust_repo.h"

namespace sprout::cli {
class Args;
}

namespace sprout::tools {

// The launch's time budget (config.json "timeOut") when updates are on and none was given.
inline constexpr int kDefaultUpdateTimeOut = 30;

struct PublishOptions {
  std::filesystem::path content;
  std::filesystem::path out;
  std::vector<std::string> apps;  // empty: every folder of the content tree
  int version = 1;
  std::map<std::string, int> appVersions;  // overrides of `version`
  std::vector<std::string> builtIn;        // sub-apps built into the package
  std::vector<std::string> platforms{"android"};
  std::vector<std::string> branches{"production"};
  bool package = true;
  // config.json
  std::optional<std::filesystem::path> configFile;
  int resVersion = 1;
  bool updateMode = false, debugMode = false, testLocalUrl = false;
  int timeOut = 0, eventLevel = 0;
  bool timeOutDefaulted = false;  // --update-mode without --time-out: kDefaultUpdateTimeOut
  std::string signKeyPem;         // empty: nothing is signed
  bool quiet = false;
  // Allow changing the bytes of a package or description already published in a version folder
  // (only for a CDN that is purged afterwards, or a folder never served).
  bool replace = false;
  // Keys of the signed release metadata (cdn/trust/); none given: nothing is signed.
  TrustKeys trust;
};

struct PublishReport {
  int apps = 0, files = 0, zips = 0;
  // Publish refused because it would change a published package or description (see `replace`);
  // nothing was written.
  bool refused = false;
  // With `replace`: the published packages and descriptions whose bytes changed, the URLs a CDN
  // must purge.
  std::vector<std::string> replaced;
  // Refused before anything was written: a trust key the repository's root does not name.
  bool keyRefused = false;
  TrustState trust;  // with trust keys: the repository after the publish
};

bool ParsePublishOptions(const cli::Args& args, PublishOptions* o, std::string* error);
bool Publish(const PublishOptions& o, PublishReport* report, std::string* error);

// Zip names of an app: resources, raw resources, code bytes.
std::string ZipName(const std::string& app, const std::string& kind);

}  // namespace sprout::tools
