// The update's use of the signed release metadata (trust/release_trust.h): when a trusted root is
// configured, a file the CDN served is checked against it before it is parsed or installed.
// Without one, every check here passes at once and no request is made.
#pragma once

#include <string>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/status.h"
#include "sprout/engine/core/task.h"
#include "sprout/update/remote_config_urls.h"

SPROUT_API_BEGIN

namespace sprout {

// The CDN bases to refresh the metadata from: the entry in use first, then the others of the
// list in force, each once.
std::vector<std::string> TrustBases(const ConfigUrls& current,
                                    const std::vector<ConfigUrls>& inForce);

// Ok when no trusted root is configured or the release metadata refreshed (once a launch) from
// one of `bases`.
engine::Task<engine::Status> RefreshRelease(std::vector<std::string> bases);

// Ok when no trusted root is configured, or when the refreshed metadata signs `file` as the
// target `path` (relative to the CDN tree: "android/production/3/mainapp.txt"). The failure
// names `what` and `path` and why ("list android/production/3/mainapp.txt: not the signed one:
// sha256 ... expected ...").
engine::Task<engine::Status> VerifyServedFile(std::string what, std::string path, std::string file,
                                              std::vector<std::string> bases);
// The same for bytes already in memory.
engine::Task<engine::Status> VerifyServedBytes(std::string what, std::string path,
                                               std::string bytes, std::vector<std::string> bases);

// A document fetched from `url` (the ads configuration): its target path is the URL below the CDN
// base it was served from, without a query ("config/<package>/<version>.json"). With a trusted
// root, a URL below none of the CDN bases cannot be checked and is refused.
engine::Task<engine::Status> VerifyServedDocument(std::string what, std::string url,
                                                  std::string bytes);

}  // namespace sprout

SPROUT_API_END
