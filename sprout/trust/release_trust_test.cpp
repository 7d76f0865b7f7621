// ReleaseTrust against the fake CDN: where its root comes from, one refresh shared by its callers,
// and recovery from a timestamp pushed far ahead with a stolen key.
#include "sprout/trust/release_trust.h"

#include <gtest/gtest.h>

#include <optional>

#include "sprout/engine/core/clock.h"
#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/testing/fake_web.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/trust/signed_tree_fixture.h"

namespace sprout::trust {
namespace {

using engine::testing::FakeResponse;
using engine::testing::FakeWeb;
using testing::SignedTree;

constexpr const char* kCdn = "http://cdn.test/";

engine::Task<> RefreshInto(std::vector<std::string> bases, std::optional<engine::Status>* out) {
  *out = co_await ReleaseTrust::Instance()->Refresh(std::move(bases));
}

class ReleaseTrustTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    FakeWeb::Install();
    engine::Clock::SetForTest([] { return *ParseExpiry("2027-01-04T00:00:00Z"); });
    tree.emplace();
  }
  void TearDown() override {
    engine::Clock::SetForTest(nullptr);
    EngineTest::TearDown();
  }
  static void Serve(const SignedTree::Files& files) {
    for (const auto& [name, bytes] : files)
      FakeWeb::Respond(std::string(kCdn) + "trust/" + name, FakeResponse::Ok(bytes));
  }
  engine::Status Refresh() {
    std::optional<engine::Status> st;
    Runner()->StartCoroutine(RefreshInto({kCdn}, &st));
    EXPECT_TRUE(RunUntil([&] { return st.has_value(); }));
    return st.value_or(engine::Status::Error(engine::Status::Kind::NotFound, "no answer"));
  }
  static void NextLaunch() {
    if (ReleaseTrust::IsInited()) engine::DestroyImmediate(ReleaseTrust::Instance()->gameObject());
  }

  std::optional<SignedTree> tree;
};

TEST_F(ReleaseTrustTest, TheShippedRootIsPickedUpAndTheProgramsOneWins) {
  EXPECT_FALSE(ReleaseTrust::Configured());
  WriteFile(packageDir, "trusted_root.json", tree->firstRoot());
  EXPECT_TRUE(ReleaseTrust::Configured());
  Serve(tree->Release({{"a.txt", "A"}}));
  ASSERT_TRUE(Refresh());
  EXPECT_TRUE(ReleaseTrust::Instance()->VerifyBytes("file", "a.txt", "A"));
  EXPECT_FALSE(ReleaseTrust::Instance()->VerifyBytes("file", "a.txt", "B"));

  // A root of another publisher given by the program replaces the shipped one.
  NextLaunch();
  SignedTree other;
  ReleaseTrust::SetTrustedRoot(other.firstRoot());
  const engine::Status st = Refresh();
  EXPECT_FALSE(st);
  EXPECT_NE(st.message().find("root"), std::string::npos) << st.message();
}

TEST_F(ReleaseTrustTest, ConcurrentCallersShareOneRefresh) {
  ReleaseTrust::SetTrustedRoot(tree->firstRoot());
  Serve(tree->Release({{"a.txt", "A"}}));
  std::optional<engine::Status> a, b;
  Runner()->StartCoroutine(RefreshInto({kCdn}, &a));
  Runner()->StartCoroutine(RefreshInto({kCdn}, &b));
  ASSERT_TRUE(RunUntil([&] { return a && b; }));
  EXPECT_TRUE(*a) << a->message();
  EXPECT_TRUE(*b) << b->message();
  // 2.root.json, timestamp, snapshot, targets: once.
  EXPECT_EQ(FakeWeb::RequestsWithPrefix(std::string(kCdn) + "trust/").size(), 4u);
  EXPECT_EQ(ReleaseTrust::Instance()->requests(), 4);
  // A later caller in the same launch gets the outcome without a request.
  ASSERT_TRUE(Refresh());
  EXPECT_EQ(FakeWeb::RequestsWithPrefix(std::string(kCdn) + "trust/").size(), 4u);
  // The next launch, with nothing new published: the absent next root and the timestamp only.
  NextLaunch();
  ASSERT_TRUE(Refresh());
  EXPECT_EQ(ReleaseTrust::Instance()->requests(), 2);
  EXPECT_TRUE(ReleaseTrust::Instance()->VerifyBytes("file", "a.txt", "A"));
}

