// Test support: a small signed repository on the manual clock, with every role's key apart so a
// test can sign with the wrong one, and releases built piece by piece for mix-and-match.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sprout/engine/core/clock.h"
#include "sprout/engine/io/sha256.h"
#include "sprout/engine/io/signature.h"
#include "sprout/trust/canonical_json.h"
#include "sprout/trust/metadata_writer.h"

namespace sprout::trust::testing {

inline const std::int64_t kNow = *ParseExpiry("2027-01-04T00:00:00Z");
inline constexpr std::int64_t kDay = 86400000;

struct Keys {
  engine::signature::KeyPair root, timestamp, snapshot, targets;
  static Keys Make() {
    return {*engine::signature::GenerateEd25519(), *engine::signature::GenerateEd25519(),
            *engine::signature::GenerateEd25519(), *engine::signature::GenerateEd25519()};
  }
};

struct Release {
  std::string targets, snapshot, timestamp;
};

class TestRepo {
 public:
  TestRepo() : keys(Keys::Make()) {
    spec.expires = kNow + 365 * kDay;
    spec.root = {{keys.root.publicPem}, 1};
    spec.timestamp = {{keys.timestamp.publicPem}, 1};
    spec.snapshot = {{keys.snapshot.publicPem}, 1};
    spec.targets = {{keys.targets.publicPem}, 1};
    EXPECT_TRUE(WriteRoot(spec, {keys.root.privatePem}, &root));
  }

  // The file a release of `version` publishes.
  static std::string FileBytes(std::int64_t version) {
    return "file list of release " + std::to_string(version);
  }
  static TargetFile File(std::int64_t version) {
    std::string bytes = FileBytes(version);
    return {"lists/filelist.json", std::int64_t(bytes.size()), engine::Sha256::OfBytes(bytes), ""};
  }

  std::string Targets(std::int64_t v, std::int64_t expires = kNow + 30 * kDay) const {
    std::string out;
    EXPECT_TRUE(WriteTargets(v, expires, {File(v)}, {keys.targets.privatePem}, &out));
    return out;
  }
  std::string Snapshot(std::int64_t v, const MetaInfo& targets,
                       std::int64_t expires = kNow + 30 * kDay) const {
    std::string out;
    EXPECT_TRUE(WriteSnapshot(v, expires, targets, {keys.snapshot.privatePem}, &out));
    return out;
  }
  std::string Timestamp(std::int64_t v, const MetaInfo& snapshot,
                        std::int64_t expires = kNow + kDay) const {
    std::string out;
    EXPECT_TRUE(WriteTimestamp(v, expires, snapshot, {keys.timestamp.privatePem}, &out));
    return out;
  }
  // A whole release: every role at `v`, each naming the next by length and hash.
  Release Make(std::int64_t v) const {
    Release r;
    r.targets = Targets(v);
    r.snapshot = Snapshot(v, MetaOf(r.targets, v));
    r.timestamp = Timestamp(v, MetaOf(r.snapshot, v));
    return r;
  }

  Keys keys;
  RootSpec spec;
  std::string root;
};

// `text` with its signed part changed by `edit` and signed again by `privatePem` alone, so a
// refusal comes from the content, not the signature (when the edit leaves it canonical).
inline std::string Edited(const std::string& text, const std::string& privatePem,
                          const std::function<void(nlohmann::json&)>& edit) {
  auto doc = nlohmann::json::parse(text);
  edit(doc["signed"]);
  std::string canonical;
  auto key = KeyFromPrivatePem(privatePem);
  if (CanonicalJson(doc["signed"], &canonical) && key) {
    auto sig = engine::signature::Sign(privatePem, canonical);
    doc["signatures"] = {{{"keyid", key->keyid}, {"sig", engine::HexEncode(*sig)}}};
  }
  return doc.dump();
}

}  // namespace sprout::trust::testing
