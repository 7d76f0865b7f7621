// The client's trusted state: the metadata it has verified, updated in the one safe order
//   UpdateRoot (0..n times, following the chain), UpdateTimestamp, UpdateSnapshot, UpdateTargets
// and then asked whether a target's bytes are the published ones.
//
// It starts from a root the caller trusts (shipped with the app, or the last one it stored) and
// the timestamp, snapshot and targets it stored last time. Stored metadata whose signatures do
// not verify under that root is dropped (named in dropped()); what remains is the reference that
// keeps versions from going backwards, even when it has expired since.
//
// Every Update takes the bytes as fetched, refuses them before parsing when they are longer than
// the role's limit, and returns a Status whose message names the file and the cause
// ("timestamp.json: version 3 is older than the trusted 5"). A refused update leaves the state as
// it was, except that a timestamp, snapshot or targets that verified but has expired is kept as
// the new version reference (it is what the publisher signed last) while later steps refuse to
// build on it. Time is engine::Clock::Now().
//
// Not thread-safe: one owner drives it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/status.h"
#include "sprout/engine/io/sha256.h"
#include "sprout/trust/metadata.h"

SPROUT_API_BEGIN

namespace sprout::trust {

// The most bytes accepted for each role's file. snapshot and targets are also held to the length
// their parent names, when it names one.
struct Limits {
  std::int64_t root = 512 * 1000;
  std::int64_t timestamp = 16 * 1024;
  std::int64_t snapshot = 2000 * 1000;
  std::int64_t targets = 5000 * 1000;
};

// What the caller stored after the last refresh (empty text: nothing stored).
struct StoredMetadata {
  std::string timestamp, snapshot, targets;
};

class TrustedMetadataSet {
 public:
  // Fails (and *out stays empty) when `trustedRoot` is not a root signed by its own threshold.
  static engine::Status Open(std::string_view trustedRoot, const StoredMetadata& stored,
                             std::unique_ptr<TrustedMetadataSet>* out, Limits limits = {});
  ~TrustedMetadataSet();
  TrustedMetadataSet(const TrustedMetadataSet&) = delete;
  TrustedMetadataSet& operator=(const TrustedMetadataSet&) = delete;

  // The next root: version exactly one more, signed by the current root's threshold and by its
  // own. When its timestamp or snapshot keys differ, the trusted timestamp and snapshot are
  // forgotten, so a version pushed up with a compromised key cannot block the real ones.
  // The caller fetches "<version + 1>.root.json" and calls this until there is none (or after a
  // bounded number of steps: a mirror can serve roots forever only with the root keys).
  // REQUIRES: no timestamp has been updated yet in this refresh.
  engine::Status UpdateRoot(std::string_view bytes);
  // REQUIRES: the root chain is done (the trusted root must not have expired).
  engine::Status UpdateTimestamp(std::string_view bytes);
  // `trusted`: the bytes are the stored copy, checked by signature only, not against the
  // timestamp's length and hash (which may name a newer snapshot).
  engine::Status UpdateSnapshot(std::string_view bytes, bool trusted = false);
  engine::Status UpdateTargets(std::string_view bytes, bool trusted = false);

  // What to fetch next and how much of it to accept, so a download can stop at the cap instead
  // of handing over more: for "root.json" the next version's name ("<N+1>.root.json"), for
  // "timestamp.json" itself, for "snapshot.json" and "targets.json" the name the trusted parent
  // implies ("<version>.<role>.json" when the root asks for consistent snapshots). MaxBytes is
  // the parent's recorded length when it gives one, else the role's limit.
  std::string FileName(const std::string& role) const;
  std::int64_t MaxBytes(const std::string& role) const;

  // Ok when the trusted chain is complete and current: root, timestamp, snapshot and targets all
  // unexpired and each naming the next one's version.
  engine::Status CheckComplete() const;
  // The published record of `path`; NotFound when targets lists no such path. REQUIRES a
  // complete chain (its Status otherwise).
  engine::Status Target(const std::string& path, TargetFile* out) const;
  // Ok when `length` and `sha256Hex` are those published for `path`.
  engine::Status VerifyTarget(const std::string& path, std::int64_t length,
                              std::string_view sha256Hex) const;

  const Root& root() const;
  // The bytes last accepted for each role (empty when none), for the caller to store.
  const std::string& rootBytes() const;
  const std::string& timestampBytes() const;
  const std::string& snapshotBytes() const;
  const std::string& targetsBytes() const;
  // Stored files that were not trusted on Open, each with its cause.
  const std::vector<std::string>& dropped() const;

 private:
  struct State;
  explicit TrustedMetadataSet(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// Checks a target's bytes as they stream in: refuses the first byte past the published length,
// and on Finish compares length and SHA-256.
class TargetHasher {
 public:
  explicit TargetHasher(TargetFile expected);
  TargetHasher(const TargetHasher&) = delete;
  TargetHasher& operator=(const TargetHasher&) = delete;
  engine::Status Update(std::string_view bytes);
  engine::Status Finish();

 private:
  TargetFile expected_;
  std::int64_t received_ = 0;
  engine::Sha256 hash_;
};

}  // namespace sprout::trust

SPROUT_API_END
