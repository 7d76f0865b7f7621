/*
 * Exercises the advertising manager against a scripted web server, a stepped game clock and a
 * temporary data directory. The first fixture sets up the fakes and base URLs; the second adds an
 * Android phone, a fixed wall clock and media requests that fail at once. A typical test prepares
 * the device, preferences, cached files and server answers first, then calls Instance() and
 * Init(), runs frames and looks at the manager's fields, the logs, the events and the files. The
 * order matters because creation already reads the platform and asks for the ad network. Several
 * tests call SetUp() again in their body to begin a new case from nothing.
 */
#include "sprout/ads/sdk_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "sprout/ads/fake_ad_network.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/core/clock.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/http_validators.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/io/player_prefs.h"
#include "sprout/engine/testing/fake_web.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/host/desktop_activity.h"
#include "sprout/platform/analytics_manager.h"

namespace sprout {
namespace {

using nlohmann::json;
using sprout::engine::RuntimePlatform;
using sprout::engine::testing::FakeResponse;
using sprout::engine::testing::FakeWeb;

// A multiple of 128, the step between neighbouring floats of this size, so float(kNow) is exact.
// Times derived from it can move by up to 64 s when stored as a float.
constexpr std::int64_t kNow = 1'760'000'000;  // seconds since 1970 on the test's wall clock
// Base URL, identifier, "/", version and ".json", so it matches only while Device() keeps its
// default version and the fixture its Android base URL.
const std::string kDocUrl = "https://cfg.test/android/com.sprout.kids/1.3.0.json";

class SDKManagerTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine::testing::FakeWeb::Install();
    SDKManager::configUrls() = {"https://cfg.test/android/", "https://cfg.test/ios/",
                                "https://oss.test/", ""};
    SDKManager::adNetworkFactory() = nullptr;  // a test that needs one installs a fake
  }
  // Call it before Instance(), because the manager takes its platform, version and device class at
  // creation. The activity is replaced as a whole, so a test that needs installed packages or an
  // update answer has to set its own activity.
  void Device(RuntimePlatform p, bool tablet, const std::string& version = "1.3.0") {
    engine::Application::settings().platform = p;
    engine::Application::settings().version = version;
    engine::Application::settings().identifier = "com.sprout.kids";
    host::DesktopActivity::Settings s;
    s.tablet = tablet;
    host::AndroidActivity::SetCurrent(std::make_shared<host::DesktopActivity>(s));
  }
};

// The identity is built up in steps: "VELD417", then "GP" for Android, "-Phone", "-Vitial-v" and
// "1.3.0" give "VELD417GP-Phone-Vitial-v1.3.0".
TEST_F(SDKManagerTest, CreationBuildsThePromotionIdentityAndTheConfigurationAddress) {
  struct Case {
    RuntimePlatform platform;
    bool tablet;
    std::string id, url, deviceLog;
  };
  // The last case passes false for tablet and still expects "-Tablet", so outside a device the
  // activity's answer does not count. Its address also ignores the identifier set by Device().
  const std::vector<Case> cases = {
      {RuntimePlatform::Android, false, "VELD417GP-Phone-Vitial-v1.3.0",
       "https://cfg.test/android/com.sprout.kids/1.3.0.json", "SDKManage is Phone"},
      {RuntimePlatform::Android, true, "VELD417GP-Tablet-Vitial-v1.3.0",
       "https://cfg.test/android/com.sprout.kids/1.3.0.json", "SDKManage is Tablet"},
      {RuntimePlatform::IPhonePlayer, false, "VELD417IOS-Phone-Vitial-v1.3.0",
       "https://cfg.test/ios/com.sprout.kids-iOS/1.3.0.json", "SDKManage is Phone"},
      // The development environment reads a fixed document and counts as a tablet.
      {RuntimePlatform::LinuxPlayer, false, "VELD417-Tablet-Vitial-v1.3.0",
       "https://cfg.test/android/pixel.meadow.play/1.3.0.json", "SDKManage is Tablet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Without the reset Instance() would return the manager of the previous case, with that case's
    // platform and address.
    engine::World::Reset();
    SDKManager::configUrls() = {"https://cfg.test/android/", "https://cfg.test/ios/",
                                "https://oss.test/", ""};
    Device(c.platform, c.tablet);
    RunFrames(3);  // the game clock moves on before the manager is made
    // Read with no frame between it and the creation, so startTime has to equal it.
    float now = engine::Time::time();
    SDKManager* mgr = SDKManager::Instance();
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(mgr->gameObject()->name, "SDKManager");
    EXPECT_EQ(mgr->tavo_ads_id, c.id);
    EXPECT_EQ(mgr->downloadurl, c.url);
    EXPECT_EQ(mgr->bundleId, "com.sprout.kids");
    EXPECT_EQ(mgr->version, "1.3.0");
    EXPECT_EQ(mgr->fileDir, (dataDir / "sdk").string());
    EXPECT_FLOAT_EQ(mgr->startTime, now);
    EXPECT_FALSE(mgr->remoteInit);
    EXPECT_FALSE(mgr->preorder);
    EXPECT_NE(mgr->remoteConfig, nullptr);
    EXPECT_NE(mgr->exception, nullptr);
  }
}

TEST_F(SDKManagerTest, CreationLogsTheApplicationAndTheDeviceClass) {
  Device(RuntimePlatform::Android, false);
  SDKManager::Instance();
  // Compares the whole log, so an additional line or a different order fails as well.
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"SDKManage Application:com.sprout.kids:1.3.0",
                                                  "SDKManage is Phone"}));
}

