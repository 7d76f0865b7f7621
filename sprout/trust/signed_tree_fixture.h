// Test support: the signed metadata of a CDN tree, as the publishing side lays it out in
// <cdn>/trust/ (every root version, root.json, timestamp.json, <N>.snapshot.json and
// <N>.targets.json), written with the metadata writer from the files a test names. One key per
// role, so a test can rotate or revoke one; every release gets the next version of each role.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sprout/engine/core/clock.h"
#include "sprout/engine/io/sha256.h"
#include "sprout/engine/io/signature.h"
#include "sprout/trust/metadata_writer.h"

namespace sprout::trust::testing {

inline constexpr std::int64_t kTreeDay = 86400000;

class SignedTree {
 public:
  using Files = std::map<std::string, std::string>;  // target path -> bytes

  SignedTree() {
    for (auto* k : {&rootKey, &timestampKey, &snapshotKey, &targetsKey})
      *k = *engine::signature::GenerateEd25519();
    spec.version = 1;
    spec.expires = engine::Clock::Now() + 365 * kTreeDay;
    spec.consistentSnapshot = true;
    SetRoles();
    std::string root;
    EXPECT_TRUE(WriteRoot(spec, {rootKey.privatePem}, &root));
    roots.push_back(root);
  }

  // The trusted root a client ships (version 1).
  const std::string& firstRoot() const { return roots.front(); }

  // A release of `files`: targets, snapshot and timestamp at the next version, the timestamp
  // expiring `timestampDays` from now. Returns the trust/ files it adds or replaces.
  Files Release(const Files& files, std::int64_t timestampDays = 7) {
    ++version;
    std::vector<TargetFile> targets;
    for (const auto& [path, bytes] : files)
      targets.push_back({path, std::int64_t(bytes.size()), engine::Sha256::OfBytes(bytes), ""});
    const std::int64_t now = engine::Clock::Now();
    std::string t, s, ts;
    EXPECT_TRUE(WriteTargets(version, now + 90 * kTreeDay, targets, {targetsKey.privatePem}, &t));
    EXPECT_TRUE(WriteSnapshot(version, now + 90 * kTreeDay, MetaOf(t, version),
                              {snapshotKey.privatePem}, &s));
    EXPECT_TRUE(WriteTimestamp(version, now + timestampDays * kTreeDay, MetaOf(s, version),
                               {timestampKey.privatePem}, &ts));
    Files out = Roots();
    out[std::to_string(version) + ".targets.json"] = t;
    out[std::to_string(version) + ".snapshot.json"] = s;
    out["timestamp.json"] = ts;
    return out;
  }

  // The next root: a new root key (and, with `newTimestampKey`, a new timestamp key, revoking
  // the old one), signed by the old root key and the new.
  void RotateRoot(bool newTimestampKey) {
    const engine::signature::KeyPair oldRoot = rootKey;
    rootKey = *engine::signature::GenerateEd25519();
    if (newTimestampKey) {
      revokedTimestampKey = timestampKey;
      timestampKey = *engine::signature::GenerateEd25519();
    }
    ++spec.version;
    SetRoles();
    std::string next;
    EXPECT_TRUE(
        trust::RotateRoot(roots.back(), spec, {oldRoot.privatePem}, {rootKey.privatePem}, &next));
    roots.push_back(next);
  }

  // Every root version and root.json.
  Files Roots() const {
    Files out;
    for (std::size_t i = 0; i < roots.size(); ++i)
      out[std::to_string(i + 1) + ".root.json"] = roots[i];
    out["root.json"] = roots.back();
    return out;
  }

  // Writes `files` into <cdn>/trust/.
  static void WriteTo(const std::filesystem::path& cdn, const Files& files) {
    std::filesystem::create_directories(cdn / "trust");
    for (const auto& [name, bytes] : files)
      std::ofstream(cdn / "trust" / name, std::ios::binary) << bytes;
  }

  engine::signature::KeyPair rootKey, timestampKey, snapshotKey, targetsKey, revokedTimestampKey;
  RootSpec spec;
  std::vector<std::string> roots;
  std::int64_t version = 0;

 private:
  void SetRoles() {
    spec.root = {{rootKey.publicPem}, 1};
    spec.timestamp = {{timestampKey.publicPem}, 1};
    spec.snapshot = {{snapshotKey.publicPem}, 1};
    spec.targets = {{targetsKey.publicPem}, 1};
  }
};

}  // namespace sprout::trust::testing
