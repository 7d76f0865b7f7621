// Keys change over a client's life: the root chain, thresholds, revoked keys, and the recovery
// from a timestamp pushed far ahead with a stolen key.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sprout/engine/testing/fixture.h"
#include "sprout/trust/trust_test_repo.h"
#include "sprout/trust/trusted_metadata_set.h"

namespace sprout::trust {
namespace {

using engine::Status;
using engine::signature::GenerateEd25519;
using engine::signature::KeyPair;
using testing::kDay;
using testing::kNow;
using testing::Release;
using testing::TestRepo;

// Fixture with a repo that signs metadata and a clock the tests can move. Tests change the repo's
// keys or root in place, so the order matters: a set or release made earlier keeps the old ones.
class RootRotationTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The clock reads the member on each call, so assigning `now` in mid-test moves time for a set
    // that is already open.
    engine::Clock::SetForTest([this] { return now; });
  }
  // Takes repo.root as it is at the call: a test that replaces the root must do so before opening.
  std::unique_ptr<TrustedMetadataSet> Open(const StoredMetadata& stored = {}) {
    std::unique_ptr<TrustedMetadataSet> set;
    EXPECT_TRUE(TrustedMetadataSet::Open(repo.root, stored, &set));
    return set;
  }
  // Feeds the roles in the order of trust, since the timestamp names the snapshot and the snapshot
  // the targets. It stops at the first refusal, so the message tells which role failed.
  static Status Refresh(TrustedMetadataSet& set, const Release& r) {
    if (auto st = set.UpdateTimestamp(r.timestamp); !st) return st;
    if (auto st = set.UpdateSnapshot(r.snapshot); !st) return st;
    return set.UpdateTargets(r.targets);
  }
  // Root `version` with `spec`'s roles, signed by `signers`.
  std::string RootText(RootSpec spec, std::int64_t version,
                       const std::vector<std::string>& signers) {
    // WriteRoot does not compare the root with its predecessor, so this helper can also build
    // roots that a client must refuse, such as one that skips a version.
    spec.version = version;
    std::string out;
    EXPECT_TRUE(WriteRoot(spec, signers, &out));
    return out;
  }
  // Root 2 with `spec`'s roles, the root key unchanged.
  std::string Root2(RootSpec spec) {
    spec.version = 2;
    std::string out;
    // The root key stays the same, so one private key serves both as the old signer and as the new
    // one.
    EXPECT_TRUE(RotateRoot(repo.root, spec, {repo.keys.root.privatePem},
                           {repo.keys.root.privatePem}, &out));
    return out;
  }
  // Turns one signature into three identical ones. Each copy still verifies, so a count of
  // signatures instead of keys would reach a threshold of 2.
  static std::string WithSignatureRepeated(const std::string& text) {
    auto doc = nlohmann::json::parse(text);
    doc["signatures"].push_back(doc["signatures"][0]);
    doc["signatures"].push_back(doc["signatures"][0]);
    return doc.dump();
  }

  std::int64_t now = kNow;
  TestRepo repo;
};