TEST_F(SDKManagerTest, StaticPaths) {
  EXPECT_EQ(SDKManager::streamingAssetsPath(), packageDir.string() + "/");
  EXPECT_EQ(SDKManager::persistentDataPath(), "file://" + dataDir.string() + "/");
  EXPECT_EQ(SDKManager::temporaryCachePath(), "file://" + cacheDir.string() + "/");
  // Set on first use and kept.
  engine::Application::settings().persistentDataPath = "/elsewhere";
  EXPECT_EQ(SDKManager::persistentDataPath(), "file://" + dataDir.string() + "/");
}

TEST_F(SDKManagerTest, OneManagerKeptAcrossScenes) {
  // An empty scene is enough: the manager has to survive the change itself, not be made anew by
  // the next scene.
  engine::SceneManager::Register("Next", [] {});
  SDKManager* mgr = SDKManager::Instance();
  EXPECT_EQ(SDKManager::Instance(), mgr);
  engine::SceneManager::LoadScene("Next");
  RunFrames(2);
  EXPECT_EQ(SDKManager::Instance(), mgr);
  EXPECT_EQ(engine::GameObject::Find("SDKManager"), mgr->gameObject());

  engine::GameObject* extra = engine::GameObject::Create("extra");
  extra->AddComponent<SDKManager>();
  // The reference tests false once its object is destroyed, which a raw pointer could not show.
  // One frame is run so that the duplicate's removal can take effect.
  engine::Ref<engine::GameObject> extraRef(extra);
  RunFrames(1);
  EXPECT_FALSE(extraRef);
  EXPECT_EQ(SDKManager::Instance(), mgr);

  // Destroyed at once, not at the end of the frame, so the next Instance() has to make a new
  // manager. From here mgr dangles; the new object might even get the same address, so the test
  // checks its name and does not compare pointers.
  engine::DestroyImmediate(mgr->gameObject());
  SDKManager* again = SDKManager::Instance();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->gameObject()->name, "SDKManager");
}

// Two delays follow each other: the client starts 1 s after Init and its fetch about half a second
// later. The samples at 0.98, 1.03, 1.48 and 1.53 s lie just before and just after each of them.
TEST_F(SDKManagerTest, InitMakesTheDirectoriesAndStartsRemoteConfigurationOnSchedule) {
  Device(RuntimePlatform::Android, false);
  SDKManager* mgr = SDKManager::Instance();
  mgr->Init();
  EXPECT_TRUE(mgr->isInit);
  for (const char* d : {"sdk", "sdk/moregame", "sdk/vitial"})
    EXPECT_TRUE(std::filesystem::is_directory(dataDir / d)) << d;
  EXPECT_EQ(mgr->srcFilePath, (dataDir / "sdk").string() + "/com.sprout.kids.1.3.0.json");
  EXPECT_EQ(mgr->desFilePath, (dataDir / "sdk").string() + "/sdkconfig.json");

  RunFor(0.98);
  EXPECT_FALSE(HasLog("RemoteConfigManager Init..."));
  RunFor(0.05);
  EXPECT_LOGGED("RemoteConfigManager Init...");
  EXPECT_FALSE(HasLog("Fetching data..."));
  RunFor(0.45);
  EXPECT_FALSE(mgr->remoteInit);
  RunFor(0.05);
  EXPECT_LOGGED("Fetching data...");
  EXPECT_TRUE(mgr->remoteInit);  // the fetch is under way, not finished

  // Runs 2 s more, longer than the whole start-up takes, so a second start would show up in the
  // counts.
  mgr->Init();  // a second Init does nothing
  RunFor(2);
  EXPECT_EQ(CountLog("RemoteConfigManager Init..."), 1);
  EXPECT_EQ(CountLog("Fetching data..."), 1);
}

// No Device() call here, so the fixture's own platform applies. remoteInit must still become true
// although the client never starts, since code that waits for it would otherwise wait for ever.
TEST_F(SDKManagerTest, DevelopmentEnvironmentStillMarksRemoteConfigurationStarted) {
  SDKManager* mgr = SDKManager::Instance();
  mgr->Init();
  RunFor(1.6);
  EXPECT_TRUE(mgr->remoteInit);
  EXPECT_FALSE(HasLog("RemoteConfigManager Init..."));
}

