#include "sprout/update/hot_update_and_download.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>

#include "sprout/engine/core/clock.h"
#include "sprout/engine/io/player_prefs.h"
#include "sprout/engine/io/web_request.h"
#include "sprout/host/remote_config_client.h"
#include "sprout/platform/remote_config_state.h"
#include "sprout/update/update_test_fixture.h"

namespace sprout::testing {
namespace {

namespace fs = std::filesystem;

class HotUpdateAndDownloadTest : public UpdateTest {};

TEST_F(HotUpdateAndDownloadTest, ResourceRootFollowsPlatformBranchAndVersion) {
  struct Case {
    engine::RuntimePlatform platform;
    bool debug;
    int version;
    const char* expected;
  } cases[] = {
      {engine::RuntimePlatform::Android, true, 7, "android/test/7/"},
      {engine::RuntimePlatform::LinuxPlayer, false, 7, "ios/production/7/"},
      {engine::RuntimePlatform::Android, false, 12, "android/production/12/"},
      {engine::RuntimePlatform::IPhonePlayer, true, 0, "ios/test/0/"},
  };
  for (const Case& c : cases) {
    engine::Application::settings().platform = c.platform;
    Config(c.debug ? R"({"DebugMode":true})" : "{}");
    EXPECT_EQ(Service()->GetResRootPath(c.version), c.expected);
    EXPECT_EQ(Service()->WebURL, c.expected);
  }
}

TEST_F(HotUpdateAndDownloadTest, EncodeUrlCollapsesSlashesAndAppliesTheEntrySlash) {
  struct Case {
    const char* slash;
    const char* in;
    const char* out;
  } cases[] = {
      {"/", "a/b//c.txt", "a/b/c.txt"},
      {"%2F", "a/b//c.txt", "a%2Fb%2Fc.txt"},
      {"", "a/b//c.txt", "a/b/c.txt"},  // no slash named: the slashes stay, as in the probe
      {"/", "a///b", "a/b"},
  };
  auto* s = Service();
  for (const Case& c : cases) {
    s->_currUrls = ConfigUrls("https://b.example/x/", c.slash, "");
    EXPECT_EQ(s->EncodeURL(c.in), c.out) << c.slash;
  }
  // The base is prepended after encoding and keeps its own slashes.
  s->_currUrls = ConfigUrls("https://b.example/x/", "%2F", "k=v");
  EXPECT_EQ(s->FileListURL("android/production/3/", "a").rfind("https://b.example/x/android%2F", 0),
            0u);
}

TEST_F(HotUpdateAndDownloadTest, ProbeUrlUsesEntrySlashAndSuffix) {
  const std::string R = "android/production/3/";
  EXPECT_EQ(HotUpdateAndDownload::ProbeURL({"http://a/", "/", ""}, R, "mainapp"),
            "http://a/android/production/3/mainapp.txt");
  EXPECT_EQ(HotUpdateAndDownload::ProbeURL({"http://a/", "%2F", "sig=1"}, R, "mainapp"),
            "http://a/android%2Fproduction%2F3%2Fmainapp.txt?sig=1");
  // An empty slash keeps the slashes, exactly as EncodeURL does.
  EXPECT_EQ(HotUpdateAndDownload::ProbeURL({"http://a/", "", ""}, "a//b/", "x"),
            "http://a/a/b/x.txt");
}

TEST_F(HotUpdateAndDownloadTest, TimeStampIsYearMonthDayHour24MinuteSecond) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    std::int64_t ms;
    const char* stamp;
  } cases[] = {
      {1714745229000LL, "20240503140709"},  // 2024-05-03 14:07:09
      {1714702029000LL, "20240503020709"},  // twelve hours earlier: another stamp
      {1714694400000LL, "20240503000000"},  // midnight
      {1735689599000LL, "20241231235959"},  // the last second of the year
  };
  for (const Case& c : cases) EXPECT_EQ(HotUpdateAndDownload::TimeStamp(c.ms), c.stamp) << c.ms;
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();

  engine::Clock::SetForTest([] { return std::int64_t(1714745229000LL); });
  auto* s = Service();
  s->_currUrls = ConfigUrls(kCdn, "/", "sig=1");
  EXPECT_EQ(s->FileListURL("android/production/3/", "mainapp"),
            std::string(kCdn) + "android/production/3/mainapp.txt?sig=1&ran=" +
                HotUpdateAndDownload::TimeStamp(1714745229000LL));
}

TEST_F(HotUpdateAndDownloadTest, InstalledNeedsBothListAndDirectory) {
  auto* s = Service();
  WriteFile(dataDir, "onlylist.txt", "x");
  fs::create_directories(dataDir / "onlydir");
  WriteFile(dataDir, "both.txt", "x");
  fs::create_directories(dataDir / "both");
  EXPECT_FALSE(s->IsAppIsInstalled("onlylist"));
  EXPECT_FALSE(s->IsAppIsInstalled("onlydir"));
  EXPECT_TRUE(s->IsAppIsInstalled("both"));
  EXPECT_FALSE(s->IsAppIsInstalled("Both"));  // compared as given
}