TEST_F(RootRotationTest, TheChainIsFollowedAndEachStepNeedsOldAndNewKeys) {
  KeyPair next = *GenerateEd25519(), third = *GenerateEd25519();
  RootSpec v2 = repo.spec;
  v2.version = 2;
  // Replaces the root key, so root 2 needs a signature by the old key, as root 1 demands, and one
  // by the new key, as root 2 itself demands.
  v2.root = {{next.publicPem}, 1};
  std::string root2;
  ASSERT_TRUE(RotateRoot(repo.root, v2, {repo.keys.root.privatePem}, {next.privatePem}, &root2));
  // The writer refuses to hand out a rotation clients would refuse.
  std::string unused;
  // First the old key's signature is missing, then the version jumps from 1 to 3.
  EXPECT_FALSE(RotateRoot(repo.root, v2, {next.privatePem}, {next.privatePem}, &unused));
  v2.version = 3;
  EXPECT_FALSE(RotateRoot(repo.root, v2, {repo.keys.root.privatePem}, {next.privatePem}, &unused));

  RootSpec v3spec = repo.spec;
  v3spec.root = {{third.publicPem}, 1};
  // The causes show which check refused: "root 1 requires" is the trusted root's demand, "(own
  // keys)" the new root's demand on itself.
  struct Case {
    const char* name;
    std::string bytes;
    const char* cause;
  } refused[] = {
      {"signed by the new key only", RootText(v2, 2, {next.privatePem}),
       "root.json: 0 valid signature(s) of the 1 root 1 requires"},
      {"signed by the old key only", RootText(v2, 2, {repo.keys.root.privatePem}),
       "(own keys) root.json: 0 valid signature(s) of the 1 root 2 requires"},
      {"skipping a version", RootText(v3spec, 3, {repo.keys.root.privatePem, third.privatePem}),
       "root.json: version 3 does not follow the trusted 1"},
      {"the same version again", repo.root, "root.json: version 1 does not follow the trusted 1"},
  };
  // One set takes all four refused roots, so the version check after the loop also proves that a
  // refusal leaves the trusted root unchanged.
  auto set = Open();
  for (const Case& c : refused) {
    Status st = set->UpdateRoot(c.bytes);
    EXPECT_EQ(st.message(), c.cause) << c.name;
  }
  EXPECT_EQ(set->root().version, 1);
  ASSERT_TRUE(set->UpdateRoot(root2));
  EXPECT_EQ(set->root().version, 2);
  // v3 now needs v2's key (the one just rotated in), not the first one.
  EXPECT_FALSE(set->UpdateRoot(RootText(v3spec, 3, {repo.keys.root.privatePem, third.privatePem})));
  ASSERT_TRUE(set->UpdateRoot(RootText(v3spec, 3, {next.privatePem, third.privatePem})));
  // Building the root a second time gives the same bytes, because Ed25519 signatures are
  // deterministic and the writer's JSON is canonical.
  EXPECT_EQ(set->rootBytes(), RootText(v3spec, 3, {next.privatePem, third.privatePem}));
  // The release still verifies under root 3, as the rotations changed the root role and left the
  // other roles' keys alone.
  ASSERT_TRUE(Refresh(*set, repo.Make(1)));
  // Once a timestamp is in, the chain is closed for this refresh.
  EXPECT_FALSE(set->UpdateRoot(RootText(v3spec, 4, {third.privatePem})));
}

TEST_F(RootRotationTest, ThresholdCountsDistinctKeysOfTheRole) {
  KeyPair second = *GenerateEd25519();
  RootSpec spec = repo.spec;
  spec.timestamp = {{repo.keys.timestamp.publicPem, second.publicPem}, 2};
  repo.root = RootText(spec, 1, {repo.keys.root.privatePem});
  Release r = repo.Make(1);  // the timestamp signed by one of the two keys
  struct Case {
    const char* name;
    std::string timestamp;
    bool accepted;
  } cases[] = {
      {"one of two", r.timestamp, false},
      {"one key's signature three times", WithSignatureRepeated(r.timestamp), false},
      {"both keys", "", true},
  };
  // Filled in after the table because the writer needs a place to put its output. It names the
  // same snapshot as the other rows, so just the signatures differ.
  ASSERT_TRUE(WriteTimestamp(1, kNow + kDay, MetaOf(r.snapshot, 1),
                             {repo.keys.timestamp.privatePem, second.privatePem},
                             &cases[2].timestamp));
  for (const Case& c : cases) {
    auto set = Open();
    Status st = set->UpdateTimestamp(c.timestamp);
    EXPECT_EQ(bool(st), c.accepted) << c.name << ": " << st.message();
    if (!c.accepted) {
      // Both refused rows report 1 valid signature: three copies from one key count as one.
      EXPECT_EQ(st.message(), "timestamp.json: 1 valid signature(s) of the 2 root 1 requires");
    }
  }
}

