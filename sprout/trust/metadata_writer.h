// Writing signed release metadata: pure functions from keys and records to the text of one
// role's file, for the publishing tools. Keys are Ed25519 PEM text; one key may hold every role.
// Nothing here touches files; each function returns the text through `out` and a Status that
// names what was wrong (a key that is not an Ed25519 private key, too few signers).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/status.h"
#include "sprout/trust/metadata.h"

SPROUT_API_BEGIN

namespace sprout::trust {

// One role in a root: the public keys that may sign it and how many must.
struct RoleSpec {
  std::vector<std::string> publicPems;
  int threshold = 1;
};

struct RootSpec {
  std::int64_t version = 1;
  std::int64_t expires = 0;  // ms since 1970
  bool consistentSnapshot = false;
  RoleSpec root, timestamp, snapshot, targets;
};

// What a role records about another role's file (version, length, SHA-256).
MetaInfo MetaOf(std::string_view fileBytes, std::int64_t version);

// root.json of `spec`, signed by every key in `signers` (private PEMs). For a first root these
// are the root keys; for a rotation use RotateRoot.
engine::Status WriteRoot(const RootSpec& spec, const std::vector<std::string>& signers,
                         std::string* out);
// root.json version N+1 after `currentRoot` (version N): `next.version` must be N+1, and the
// result is signed by `oldRootSigners` (meeting the current root's threshold) and
// `newRootSigners` (meeting its own), as a client following the chain requires.
engine::Status RotateRoot(std::string_view currentRoot, const RootSpec& next,
                          const std::vector<std::string>& oldRootSigners,
                          const std::vector<std::string>& newRootSigners, std::string* out);
engine::Status WriteTargets(std::int64_t version, std::int64_t expires,
                            const std::vector<TargetFile>& targets,
                            const std::vector<std::string>& signers, std::string* out);
engine::Status WriteSnapshot(std::int64_t version, std::int64_t expires, const MetaInfo& targets,
                             const std::vector<std::string>& signers, std::string* out);
engine::Status WriteTimestamp(std::int64_t version, std::int64_t expires, const MetaInfo& snapshot,
                              const std::vector<std::string>& signers, std::string* out);
// The next timestamp after `current`: the same snapshot, version + 1, a new expiry. The cheap
// step a scheduled job repeats so clients never see an expired timestamp.
engine::Status ResignTimestamp(std::string_view current, std::int64_t expires,
                               const std::vector<std::string>& signers, std::string* out);

}  // namespace sprout::trust

SPROUT_API_END