TEST_F(SDKManagerTest, PreorderStopsInit) {
  SDKManager* mgr = SDKManager::Instance();
  // Set between creation and Init, which is when the flag is looked at. The missing "sdk" folder
  // also shows that creation alone makes no directories.
  mgr->preorder = true;
  mgr->Init();
  EXPECT_FALSE(mgr->isInit);
  EXPECT_FALSE(std::filesystem::exists(dataDir / "sdk"));
  RunFor(2);
  EXPECT_FALSE(mgr->remoteInit);
}

TEST_F(SDKManagerTest, AnUncreatableDirectoryIsLoggedNotFatal) {
  // A plain file with the folder's name makes the directory creation fail. Init must log an error
  // and carry on, which the later remoteInit check confirms.
  WriteFile(dataDir, "sdk", "a file where the directory belongs");
  SDKManager* mgr = SDKManager::Instance();
  mgr->Init();
  bool error = false;
  for (auto& l : logs()) error |= l.type == engine::LogType::Error;
  EXPECT_TRUE(error);
  RunFor(1.6);
  EXPECT_TRUE(mgr->remoteInit);
}

// The configuration download, its cache and the promotions it sets up, on an Android phone.
class SDKConfigTest : public SDKManagerTest {
 protected:
  // Also called in the middle of tests, so what must hold for each case belongs here and not in
  // the test body.
  void SetUp() override {
    SDKManagerTest::SetUp();
    ClearLogs();  // a table of cases starts over within one test
    Device(RuntimePlatform::Android, false);
    // The clock wants milliseconds. It reads the member on each call and stands still while RunFor
    // moves the game clock, so a refresh is stored as kNow however long the test has run.
    engine::Clock::SetForTest([this] { return now * 1000; });
    // Promotion media are not under test here: every media request fails at once.
    FakeWeb::RespondPrefix("https://media.test/", FakeResponse::Status(404));
  }

  // The interstitial identifier is the parameter because it tells which document was applied: the
  // cached one, the downloaded one or the built-in defaults. The second promotion entry has no
  // media URLs, so only the first can queue promotion media.
  static json Doc(const std::string& interstitials = "ADMOB-doc/i1") {
    return json{
        {"remote_config", {{"PHONE_INTERSTITIAL_CROSS_IDS", interstitials}}},
        {"more_games",
         {{"apps", json::array({{{"store_id", "com.a"},
                                 {"icon_name", "a.png"},
                                 {"icon", "https://media.test/a.png"}}})}}},
        {"vitial_phone",
         {{"apps", json::array({{{"store_id", "com.v"},
                                 {"rank", 1},
                                 {"frequency", 3},
                                 {"video_download_url", "https://media.test/v.mp4"},
                                 {"image_download_url", "https://media.test/v.png"}},
                                {{"store_id", "com.w"}, {"rank", 2}, {"frequency", 9999}}})}}},
        {"newest_version", {{"newest_version", false}}}};
  }
  std::string CachePath() const { return (dataDir / "sdk/sdkconfig.json").string(); }
  std::string FreshPath() const { return (dataDir / "sdk/com.sprout.kids.1.3.0.json").string(); }

  // Counts from the analytics event list, which keeps growing during a case; expected numbers are
  // therefore totals since the start, not since the last check.
  int Sent(const std::string& name) const {
    int n = 0;
    for (const auto& e : AnalyticsManager::eventList()) n += e.eventName == name;
    return n;
  }
  // Runs until the download task has applied a document or given up on its attempts.
  bool RunUntilApplied(SDKManager* m) {
    // The built-in defaults leave vitialList unset, so this becomes true only for a downloaded or
    // cached document. A test that ends with neither has to wait for something else.
    return RunUntil([m] { return m->vitialList.has_value(); });
  }

  std::int64_t now = kNow;
};