TEST_F(HotUpdateAndDownloadTest, DeleteAppRemovesTheLowerCaseAppOnly) {
  for (const char* rel : {"game.txt", "game/a.assetpk", "gameraw/b.bin", "game.zip", "gameraw.zip",
                          "gamebytes.zip", "other/c.bin", "mainapp.txt"})
    WriteFile(dataDir, rel, "x");
  Service()->DeleteApp("GaMe");
  for (const char* gone : {"game.txt", "game", "gameraw", "game.zip", "gameraw.zip"})
    EXPECT_FALSE(Exists(gone)) << gone;
  for (const char* kept : {"gamebytes.zip", "other/c.bin", "mainapp.txt"})
    EXPECT_TRUE(Exists(kept)) << kept;
}

TEST_F(HotUpdateAndDownloadTest, DeleteAppRefusesNamesThatAreNotOneSegment) {
  WriteFile(dataDir, "mainapp.txt", "x");
  WriteFile(root, "outside/keep.txt", "x");
  for (const char* bad : {"", ".", "..", "../outside", "a/b"}) Service()->DeleteApp(bad);
  EXPECT_TRUE(Exists("mainapp.txt"));
  EXPECT_TRUE(fs::exists(root / "outside" / "keep.txt"));
  EXPECT_TRUE(fs::exists(dataDir));
}

// ---- CheckURL

TEST_F(HotUpdateAndDownloadTest, ProbeTriesEachEntryThreeTimesOneSecondApart) {
  HotUpdateAndDownload::SetBuiltInUrls({{"http://a.test/", "/", ""}, {"http://b.test/", "/", ""}},
                                       {});
  FakeWeb::Respond("http://b.test/android/production/3/mainapp.txt", FakeResponse::Ok("ok"));
  auto* s = Service();
  s->_currentSonApp = "mainapp";
  s->_currentVersion = 3;
  auto h = s->StartCoroutine(s->CheckURL("mainapp", -1));
  ASSERT_TRUE(RunUntil([&] { return h.IsDone(); }));

  auto a = FakeWeb::RequestsWithPrefix("http://a.test/");
  auto b = FakeWeb::RequestsWithPrefix("http://b.test/");
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_NEAR(a[1].time - a[0].time, 1.0, 0.05);
  EXPECT_NEAR(a[2].time - a[1].time, 1.0, 0.05);
  EXPECT_NEAR(b[0].time - a[2].time, 1.0, 0.05);  // a wait after the third failure too
  EXPECT_LT(a[0].time, 0.05);                     // testLocalUrl: no wait for remote values
  ASSERT_NE(h.Result<bool>(), nullptr);
  EXPECT_TRUE(*h.Result<bool>());
  EXPECT_EQ(s->_currUrls.url, "http://b.test/");
  EXPECT_EQ(CountLog("CheckURL:http://a.test/android/production/3/mainapp.txt"), 3);
  EXPECT_EQ(s->_request, nullptr);
}