TEST_F(ReleaseTrustTest, AFastForwardedTimestampIsForgottenOnceItsKeyIsRotated) {
  ReleaseTrust::SetTrustedRoot(tree->firstRoot());
  SignedTree::Files files = tree->Release({{"a.txt", "A"}});
  // An attacker with the timestamp key pushes its version far ahead; the client stores it.
  std::string ahead;
  ASSERT_TRUE(WriteTimestamp(1000, engine::Clock::Now() + testing::kTreeDay,
                             MetaOf(files["1.snapshot.json"], 1), {tree->timestampKey.privatePem},
                             &ahead));
  files["timestamp.json"] = ahead;
  Serve(files);
  ASSERT_TRUE(Refresh());

  // The publisher's next real timestamp (version 2) is older than the stored 1000: refused.
  NextLaunch();
  Serve(tree->Release({{"a.txt", "A2"}}));
  const engine::Status frozen = Refresh();
  EXPECT_FALSE(frozen);
  EXPECT_NE(frozen.message().find("older"), std::string::npos) << frozen.message();

  // Rotating the timestamp key in a new root lets the client recover.
  NextLaunch();
  tree->RotateRoot(/*newTimestampKey=*/true);
  Serve(tree->Release({{"a.txt", "A3"}}));
  ASSERT_TRUE(Refresh());
  EXPECT_TRUE(ReleaseTrust::Instance()->VerifyBytes("file", "a.txt", "A3"));
}

TEST_F(ReleaseTrustTest, AnExpiredTimestampStillKeepsOlderOnesOut) {
  ReleaseTrust::SetTrustedRoot(tree->firstRoot());
  const SignedTree::Files older = tree->Release({{"a.txt", "old"}});
  SignedTree::Files expired = tree->Release({{"a.txt", "new"}}, /*timestampDays=*/-1);
  Serve(expired);
  const engine::Status frozen = Refresh();
  EXPECT_FALSE(frozen);
  EXPECT_NE(frozen.message().find("expired"), std::string::npos) << frozen.message();
  // The next launch is offered the previous release, current and validly signed: refused, as
  // the expired timestamp the publisher signed later is the reference now.
  NextLaunch();
  Serve(older);
  const engine::Status rolledBack = Refresh();
  EXPECT_FALSE(rolledBack);
  EXPECT_NE(rolledBack.message().find("older"), std::string::npos) << rolledBack.message();
}

TEST_F(ReleaseTrustTest, TheRootChainIsFollowedAtMostThirtyTwoStepsPerRefresh) {
  ReleaseTrust::SetTrustedRoot(tree->firstRoot());
  for (int i = 0; i < ReleaseTrust::kMaxRootSteps + 3; ++i) tree->RotateRoot(false);
  Serve(tree->Release({{"a.txt", "A"}}));  // roots 1..36
  auto asked = [](int version) {
    return FakeWeb::CountRequests(std::string(kCdn) + "trust/" + std::to_string(version) +
                                  ".root.json");
  };
  ASSERT_TRUE(Refresh());  // 2..33; the rest waits for the next refresh
  EXPECT_EQ(asked(33), 1);
  EXPECT_EQ(asked(34), 0);
  NextLaunch();
  ASSERT_TRUE(Refresh());
  EXPECT_EQ(asked(33), 1);
  EXPECT_EQ(asked(36), 1);
  EXPECT_EQ(asked(37), 1);  // the 404 that ends the chain
}

// Verification and the store's reads and writes run on workers: a launch that ends at any frame
// of a refresh answers its caller and leaves no job writing to what it freed (ASan watches).
TEST_F(ReleaseTrustTest, ARefreshStoppedAtAnyFrameAnswersItsCaller) {
  ReleaseTrust::SetTrustedRoot(tree->firstRoot());
  SignedTree::Files files;
  for (int i = 0; i < 200; ++i) files["f" + std::to_string(i) + ".txt"] = std::to_string(i);
  Serve(tree->Release(files));
  for (int frames = 0; frames < 12; ++frames) {
    std::optional<engine::Status> st;
    Runner()->StartCoroutine(RefreshInto({kCdn}, &st));
    RunFrames(frames);
    NextLaunch();
    ASSERT_TRUE(RunUntil([&] { return st.has_value(); })) << "stopped after " << frames;
  }
  engine::ThreadPool::Shared().WaitForFrameSynchronousJobs();
  ASSERT_TRUE(Refresh());
  EXPECT_TRUE(ReleaseTrust::Instance()->VerifyBytes("file", "f7.txt", "7"));
}

}  // namespace
}  // namespace sprout::trust