TEST_F(SDKConfigTest, FirstLaunchWithoutNetworkRetriesEveryTenSecondsUntilADocumentArrives) {
  FakeWeb::Respond(kDocUrl, FakeResponse::ConnectionFailure());
  SDKManager* m = SDKManager::Instance();
  m->Init();
  EXPECT_EQ(FakeWeb::CountRequests(kDocUrl), 1);  // the first request is sent at once
  // A refused connection fails quickly, so ten frames are enough for all three attempts without
  // getting near the ten-second retry.
  RunFrames(10);
  // Three attempts back to back, one report each, then the built-in identifiers.
  EXPECT_EQ(FakeWeb::CountRequests(kDocUrl), 3);
  EXPECT_EQ(Sent("rc_timeout"), 3);
  EXPECT_EQ(CountLog("SDKManage Download Config fail:" + kDocUrl), 3);
  ASSERT_TRUE(m->remoteAds);
  EXPECT_EQ(m->remoteAds->interstitialId,
            (std::vector<std::string>{"ADMOB-ca-app-pub-4172093856203114/8172635490",
                                      "ADMOB-ca-app-pub-4172093856203114/3748291056"}));
  EXPECT_FALSE(m->moregameList);
  EXPECT_FALSE(m->vitialList);

  // The retries fall at about 10, 20 and 30 s. The samples at 9.8 and 10.1 s enclose the first,
  // and each further 10 s takes in exactly one more.
  RunFor(9.8);
  EXPECT_EQ(FakeWeb::CountRequests(kDocUrl), 3);
  RunFor(0.3);
  EXPECT_EQ(FakeWeb::CountRequests(kDocUrl), 4);  // one attempt, ten seconds later
  RunFor(10);
  EXPECT_EQ(FakeWeb::CountRequests(kDocUrl), 5);
  EXPECT_EQ(Sent("rc_timeout"), 5);

  // Written with indentation, so a cache made by parsing and writing the document again would
  // differ from the body and fail the byte comparison.
  const std::string body = Doc().dump(2);
  FakeWeb::Respond(kDocUrl, FakeResponse::Ok(body));
  RunFor(10);
  ASSERT_TRUE(RunUntilApplied(m));
  EXPECT_EQ(Sent("rc_complete"), 1);
  EXPECT_EQ(ReadFile(CachePath()), body);  // cached byte for byte
  EXPECT_FALSE(std::filesystem::exists(FreshPath()));
  EXPECT_EQ(m->moregameList->size(), 1u);
  EXPECT_EQ(m->vitialList->size(), 2u);
  // The identifiers applied first stay for the whole run.
  EXPECT_EQ(m->remoteAds->interstitialId.front(), "ADMOB-ca-app-pub-4172093856203114/8172635490");
  // Three retry periods with no seventh request show that the loop ends once a document has been
  // applied.
  RunFor(30);
  EXPECT_EQ(FakeWeb::CountRequests(kDocUrl), 6);
}

TEST_F(SDKConfigTest, WithoutNetworkTheCachedDocumentIsAppliedWithTheStoredAllowances) {
  const std::string cached = Doc("ADMOB-cached/i").dump();
  WriteFile(dataDir, "sdk/sdkconfig.json", cached);
  // An hour old, so no refresh is due and the stored allowance 2 must win over the document's
  // frequency 3. The second entry has no stored value and gets 0, not its 9999.
  engine::PlayerPrefs::SetFloat("ConfigTime", float(kNow - 3600));
  engine::PlayerPrefs::SetInt("vitialLeftFrequency0", 2);
  FakeWeb::Respond(kDocUrl, FakeResponse::Status(500));
  SDKManager* m = SDKManager::Instance();
  m->Init();
  RunFrames(10);
  EXPECT_EQ(Sent("rc_timeout"), 3);
  ASSERT_TRUE(m->vitialList);
  EXPECT_EQ(m->remoteAds->interstitialId, (std::vector<std::string>{"ADMOB-cached/i"}));
  EXPECT_EQ((*m->vitialList)[0].leftFrequency, 2);
  EXPECT_EQ((*m->vitialList)[1].leftFrequency, 0);  // absent: 0
  EXPECT_FALSE(HasLog("SDKManage Config refresh"));
  EXPECT_EQ(ReadFile(CachePath()), cached);
  RunFor(30);
  EXPECT_EQ(FakeWeb::CountRequests(kDocUrl), 3);  // no retries once a document is in force
}

TEST_F(SDKConfigTest, AFreshDocumentIsCachedAndRefreshesTheAllowances) {
  const std::string body = Doc().dump();
  FakeWeb::Respond(kDocUrl, FakeResponse::Ok(body));
  SDKManager* m = SDKManager::Instance();
  // Moves the game clock to a value with a fraction before the request goes out; "rc_complete" has
  // to report 3.25 s as "3".
  RunFor(3.25);
  m->Init();
  ASSERT_TRUE(RunUntilApplied(m));
  EXPECT_LOGGED("SDKManage Download Config success:" + FreshPath());
  EXPECT_EQ(Sent("rc_complete"), 1);
  EXPECT_EQ(Sent("rc_timeout"), 0);
  EXPECT_EQ(ReadFile(CachePath()), body);
  EXPECT_FALSE(m->isConfigChange);  // nothing cached to differ from
  EXPECT_LOGGED("SDKManage time:" + std::to_string(kNow) + ":0");
  EXPECT_LOGGED("SDKManage Config Change False");
  EXPECT_LOGGED("SDKManage Config refresh");
  // The fallback values -7 here and 5 below differ from the expected ones, so a preference that
  // was never written fails the test.
  EXPECT_EQ(engine::PlayerPrefs::GetInt("vitialLeftFrequency0", -7), 3);
  EXPECT_EQ(engine::PlayerPrefs::GetInt("vitialLeftFrequency1", -7), 9999);
  EXPECT_EQ(engine::PlayerPrefs::GetInt("moregameicon", 5), -1);
  // Floats near 1.76e9 are 128 s apart, so the stored time may lie a little below the real one,
  // hence the margin of 300. It must not lie above, because a stored time in the future counts as
  // a reason to refresh.
  const float stored = engine::PlayerPrefs::GetFloat("ConfigTime");
  EXPECT_LE(double(stored), double(kNow));  // never after the moment it was taken
  EXPECT_GT(double(stored), double(kNow - 300));
  EXPECT_EQ((*m->vitialList)[0].leftFrequency, 3);
  EXPECT_EQ(m->remoteAds->interstitialId, (std::vector<std::string>{"ADMOB-doc/i1"}));
  // The document's defaults reach the remote-configuration records.
  ASSERT_TRUE(m->remoteConfig->defaultNewestversion);
  EXPECT_FALSE(m->remoteConfig->defaultNewestversion->newest_version);
  // "rc_complete" reports when the request went out.
  for (const auto& e : AnalyticsManager::eventList()) {
    // The loop alone would pass with no such event; the count of 1 checked above makes sure that
    // it compares something.
    if (e.eventName == "rc_complete") {
      EXPECT_EQ(*e.param.Find("start_time"), "3");
    }
  }
}