// Only whether the list is served counts: the probe asks with the validators of the last full
// answer and takes a 304 as an answer; without them (none stored, or a damaged record) a 304
// is no answer, as before.
TEST_F(HotUpdateAndDownloadTest, TheProbeAsksWithTheLastAnswersValidatorsAndTakesA304) {
  const std::string url = "http://a.test/android/production/3/mainapp.txt";
  HotUpdateAndDownload::SetBuiltInUrls({{"http://a.test/", "/", ""}}, {});
  FakeResponse list = FakeResponse::Ok("a|0123\n");
  list.headers = {{"ETag", "\"p1\""}};
  FakeWeb::Respond(url, list);
  auto* s = Service();
  s->_currentSonApp = "mainapp";
  s->_currentVersion = 3;
  auto probe = [&] {
    auto h = s->StartCoroutine(s->CheckURL("mainapp", -1));
    EXPECT_TRUE(RunUntil([&] { return h.IsDone(); }));
    return h.Result<bool>() && *h.Result<bool>();
  };
  auto asked = [] { return FakeWeb::requests().back().header("If-None-Match"); };
  const struct {
    const char* name;
    std::function<void()> before;
    std::optional<std::string> ifNoneMatch;
  } cases[] = {
      {"first answer", [] {}, std::nullopt},
      {"unchanged", [] {}, "\"p1\""},
      {"record damaged",
       [&] {
         for (auto& e : fs::directory_iterator(dataDir / ".probe"))
           WriteFile(e.path().parent_path(), e.path().filename().string(), "{\"url\":");
       },
       std::nullopt},
      {"again unchanged", [] {}, "\"p1\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    EXPECT_TRUE(probe());
    EXPECT_EQ(asked(), c.ifNoneMatch);
    EXPECT_EQ(s->_currUrls.url, "http://a.test/");
  }
  EXPECT_EQ(FakeWeb::requests().size(), 4u);

  fs::remove_all(dataDir / ".probe");
  FakeWeb::Respond(url, FakeResponse::Status(304));
  EXPECT_FALSE(probe());
  EXPECT_EQ(FakeWeb::CountRequests(url), 4 + 3);
}

TEST_F(HotUpdateAndDownloadTest, ProbeWaitsFiftyTimesForRemoteConfigurationThatNeverStarts) {
  Config(R"({"UpdateMode":true,"wrapVersion":3})");
  ServeProbe("mainapp");
  RemoteConfigState::Shared().ScheduleStart();
  // Each wait resumes on the first frame at or after its end: fine frames keep the sum close.
  clock().SetStep(0.001);
  auto* s = Service();
  s->_currentSonApp = "mainapp";
  auto h = s->StartCoroutine(s->CheckURL("mainapp", -1));
  RunFor(4.99);
  EXPECT_EQ(FakeWeb::requests().size(), 0u);
  ASSERT_TRUE(RunUntil([&] { return h.IsDone(); }));
  ASSERT_EQ(FakeWeb::requests().size(), 1u);
  EXPECT_GE(FakeWeb::requests()[0].time, 5.0f);
  EXPECT_LT(FakeWeb::requests()[0].time, 5.0f + 50 * 0.002f);
}

// The probe waits only for a remote configuration that this run announced, and no longer than
// it takes to start (or until its announcer goes away).
TEST_F(HotUpdateAndDownloadTest, ProbeWaitsOnlyForAnAnnouncedRemoteConfigurationUntilItStarts) {
  enum class Then { Nothing, Starts, Cancelled };
  struct Case {
    const char* name;
    bool announce;
    Then then;
    double at;  // when `then` happens, in seconds
    double probeFrom, probeBefore;
  } cases[] = {
      {"nothing announced: no wait", false, Then::Nothing, 0, 0, 0.02},
      {"announced, starts at 1.5 s", true, Then::Starts, 1.5, 1.5, 1.62},
      {"announced, its announcer goes at 0.5 s", true, Then::Cancelled, 0.5, 0.5, 0.62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::World::Reset();
    FakeWeb::Install();
    HotUpdateAndDownload::SetBuiltInUrls(kCdn, kCdn);
    Config(R"({"UpdateMode":true,"wrapVersion":3})");
    ServeProbe("mainapp");
    const float t0 = engine::Time::time();
    if (c.announce) RemoteConfigState::Shared().ScheduleStart();
    auto* s = HotUpdateAndDownload::Instance();
    s->_currentSonApp = "mainapp";
    auto h = s->StartCoroutine(s->CheckURL("mainapp", -1));
    if (c.then != Then::Nothing) {
      RunFor(c.at);
      if (c.then == Then::Starts) RemoteConfigState::Shared().remoteInit = true;
      if (c.then == Then::Cancelled) RemoteConfigState::Shared().CancelStart();
    }
    ASSERT_TRUE(RunUntil([&] { return h.IsDone(); }));
    ASSERT_EQ(FakeWeb::requests().size(), 1u);
    EXPECT_GE(FakeWeb::requests()[0].time - t0, c.probeFrom);
    EXPECT_LT(FakeWeb::requests()[0].time - t0, c.probeBefore);
    ASSERT_NE(h.Result<bool>(), nullptr);
    EXPECT_TRUE(*h.Result<bool>());
  }
}

TEST_F(HotUpdateAndDownloadTest, RemoteAddressListReplacesTheBuiltInOne) {
  Config(R"({"UpdateMode":true,"wrapVersion":3})");
  host::RemoteConfigClient::DefaultInstance().SetDefaultsAsync(
      {{"main_app_urls",
        R"({"urls":[null,{"url":""},{"url":"http://r.test/","slash":"%2F","suffix":"s=1"}]})"}});
  RemoteConfigState::Shared().remoteInit = true;
  FakeWeb::Respond("http://r.test/android%2Fproduction%2F3%2Fmainapp.txt?s=1",
                   FakeResponse::Ok("ok"));
  auto* s = Service();
  s->_currentSonApp = "mainapp";
  auto h = s->StartCoroutine(s->CheckURL("mainapp", -1));
  ASSERT_TRUE(RunUntil([&] { return h.IsDone(); }));
  ASSERT_EQ(FakeWeb::requests().size(), 1u);
  EXPECT_NEAR(FakeWeb::requests()[0].time, 0.1, 0.03);
  EXPECT_EQ(s->_currUrls, ConfigUrls("http://r.test/", "%2F", "s=1"));
  EXPECT_EQ(s->_currRemote.urls.size(), 3u);
  EXPECT_TRUE(s->_currRemote.test_urls.empty());
}

TEST_F(HotUpdateAndDownloadTest, UnparsableRemoteListIsLoggedAndTheListsStay) {
  Config(R"({"UpdateMode":true,"wrapVersion":3})");
  host::RemoteConfigClient::DefaultInstance().SetDefaultsAsync({{"main_app_urls", "{not json"}});
  RemoteConfigState::Shared().remoteInit = true;
  ServeProbe("mainapp");
  auto* s = Service();
  const RemoteConfig before = s->_currRemote;
  s->_currentSonApp = "mainapp";
  auto h = s->StartCoroutine(s->CheckURL("mainapp", -1));
  ASSERT_TRUE(RunUntil([&] { return h.IsDone(); }));
  EXPECT_EQ(CountLog("============RemoteConfig Error=============="), 2);
  EXPECT_TRUE(HasLog("{not json"));
  EXPECT_EQ(s->_currRemote, before);
  ASSERT_NE(h.Result<bool>(), nullptr);
  EXPECT_TRUE(*h.Result<bool>());
}

TEST_F(HotUpdateAndDownloadTest, NoAnsweringEntryCancelsAndFailsTheForegroundOnce) {
  FakeWeb::SetDefault(FakeResponse::Status(404));
  auto* s = Service();
  s->UpdateGame("mainapp", -1);
  RunFor(7.0);
  EXPECT_EQ(calls, (std::vector<std::string>{"fail mainapp"}));
  EXPECT_EQ(FakeWeb::requests().size(), 3u);  // one built-in entry, three attempts, no list
  EXPECT_FALSE(engine::PlayerPrefs::HasKey("mainapptxt"));
}

TEST_F(HotUpdateAndDownloadTest, EmptyListInForceFailsAtOnce) {
  Config(R"({"UpdateMode":true,"DebugMode":true,"wrapVersion":3,"testLocalUrl":true})");
  HotUpdateAndDownload::SetBuiltInUrls({{kCdn, "/", ""}}, {});
  auto* s = Service();
  s->DownloadSonApp("game", 2);
  RunFrames(3);
  EXPECT_EQ(calls, (std::vector<std::string>{"fail game"}));
  EXPECT_TRUE(FakeWeb::requests().empty());
  EXPECT_TRUE(EventNames().empty());  // the download never started
}

TEST_F(HotUpdateAndDownloadTest, CancelDownloadStopsTheWorkAndItsRequest) {
  FakeWeb::Respond(Root() + "mainapp.txt", FakeResponse::Hang());
  auto* s = Service();
  s->UpdateGame("mainapp", -1);
  RunFrames(2);
  ASSERT_NE(s->_request, nullptr);
  auto req = s->_request;
  s->CancelDownload();
  EXPECT_EQ(s->_request, nullptr);
  EXPECT_EQ(req->error(), "Request aborted");
  RunFor(10);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(FakeWeb::requests().size(), 1u);
}

TEST_F(HotUpdateAndDownloadTest, DownloadAFileNeedsTwoPieces) {
  auto* s = Service();
  s->DownloadAFile("game", "single", "x.bin", nullptr, nullptr, nullptr, false);
  RunFrames(3);
  EXPECT_TRUE(FakeWeb::requests().empty());
  EXPECT_EQ(s->_currentSonApp, "game");
}

// The target is the game-logic module's to name, but only below the data directory: one that
// leaves it fails without a request, and a plain one is fetched.
TEST_F(HotUpdateAndDownloadTest, DownloadAFileRefusesATargetOutsideTheDataDirectory) {
  auto* s = Service();
  const fs::path outside = fs::path(D()).parent_path();
  const std::string cases[] = {"../escaped.bin", D() + "/../escaped.bin", D(),
                               D() + "/a/../../escaped.bin"};
  for (const std::string& target : cases) {
    FakeWeb::Clear();
    int fails = 0, completes = 0;
    s->DownloadAFile(
        "game", "a/b/c.bin", target, nullptr, [&] { ++completes; }, [&] { ++fails; }, false);
    EXPECT_EQ(fails, 0) << target << ": called back from inside the call";
    RunFrames(3);
    EXPECT_EQ(fails, 1) << target;
    EXPECT_EQ(completes, 0) << target;
    EXPECT_TRUE(FakeWeb::requests().empty()) << target;
    EXPECT_FALSE(fs::exists(outside / "escaped.bin")) << target;
  }
  FakeWeb::Clear();
  s->DownloadAFile("game", "a/b/c.bin", "sub/fine.bin", nullptr, nullptr, nullptr, false);
  RunFrames(3);
  EXPECT_FALSE(FakeWeb::requests().empty());
}

}  // namespace
}  // namespace sprout::testing
