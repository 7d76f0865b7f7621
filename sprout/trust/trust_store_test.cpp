/*
 * Saves, damages and swaps the files of a trust store, then opens it again and checks which state
 * is trusted, what is logged and which files remain. The fixture pins the clock, signs its
 * releases with freshly generated keys and passes the repo's version 1 root as the shipped one.
 * Refresh plays a client's update on the in-memory set, whose result reaches the disk through
 * Save.
 */
#include "sprout/trust/trust_store.h"

#include <gtest/gtest.h>

#include "sprout/engine/testing/fixture.h"
#include "sprout/trust/trust_test_repo.h"

namespace sprout::trust {
namespace {

using engine::Status;
using testing::kDay;
using testing::kNow;
using testing::Release;
using testing::TestRepo;

class TrustStoreTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The repo computes its expiries from the same kNow, and a timestamp lasts one day, so no
    // release expires while a test runs.
    engine::Clock::SetForTest([] { return kNow; });
    store = TrustStore(dataDir / "trust");
  }
  std::unique_ptr<TrustedMetadataSet> OpenStore() {
    std::unique_ptr<TrustedMetadataSet> set;
    EXPECT_TRUE(store.Open(repo.root, &set));
    return set;
  }
  // Follows the order the set demands: the timestamp names the snapshot, which names the targets.
  // The first refusal ends the refresh.
  static Status Refresh(TrustedMetadataSet& set, const Release& r) {
    if (auto st = set.UpdateTimestamp(r.timestamp); !st) return st;
    if (auto st = set.UpdateSnapshot(r.snapshot); !st) return st;
    return set.UpdateTargets(r.targets);
  }

  TestRepo repo;
  TrustStore store{""};
};

TEST_F(TrustStoreTest, WhatWasSavedIsTrustedOnTheNextStart) {
  auto first = OpenStore();
  ASSERT_TRUE(Refresh(*first, repo.Make(3)));
  ASSERT_TRUE(store.Save(*first));
  for (const char* f : {"root.json", "timestamp.json", "snapshot.json", "targets.json"})
    EXPECT_TRUE(std::filesystem::exists(store.dir() / f)) << f;

  auto next = OpenStore();
  EXPECT_TRUE(next->CheckComplete());
  // This version 2 timestamp is correctly signed and unexpired, so the refusal shows that version
  // 3 came back from disk.
  EXPECT_EQ(next->UpdateTimestamp(repo.Make(2).timestamp).message(),
            "timestamp.json: version 2 is older than the trusted 3");
  EXPECT_TRUE(logs().empty());
}

TEST_F(TrustStoreTest, ADamagedStoredFileIsDroppedWithAWarning) {
  auto first = OpenStore();
  ASSERT_TRUE(Refresh(*first, repo.Make(3)));
  ASSERT_TRUE(store.Save(*first));
  WriteFile(store.dir(), "snapshot.json", "{\"signed\": trunc");
  std::string targets = ReadFile(store.dir() / "targets.json");
  // Has to stop the test on failure: npos + 1 wraps to 0, and the next line would then change the
  // first byte instead.
  ASSERT_NE(targets.find("lists/"), std::string::npos);
  targets[targets.find("lists/") + 1] = 'I';  // signed bytes changed: the signature fails
  WriteFile(store.dir(), "targets.json", targets);

  auto next = OpenStore();
  EXPECT_FALSE(next->timestampBytes().empty());
  EXPECT_TRUE(next->snapshotBytes().empty());
  EXPECT_TRUE(next->targetsBytes().empty());
  EXPECT_EQ(CountLog("trust: stored snapshot.json: not a JSON object, dropped"), 1);
  EXPECT_EQ(CountLog("trust: stored targets.json: 0 valid signature(s) of the 1 root 1 requires, "
                     "dropped"),
            1);
  EXPECT_FALSE(std::filesystem::exists(store.dir() / "snapshot.json"));
  // The surviving timestamp still holds versions back, and a fresh release restores the rest.
  EXPECT_FALSE(Refresh(*next, repo.Make(2)));
  ASSERT_TRUE(Refresh(*next, repo.Make(4)));
  EXPECT_TRUE(next->CheckComplete());
}

TEST_F(TrustStoreTest, TheNewerOfTheStoredAndTheShippedRootIsUsed) {
  RootSpec v2 = repo.spec;
  v2.version = 2;
  std::string root2;
  // The root key stays the same, so one private key signs as both the old and the new root.
  ASSERT_TRUE(
      RotateRoot(repo.root, v2, {repo.keys.root.privatePem}, {repo.keys.root.privatePem}, &root2));
  WriteFile(store.dir(), "root.json", root2);
  EXPECT_EQ(OpenStore()->root().version, 2);
  // Another root of the same version as the shipped one (another publisher's): the shipped wins.
  TestRepo other;
  // It verifies by its own keys, so the version comparison (1 >= 1) is what rules it out.
  WriteFile(store.dir(), "root.json", other.root);
  EXPECT_EQ(OpenStore()->rootBytes(), repo.root);

  // The app shipped root 2 while the store still has root 1 from before the update.
  WriteFile(store.dir(), "root.json", repo.root);
  std::unique_ptr<TrustedMetadataSet> set;
  ASSERT_TRUE(store.Open(root2, &set));
  EXPECT_EQ(set->root().version, 2);

  // A stored root that does not verify is dropped; the shipped one stands.
  WriteFile(store.dir(), "root.json", "not json");
  EXPECT_EQ(OpenStore()->root().version, 1);
  EXPECT_FALSE(std::filesystem::exists(store.dir() / "root.json"));
  EXPECT_EQ(CountLog("trust: stored root.json dropped: trusted root.json: not a JSON object"), 1);

  // The previous open removed the stored root, so a bad shipped root leaves nothing to fall back
  // on and the output pointer stays null.
  std::unique_ptr<TrustedMetadataSet> none;
  EXPECT_FALSE(store.Open("garbage", &none));
  EXPECT_FALSE(none);
}

}  // namespace
}  // namespace sprout::trust
