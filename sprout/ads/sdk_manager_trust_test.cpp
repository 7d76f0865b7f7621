// The ads configuration document from a CDN whose releases are signed: only the signed document
// replaces the cached one.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "sprout/ads/sdk_manager.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/core/clock.h"
#include "sprout/engine/testing/fake_web.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/host/desktop_activity.h"
#include "sprout/trust/release_trust.h"
#include "sprout/trust/signed_tree_fixture.h"
#include "sprout/update/hot_update_and_download.h"

namespace sprout {
namespace {

using engine::testing::FakeResponse;
using engine::testing::FakeWeb;

// The trailing slash lets every address below be made by plain joining, such as kCdn + kDocPath.
constexpr const char* kCdn = "http://cdn.test/";
constexpr const char* kDocPath = "config/com.sprout.kids/1.3.0.json";
// The three documents differ in one letter of the value, a for signed, c for cached and x for
// changed, so comparing the cache file as text tells which one won.
const std::string kSigned = R"({"remote_config": {"PHONE_INTERSTITIAL_CROSS_IDS": "ADMOB-a/1"}})";
const std::string kCached = R"({"remote_config": {"PHONE_INTERSTITIAL_CROSS_IDS": "ADMOB-c/1"}})";
const std::string kChanged = R"({"remote_config": {"PHONE_INTERSTITIAL_CROSS_IDS": "ADMOB-x/1"}})";

class SignedAdsDocumentTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    FakeWeb::Install();
    // The clock is pinned, so a date check on the signed files comes out the same on whatever day
    // the test runs.
    engine::Clock::SetForTest([] { return *trust::ParseExpiry("2027-01-04T00:00:00Z"); });
    engine::Application::settings().platform = engine::RuntimePlatform::Android;
    // Version and identifier have to agree with kDocPath, which is the one document address the
    // tests answer.
    engine::Application::settings().version = "1.3.0";
    engine::Application::settings().identifier = "com.sprout.kids";
    host::AndroidActivity::SetCurrent(std::make_shared<host::DesktopActivity>());
    HotUpdateAndDownload::SetBuiltInUrls(kCdn, kCdn);
    const std::string base = std::string(kCdn) + "config/";
    SDKManager::configUrls() = {base, base, base, ""};
    SDKManager::adNetworkFactory() = nullptr;
    FakeWeb::RespondPrefix("https://media.test/", FakeResponse::Status(404));
    tree.emplace();
    // The tree signs kSigned under kDocPath, whatever a test later serves at that address. Its
    // files are answered under "trust/".
    for (const auto& [name, bytes] : tree->Release({{kDocPath, kSigned}}))
      FakeWeb::Respond(std::string(kCdn) + "trust/" + name, FakeResponse::Ok(bytes));
    // The old document has to be in place before Fetch starts the manager, or there would be
    // nothing to keep.
    WriteFile(dataDir, "sdk/sdkconfig.json", kCached);
  }
  void TearDown() override {
    // The pinned clock outlives the fixture object unless it is taken out here.
    engine::Clock::SetForTest(nullptr);
    EngineTest::TearDown();
  }
  std::string Cached() const { return ReadFile(dataDir / "sdk/sdkconfig.json"); }
  // Runs the configuration download until it applied a document or gave up its three attempts.
  SDKManager* Fetch() {
    SDKManager* m = SDKManager::Instance();
    m->Init();
    // The result of the wait is dropped on purpose: each test judges by the cache file and the
    // log.
    RunUntil([m] { return m->remoteAds.has_value(); });
    RunFrames(5);
    return m;
  }

  // Optional because SetUp builds a new tree for each test with emplace.
  std::optional<trust::testing::SignedTree> tree;
};

TEST_F(SignedAdsDocumentTest, TheSignedDocumentReplacesTheCachedOne) {
  // The root is set before Fetch, so it is in force when the download begins.
  trust::ReleaseTrust::SetTrustedRoot(tree->firstRoot());
  FakeWeb::Respond(std::string(kCdn) + kDocPath, FakeResponse::Ok(kSigned));
  Fetch();
  EXPECT_EQ(Cached(), kSigned);
  EXPECT_FALSE(HasLog("SDKManage Config refused"));
}

TEST_F(SignedAdsDocumentTest, AChangedDocumentLeavesTheCachedOne) {
  trust::ReleaseTrust::SetTrustedRoot(tree->firstRoot());
  FakeWeb::Respond(std::string(kCdn) + kDocPath, FakeResponse::Ok(kChanged));
  Fetch();
  EXPECT_EQ(Cached(), kCached);
  // Only the start of the line is compared, because a digest follows "sha256 ".
  const std::string refused = "SDKManage Config refused: ads configuration " +
                              std::string(kDocPath) + ": not the signed one: sha256 ";
  bool logged = false;
  for (const std::string& line : LogTexts()) logged |= line.rfind(refused, 0) == 0;
  EXPECT_TRUE(logged) << refused;
}

TEST_F(SignedAdsDocumentTest, WithoutATrustedRootTheDocumentIsTakenAsServed) {
  FakeWeb::Respond(std::string(kCdn) + kDocPath, FakeResponse::Ok(kChanged));
  Fetch();
  EXPECT_EQ(Cached(), kChanged);
  // Without a root, not even the signed files are asked for.
  EXPECT_TRUE(FakeWeb::RequestsWithPrefix(std::string(kCdn) + "trust/").empty());
}

}  // namespace
}  // namespace sprout