TEST_F(RootRotationTest, ARevokedKeyIsRefusedAfterTheRotation) {
  KeyPair newTargets = *GenerateEd25519();
  RootSpec v2 = repo.spec;
  v2.targets = {{newTargets.publicPem}, 1};
  std::string root2 = Root2(v2);
  Release oldKeyed = repo.Make(2);  // targets still signed with the revoked key
  auto set = Open();
  ASSERT_TRUE(set->UpdateRoot(root2));
  // Timestamp and snapshot pass, since their keys did not change; the refusal comes at the
  // targets, judged by root 2.
  EXPECT_EQ(Refresh(*set, oldKeyed).message(),
            "targets.json: 0 valid signature(s) of the 1 root 2 requires");

  // Make signs with the keys the repo holds at the call, so the new key must be in place before
  // the release is made.
  repo.keys.targets = newTargets;
  auto fresh = Open();
  ASSERT_TRUE(fresh->UpdateRoot(root2));
  EXPECT_TRUE(Refresh(*fresh, repo.Make(2)));
}

// A stolen timestamp key signs version 1000: clients accept it (it is validly signed) and then
// refuse every real timestamp, until the publisher rotates the timestamp key in a new root.
TEST_F(RootRotationTest, FastForwardRecoversWhenTheTimestampKeyIsRotated) {
  Release real = repo.Make(5);
  Release attack = real;
  // Names the real snapshot at version 5, so the chain is whole and just the timestamp's own
  // version is out of line.
  attack.timestamp = repo.Timestamp(1000, MetaOf(real.snapshot, 5));
  auto set = Open();
  ASSERT_TRUE(Refresh(*set, attack));
  // Stands for what a client keeps between launches; opening a set with it brings the 1000 back as
  // the reference.
  StoredMetadata stored{set->timestampBytes(), set->snapshotBytes(), set->targetsBytes()};

  auto stuck = Open(stored);
  EXPECT_EQ(stuck->UpdateTimestamp(repo.Make(6).timestamp).message(),
            "timestamp.json: version 6 is older than the trusted 1000");

  KeyPair newTimestamp = *GenerateEd25519();
  RootSpec v2 = repo.spec;
  v2.timestamp = {{newTimestamp.publicPem}, 1};
  std::string root2 = Root2(v2);
  repo.keys.timestamp = newTimestamp;
  auto recovered = Open(stored);
  ASSERT_TRUE(recovered->UpdateRoot(root2));
  // A root that changes the timestamp key must drop the stored timestamp and snapshot. With no
  // 1000 left to compare against, version 6 is accepted below.
  EXPECT_TRUE(recovered->timestampBytes().empty());
  EXPECT_TRUE(recovered->snapshotBytes().empty());
  ASSERT_TRUE(Refresh(*recovered, repo.Make(6)));
  // Targets kept their reference: the snapshot and targets keys never changed.
  TargetFile f = TestRepo::File(6);
  EXPECT_TRUE(recovered->VerifyTarget(f.path, f.length, f.sha256));
}

TEST_F(RootRotationTest, AnExpiredRootRefusesTheRefreshUntilANewerRootArrives) {
  RootSpec shortLived = repo.spec;
  // A day divided by 24 is one hour, so this root ends at 01:00; the clock is later moved to
  // 02:00.
  shortLived.expires = kNow + kDay / 24;
  repo.root = RootText(shortLived, 1, {repo.keys.root.privatePem});
  RootSpec v2 = repo.spec;
  std::string root2 = RootText(v2, 2, {repo.keys.root.privatePem});
  auto frozen = Open();
  ASSERT_TRUE(frozen->UpdateTimestamp(repo.Make(1).timestamp));
  // Opened while the root is still current and used after it has expired: the expiry must be
  // checked at the update, not just on opening.
  frozen = Open();
  now = kNow + 2 * kDay / 24;
  EXPECT_EQ(frozen->UpdateTimestamp(repo.Make(1).timestamp).message(),
            "root.json: version 1 expired at 2027-01-04T01:00:00Z");
  auto renewed = Open();
  // An expired root can still vouch for its successor, otherwise a client that was away too long
  // could never catch up.
  ASSERT_TRUE(renewed->UpdateRoot(root2));
  EXPECT_TRUE(Refresh(*renewed, repo.Make(1)));
}

}  // namespace
}  // namespace sprout::trust
