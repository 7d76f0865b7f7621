// The signed release metadata of a CDN tree, as the publishing tools keep it: <cdn>/trust/ holds
// every root version (<N>.root.json), root.json (a copy of the newest), <N>.targets.json,
// <N>.snapshot.json and timestamp.json. The versioned files are never rewritten with other bytes
// (CDN caches keep them forever); only timestamp.json and root.json change in place, and they are
// written last, so a failed run leaves the repository clients see as it was.
//
// Targets are the files a device fetches whole at a plain URL: each file directly in a version
// folder <platform>/<branch>/<V>/ (lists, packages, package descriptions) and each ads document
// config/<package>/<version>.json. The files a list names are covered by its MD5s.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sprout::cli {
class Args;
}

namespace sprout::tools {

inline constexpr int kRootExpiresDays = 365;
inline constexpr int kTargetsExpiresDays = 90;  // targets and snapshot
inline constexpr int kTimestampExpiresDays = 7;

// Private Ed25519 PEM texts per role (empty: that role's key was not given).
struct TrustKeys {
  std::vector<std::string> root, targets, snapshot, timestamp;
  int timestampExpiresDays = kTimestampExpiresDays;
  bool any() const {
    return !root.empty() || !targets.empty() || !snapshot.empty() || !timestamp.empty();
  }
};

// The key options every signing command shares: --trust-key (every role), --root-key,
// --targets-key, --snapshot-key, --timestamp-key (each repeatable), --timestamp-expires DAYS.
inline const std::vector<std::string> kTrustKeyOptions = {
    "trust-key", "root-key", "targets-key", "snapshot-key", "timestamp-key", "timestamp-expires"};
// Reads the keys named on the command line; false (with `error`) when a file cannot be read or
// holds no Ed25519 private key.
bool ParseTrustKeys(const cli::Args& args, TrustKeys* keys, std::string* error);

// What a repository holds now.
struct TrustState {
  std::int64_t root = 0, targets = 0, snapshot = 0, timestamp = 0;  // versions (0: none)
  std::int64_t rootExpires = 0, targetsExpires = 0, snapshotExpires = 0, timestampExpires = 0;
  int targetCount = 0;
  std::vector<std::string> written;  // files of trust/ this run wrote, in order
};

// Ok (true) when each role the run will sign has keys the repository's root names for it, enough
// for the threshold; with no repository yet, when root, targets, snapshot and timestamp keys are
// all given. Nothing is written. `need` lists the roles the run will sign.
bool CheckTrustKeys(const std::filesystem::path& cdn, const TrustKeys& keys,
                    const std::vector<std::string>& need, std::string* error);

// Signs the tree at `cdn` as it is: on the first run a root (version 1) from the keys' public
// halves; then targets, snapshot and timestamp, each at version + 1 when its content changed,
// when it no longer verifies under the current root, or when less than half its lifetime is left,
// else left as it is. REQUIRES CheckTrustKeys passed for {"targets", "snapshot", "timestamp"}.
bool SignTree(const std::filesystem::path& cdn, const TrustKeys& keys, TrustState* state,
              std::string* error);
// timestamp.json at version + 1 naming the same snapshot, expiring in keys.timestampExpiresDays.
bool ResignTimestamp(const std::filesystem::path& cdn, const TrustKeys& keys, TrustState* state,
                     std::string* error);
// <N+1>.root.json signed by `oldRoot` and `newRoot`, listing `newRoot`'s keys for the root role
// and for every other role the keys given in `roles` (the others keep theirs); then root.json.
bool RotateRoot(const std::filesystem::path& cdn, const std::vector<std::string>& oldRoot,
                const std::vector<std::string>& newRoot, const TrustKeys& roles, TrustState* state,
                std::string* error);
// The repository's current versions, expiries and target count.
bool ReadTrustState(const std::filesystem::path& cdn, TrustState* state, std::string* error);
// What needs doing soon, one line each: the root expires within 30 days (renew it with
// rotate-root, the same key as old and new will do), a role has expired already.
std::vector<std::string> ExpiryWarnings(const TrustState& state);
// The newest root's bytes (the chain followed from root.json), for the package's trusted root.
bool NewestRoot(const std::filesystem::path& cdn, std::string* bytes, std::string* error);

}  // namespace sprout::tools