TEST_F(SDKConfigTest, AllowancesRefreshOnAChangeAFirstRunADayOrAClockSetBack) {
  struct Case {
    std::string title;
    // Positive values lie in the past, negative ones in the future.
    std::optional<std::int64_t> storedAgo;  // seconds before now; nullopt: never stored
    bool changed;
    bool refresh;
  };
  // The margins around a day are wider than the float rounding. 86,600 s ago is stored as 86,656 s
  // ago, still more than 86,400; 85,800 s ago becomes 85,760, still less.
  const std::vector<Case> cases = {
      {"same document, an hour ago", 3600, false, false},
      {"same document, never refreshed", std::nullopt, false, true},
      {"same document, a day ago", 86400 + 200, false, true},
      {"same document, just under a day", 86400 - 600, false, false},
      {"changed document, an hour ago", 3600, true, true},
      // A stored time in the future (the clock was set back) must not hold the allowances.
      {"same document, stored two days ahead", -2 * 86400, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    SetUp();
    const std::string cached = Doc().dump();
    WriteFile(dataDir, "sdk/sdkconfig.json", cached);
    // Left out for the case that was never stored, which then reads as a first run.
    if (c.storedAgo) engine::PlayerPrefs::SetFloat("ConfigTime", float(kNow - *c.storedAgo));
    engine::PlayerPrefs::SetInt("vitialLeftFrequency0", 1);
    engine::PlayerPrefs::SetInt("moregameicon", 2);
    json fresh = Doc();
    // One changed number is enough to make the two documents differ, and 5 shows that the new
    // allowance comes from the download.
    if (c.changed) fresh["vitial_phone"]["apps"][0]["frequency"] = 5;
    FakeWeb::Respond(kDocUrl, FakeResponse::Ok(fresh.dump()));
    SDKManager* m = SDKManager::Instance();
    m->Init();
    ASSERT_TRUE(RunUntilApplied(m));
    EXPECT_EQ(m->isConfigChange, c.changed);
    EXPECT_EQ(HasLog("SDKManage Config refresh"), c.refresh);
    // A refresh takes the document's frequency, 5 when changed and 3 otherwise; without one the
    // stored 1 stays.
    EXPECT_EQ((*m->vitialList)[0].leftFrequency, c.refresh ? (c.changed ? 5 : 3) : 1);
    EXPECT_EQ(engine::PlayerPrefs::GetInt("moregameicon"), c.refresh ? -1 : 2);
    EXPECT_EQ(ReadFile(CachePath()), fresh.dump());
  }
}

// The attempts end at about 20, 40 and 60 s. At 19.5 s none has failed, at 20.5 s one has and the
// second request is already out, and at 60.5 s all three have.
TEST_F(SDKConfigTest, ASilentServerTimesOutAfterTwentySecondsPerAttempt) {
  FakeWeb::Respond(kDocUrl, FakeResponse::Hang());
  SDKManager* m = SDKManager::Instance();
  m->Init();
  RunFor(19.5);
  EXPECT_EQ(Sent("rc_timeout"), 0);
  RunFor(1);
  EXPECT_EQ(Sent("rc_timeout"), 1);
  EXPECT_EQ(FakeWeb::CountRequests(kDocUrl), 2);
  RunFor(40);
  EXPECT_EQ(Sent("rc_timeout"), 3);
  // Not left without advertising configuration: the built-in one is in force.
  EXPECT_TRUE(m->remoteAds);
}

TEST_F(SDKConfigTest, ABodyThatIsNotAJsonObjectNeverReplacesTheCachedDocument) {
  // The last one is a whole JSON object, but over the size limit.
  const std::string oversized =
      "{\"pad\": \"" + std::string(SDKManager::kMaxConfigBytes, 'x') + "\"}";
  // Each body arrives as a successful answer, so only the check of its content can refuse it. The
  // text around the padding puts the last one 11 bytes over the limit.
  for (const std::string& body :
       {std::string("<html><body>Sign in to the hotel Wi-Fi</body></html>"),
        std::string("[1, 2, 3]"), std::string("{\"cut\": "), oversized}) {
    // Cut to 40 characters, since a failure would otherwise print the whole 4 MB body.
    SCOPED_TRACE(body.substr(0, 40));
    SetUp();
    const std::string cached = Doc("ADMOB-cached/i").dump();
    WriteFile(dataDir, "sdk/sdkconfig.json", cached);
    FakeWeb::Respond(kDocUrl, FakeResponse::Ok(body));
    SDKManager* m = SDKManager::Instance();
    m->Init();
    RunFrames(10);
    // A refused body counts as a failed attempt: three "rc_timeout" events, no "rc_complete", and
    // then the cached document is applied.
    EXPECT_EQ(Sent("rc_timeout"), 3);
    EXPECT_EQ(Sent("rc_complete"), 0);
    EXPECT_EQ(ReadFile(CachePath()), cached);
    EXPECT_FALSE(std::filesystem::exists(FreshPath()));
    ASSERT_TRUE(m->remoteAds);
    EXPECT_EQ(m->remoteAds->interstitialId, (std::vector<std::string>{"ADMOB-cached/i"}));
  }
}

// The cached document is asked for only if changed; a 304 applies it as an unchanged download
// would. Validators whose copy or record was damaged are not sent: the document comes whole.
TEST_F(SDKConfigTest, TheCachedDocumentIsAskedForOnlyIfChanged) {
  const std::string body = Doc("ADMOB-cached/i").dump();
  FakeResponse doc = FakeResponse::Ok(body);
  doc.headers = {{"ETag", "\"d1\""}};
  auto sidecar = [this] { return dataDir / "sdk/sdkconfig.validators.json"; };
  // The latest request for the document, or an empty one when none was sent, so that the header
  // checks fail cleanly instead of reading past the end.
  auto docRequest = [] {
    auto sent = FakeWeb::RequestsWithPrefix(kDocUrl);
    return sent.empty() ? engine::testing::FakeRequest{} : sent.back();
  };
  FakeWeb::Respond(kDocUrl, doc);
  SDKManager* m = SDKManager::Instance();
  m->Init();
  ASSERT_TRUE(RunUntilApplied(m));
  // Nothing was cached before the first run, so there is nothing to ask about conditionally.
  EXPECT_FALSE(docRequest().header("If-None-Match"));
  // The record is tied to the address and to the MD5 of the cached bytes. If either differs it is
  // not used, which keeps an ETag from vouching for a copy it does not describe.
  auto stored = engine::ReadValidators(sidecar(), kDocUrl, engine::Md5::OfBytes(body));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->etag, "\"d1\"");

  // The damaged copy gains just one space and is still valid JSON, so only its checksum gives it
  // away.
  const struct {
    const char* name;
    std::function<void()> damage;
    bool conditional;
  } cases[] = {
      {"intact", [] {}, true},
      {"cached copy damaged", [&] { WriteFile(dataDir, "sdk/sdkconfig.json", body + " "); }, false},
      {"cached copy missing", [&] { std::filesystem::remove(CachePath()); }, false},
      {"record damaged", [&] { WriteFile(dataDir, "sdk/sdkconfig.validators.json", "{\"url\""); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    WriteFile(dataDir, "sdk/sdkconfig.json", body);
    // Written before damage() runs, so each case starts with a matching pair and spoils one half
    // of it.
    ASSERT_TRUE(
        engine::WriteValidators(sidecar(), kDocUrl, engine::Md5::OfBytes(body), {"\"d1\"", ""}));
    c.damage();
    FakeWeb::Respond(kDocUrl, doc);
    m = SDKManager::Instance();
    m->Init();
    ASSERT_TRUE(RunUntilApplied(m));
    EXPECT_EQ(docRequest().header("If-None-Match").has_value(), c.conditional);
    EXPECT_EQ(Sent("rc_complete"), 1);
    EXPECT_EQ(Sent("rc_timeout"), 0);
    EXPECT_LOGGED("SDKManage Download Config success:" + FreshPath());
    EXPECT_EQ(ReadFile(CachePath()), body);
    EXPECT_FALSE(std::filesystem::exists(FreshPath()));
    EXPECT_EQ(m->remoteAds->interstitialId, (std::vector<std::string>{"ADMOB-cached/i"}));
    // Whatever was damaged, the run ends with a record that fits the cached copy again, so the
    // next run can ask conditionally.
    EXPECT_TRUE(engine::ReadValidators(sidecar(), kDocUrl, engine::Md5::OfBytes(body)));
    // Checked only for the intact pair: a damaged or missing copy is a different starting point
    // for the comparison with the download.
    if (c.conditional) {
      EXPECT_FALSE(m->isConfigChange);
      EXPECT_LOGGED("SDKManage Config Change False");
    }
  }
}

TEST_F(SDKConfigTest, AFailedWriteOrRenameFallsBackAsAFailedDownload) {
  const std::string cached = Doc("ADMOB-cached/i").dump();
  WriteFile(dataDir, "sdk/sdkconfig.json", cached);
  FakeWeb::Respond(kDocUrl, FakeResponse::Ok(Doc().dump()));
  const std::string fresh = FreshPath();
  // The fault hits only the fresh file's path. Each attempt then fails while saving, before
  // "rc_complete", and the cache stays as it was.
  engine::SetWriteFaultForTest([fresh](const std::filesystem::path& p) { return p == fresh; });
  SDKManager* m = SDKManager::Instance();
  m->Init();
  ASSERT_TRUE(RunUntilApplied(m));
  EXPECT_EQ(Sent("rc_timeout"), 3);
  EXPECT_EQ(Sent("rc_complete"), 0);
  EXPECT_EQ(ReadFile(CachePath()), cached);
  EXPECT_EQ(m->remoteAds->interstitialId, (std::vector<std::string>{"ADMOB-cached/i"}));

  // The cached path taken by a folder: the rename fails and nothing is applied from the download.
  SetUp();
  // A file inside "sdkconfig.json" makes that name a folder that is not empty, which a file cannot
  // be renamed over.
  WriteFile(dataDir, "sdk/sdkconfig.json/keep", "x");
  FakeWeb::Respond(kDocUrl, FakeResponse::Ok(Doc().dump()));
  m = SDKManager::Instance();
  m->Init();
  // Waits for the third failure, because no document is applied here and vitialList stays unset.
  ASSERT_TRUE(RunUntil([this] { return Sent("rc_timeout") == 3; }));
  // The body was saved each time and only the rename failed, so every attempt reports both
  // "rc_complete" and "rc_timeout", unlike the failed write above.
  EXPECT_EQ(Sent("rc_complete"), 3);
  EXPECT_EQ(CountLog("SDKManage Download Config fail:" + kDocUrl), 3);
  EXPECT_EQ(ReadFile(dataDir / "sdk/sdkconfig.json/keep"), "x");
}

TEST_F(SDKConfigTest, TheFirstAdvertisingConfigurationOfARunStaysInForce) {
  struct Case {
    bool tablet;
    json remote;
    std::vector<std::string> interstitials, rewarded;
  };
  // Each device class reads only its own keys. Splitting at commas keeps empty parts: "T-1,,T-2"
  // gives three identifiers and "" gives one empty one. A key that is absent, like the tablet's
  // rewarded list, falls back to the built-in pair.
  const std::vector<Case> cases = {
      {false,
       {{"PHONE_INTERSTITIAL_CROSS_IDS", "A-1,B-2"},
        {"PHONE_REWARDED_IDS", ""},
        {"PAD_REWARDED_IDS", "P-r"}},
       {"A-1", "B-2"},
       {""}},
      {true,
       {{"PHONE_INTERSTITIAL_CROSS_IDS", "A-1"}, {"PAD_INTERSTITIAL_CROSS_IDS", "T-1,,T-2"}},
       {"T-1", "", "T-2"},
       {"ADMOB-ca-app-pub-4172093856203114/1928374650",
        "ADMOB-ca-app-pub-4172093856203114/5647382910"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tablet ? "tablet" : "phone");
    SetUp();
    Device(RuntimePlatform::Android, c.tablet);
    // Installed before Instance(), since the manager asks the factory for its network at creation.
    auto net = testing::FakeAdNetwork::Install();
    SDKManager* m = SDKManager::Instance();
    m->InitRemote(json{{"remote_config", c.remote}}.dump());
    EXPECT_EQ(m->remoteAds->interstitialId, c.interstitials);
    EXPECT_EQ(m->remoteAds->rewardId, c.rewarded);
    EXPECT_EQ(net->interstitialPasses, 1);
    // Neither the defaults nor another document may replace the identifiers, and no second load
    // pass may start.
    m->InitRemote(std::nullopt);
    m->InitRemote(json{{"remote_config", {{"PHONE_INTERSTITIAL_CROSS_IDS", "Z-9"}}}}.dump());
    EXPECT_EQ(m->remoteAds->interstitialId, c.interstitials);
    EXPECT_EQ(net->interstitialPasses, 1);
  }
  // With network ads switched off no load pass starts.
  SetUp();
  auto net = testing::FakeAdNetwork::Install();
  SDKManager* m = SDKManager::Instance();
  // Must be off before InitRemote, which would otherwise start the interstitial pass. The
  // identifiers are still set; only the loading is held back.
  m->thirdAdsOpen = false;
  m->InitRemote(std::nullopt);
  m->LoadRewardAds();
  EXPECT_TRUE(m->remoteAds);
  EXPECT_EQ(net->interstitialPasses, 0);
  EXPECT_EQ(net->rewardedPasses, 0);
}

TEST_F(SDKConfigTest, InitStartsTheAdNetworkAndReadsTheInstalledApps) {
  host::DesktopActivity::Settings s;
  s.installedPackages = {"com.a", "com.b"};
  host::AndroidActivity::SetCurrent(std::make_shared<host::DesktopActivity>(s));
  auto net = testing::FakeAdNetwork::Install();
  SDKManager* m = SDKManager::Instance();
  m->Init();
  m->Init();
  EXPECT_EQ(net->init, 1);
  EXPECT_EQ(m->appInstallList, (std::vector<std::string>{"com.a", "com.b"}));
  EXPECT_TRUE(m->IsAppInstall("com.b"));
  // The lookup compares whole names and respects case.
  EXPECT_FALSE(m->IsAppInstall("com.B"));
  // Unlike Init, this does not run only once: each call starts a pass of its own.
  m->LoadRewardAds();
  m->LoadRewardAds();
  EXPECT_EQ(net->rewardedPasses, 2);

  SetUp();
  net = testing::FakeAdNetwork::Install();
  m = SDKManager::Instance();
  m->thirdAdsOpen = false;
  m->Init();
  EXPECT_EQ(net->init, 0);
}

TEST_F(SDKConfigTest, ShowRequestsGoToTheAdNetworkOnADevice) {
  auto net = testing::FakeAdNetwork::Install();
  SDKManager* m = SDKManager::Instance();
  std::vector<bool> answers;
  // The request is passed on at once and its type and reason are recorded, but the callback waits
  // until the network answers.
  m->ShowAds(AdsType::REWARDED, "unlock_subapp", [&](bool ok) { answers.push_back(ok); });
  EXPECT_EQ(m->adsType, AdsType::REWARDED);
  EXPECT_EQ(m->showReason, "unlock_subapp");
  ASSERT_EQ(net->shows, (std::vector<AdsType>{AdsType::REWARDED}));
  EXPECT_TRUE(answers.empty());  // the network answers later
  net->lastCallback(true);
  EXPECT_EQ(answers, (std::vector<bool>{true}));

  // Without an ad network nothing can be shown.
  SetUp();
  SDKManager::adNetworkFactory() = nullptr;
  m = SDKManager::Instance();
  answers.clear();
  m->ShowAds(AdsType::INTERSTITIAL, "menu", [&](bool ok) { answers.push_back(ok); });
  // A null callback must be accepted on this path too; the single answer below comes from the
  // request before it.
  m->ShowAds(AdsType::INTERSTITIAL, "menu", nullptr);
  EXPECT_EQ(answers, (std::vector<bool>{false}));

  // The development environment always says shown, and records nothing.
  SetUp();
  // Changed before Instance(), so that the manager is created for the development environment.
  engine::Application::settings().platform = RuntimePlatform::LinuxPlayer;
  net = testing::FakeAdNetwork::Install();
  m = SDKManager::Instance();
  answers.clear();
  m->ShowAds(AdsType::REWARDED, "shop", [&](bool ok) { answers.push_back(ok); });
  EXPECT_EQ(answers, (std::vector<bool>{true}));
  EXPECT_TRUE(net->shows.empty());
  EXPECT_EQ(m->showReason, "");
}

TEST_F(SDKConfigTest, TheHostsUpgradeAnswerReachesTheCallerOfCheckVersion) {
  SDKManager* m = SDKManager::Instance();
  // No CheckVersion yet: the answer goes nowhere.
  m->gameObject()->SendMessage("OnNeedUpgradeVersion", "true");

  struct Case {
    std::string message;
    bool result;
  };
  std::vector<bool> answers;
  // This also asks the host, whose own answer arrives only after some time. No frame runs before
  // the count below, so just the five messages sent by hand are counted.
  m->CheckVersion([&](bool b) { answers.push_back(b); });
  // Only the exact lower-case text "true" means that an upgrade is needed; other spellings and the
  // empty text mean no.
  const std::vector<Case> cases = {
      {"true", true}, {"True", false}, {"", false}, {"false", false}, {"1", false}};
  for (const Case& c : cases) m->gameObject()->SendMessage("OnNeedUpgradeVersion", c.message);
  ASSERT_EQ(answers.size(), cases.size());  // the callback stays set
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(answers[i], cases[i].result) << cases[i].message;

  // The desktop host answers a real check later, through the scene object "SDKManager".
  RunFor(0.6);  // the first check's answer ("false") arrives first
  host::DesktopActivity::Settings s;
  s.updateNeeded = true;
  host::AndroidActivity::SetCurrent(std::make_shared<host::DesktopActivity>(s));
  // Cleared after the first check's late answer has come in; otherwise that false would be taken
  // for the answer to the second check.
  answers.clear();
  m->CheckVersion([&](bool b) { answers.push_back(b); });
  EXPECT_TRUE(answers.empty());
  RunFor(0.6);
  EXPECT_EQ(answers, (std::vector<bool>{true}));
}

}  // namespace
}  // namespace sprout
