#include "sprout/launch/launch_page_manager.h"

#include <gtest/gtest.h>

#include "sprout/authoring/zip_writer.h"
#include "sprout/common/app_const.h"
#include "sprout/engine/core/clock.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/io/player_prefs.h"
#include "sprout/engine/io/zip.h"
#include "sprout/engine/scene/screen.h"
#include "sprout/engine/testing/fake_web.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/platform/analytics_manager.h"
#include "sprout/update/hot_update_and_download.h"
#include "sprout/update/update_test_fixture.h"

namespace sprout {
namespace {

using sprout::engine::testing::FakeResponse;
using sprout::engine::testing::FakeWeb;
using Params = std::vector<std::pair<std::string, std::string>>;

const char* kCdn = "http://cdn.test/";
const char* kRoot = "http://cdn.test/android/production/2/";

class LaunchPageTest : public engine::testing::EngineTest {
 public:
  void SetUp() override {
    EngineTest::SetUp();
    engine::Application::settings().platform = engine::RuntimePlatform::Android;
    FakeWeb::Install();
    HotUpdateAndDownload::SetBuiltInUrls(kCdn, kCdn);
    engine::Clock::SetForTest([this] { return nowMs; });
    // The built-in package: one resource file, an empty raw package, no code bytes.
    files = {{"mainapp/a.txt", "old a"}, {"mainapp/b.txt", "b"}};
    std::string list;
    for (auto& [p, b] : files) list += p + "|" + engine::Md5::OfBytes(b) + "\n";
    WriteFile(packageDir, "mainapp.txt", list);
    ASSERT_TRUE(authoring::ZipWriter::Create(packageDir / "mainapp.zip", files));
    ASSERT_TRUE(authoring::ZipWriter::Create(packageDir / "mainappraw.zip", {}));
    ASSERT_TRUE(authoring::ZipWriter::Create(packageDir / "bytes.zip", {}));
  }
  void TearDown() override { EngineTest::TearDown(); }
  void Config(const std::string& json) { WriteFile(packageDir, "config.json", json); }
  // Publishes `files` with b.txt changed as the CDN's version 2 (a changed-file update).
  void CdnWithChange(FakeResponse fileAnswer) {
    std::string list = "mainapp/a.txt|" + engine::Md5::OfBytes("old a") + "\n" + "mainapp/b.txt|" +
                       engine::Md5::OfBytes("new b") + "\n";
    FakeWeb::RespondPrefix(std::string(kRoot) + "mainapp.txt", FakeResponse::Ok(list));
    FakeWeb::RespondPrefix(std::string(kRoot) + "mainapp/b.txt", fileAnswer);
  }
  void CdnUnchanged() {
    std::string list;
    for (auto& [p, b] : files) list += p + "|" + engine::Md5::OfBytes(b) + "\n";
    FakeWeb::RespondPrefix(std::string(kRoot) + "mainapp.txt", FakeResponse::Ok(list));
  }
  LaunchPageManager* Launch(std::function<void(const std::string&)> onStep = {}) {
    page = BuildLaunchScene();
    page->onStep = [this, onStep](const std::string& s) {
      steps.push_back(s);
      if (onStep) onStep(s);
    };
    return page;
  }
  bool RunToHandOver(double limit = 20) {
    return RunUntil(
        [this] { return page->handedOver() && !steps.empty() && steps.back() == "done"; }, limit);
  }

  engine::Zip::Entries files;
  std::int64_t nowMs = 1'700'000'000'000;
  LaunchPageManager* page = nullptr;
  std::vector<std::string> steps;
};

TEST_F(LaunchPageTest, WithoutConfigHandsOverRightAfterExtraction) {
  Launch();
  ASSERT_TRUE(RunToHandOver());
  EXPECT_LOGGED("config.json error");
  EXPECT_EQ(page->finishParams(), (Params{{"unzip", "success"},
                                          {"time_spent", "0"},
                                          {"api_network_status", "available"},
                                          {"mainapptxt", "failed"}}));
  EXPECT_EQ(page->timerIntervalMs(), -1);
  EXPECT_TRUE(FakeWeb::RequestsWithPrefix(kCdn).empty());  // no network request for the main app
  EXPECT_EQ(ReadFile(dataDir / "mainapp/a.txt"), "old a");
  EXPECT_TRUE(page->loadDll->activeSelf());
  EXPECT_EQ(page->progress->fillAmount(), 0.4f);  // the direct hand-over does not fill the bar
}

TEST_F(LaunchPageTest, AFailedFirstUnpackStopsWithoutAHandOverAndReportsTheUnzipAsFailed) {
  WriteFile(packageDir, "mainapp.zip", "not a zip");
  Launch();
  ASSERT_TRUE(RunUntil([this] { return page->stopped(); }));
  RunFrames(30);
  EXPECT_FALSE(page->handedOver());
  EXPECT_FALSE(page->loadDll->activeSelf());
  EXPECT_EQ(steps.back(), "extraction failed");
  ASSERT_FALSE(page->finishParams().empty());
  EXPECT_EQ(page->finishParams()[0], (std::pair<std::string, std::string>{"unzip", "failed"}));
  EXPECT_FALSE(std::filesystem::exists(dataDir / "mainapp.txt"));
}

// A version installed earlier and a new built-in package that fails to unpack: the installed
// version is handed over only when every one of its files is still what its list says.
struct ReExtractionCase {
  const char* name;
  engine::Zip::Entries newMainApp;  // the new package's mainapp.zip; its raw package is damaged
  bool handsOver;
};

class ReExtractionTest : public LaunchPageTest,
                         public ::testing::WithParamInterface<ReExtractionCase> {};

TEST_P(ReExtractionTest, HandsOverTheInstalledVersionOnlyWhileItIsWhole) {
  std::string list;
  for (auto& [p, b] : files) {
    WriteFile(dataDir, p, b);
    list += p + "|" + engine::Md5::OfBytes(b) + "\n";
  }
  WriteFile(dataDir, "mainapp.txt", list);  // installed, from an earlier build
  Config(R"({"resVersion": 2})");
  ASSERT_TRUE(authoring::ZipWriter::Create(packageDir / "mainapp.zip", GetParam().newMainApp));
  WriteFile(packageDir, "mainappraw.zip", "not a zip");
  Launch();
  ASSERT_TRUE(RunUntil(
      [this] { return page->stopped() || (page->handedOver() && steps.back() == "done"); }));
  EXPECT_EQ(page->handedOver(), GetParam().handsOver);
  EXPECT_EQ(std::filesystem::exists(dataDir / "mainapp.txt"), GetParam().handsOver);
  ASSERT_FALSE(page->finishParams().empty());
  EXPECT_EQ(page->finishParams()[0], (std::pair<std::string, std::string>{"unzip", "failed"}));
}

INSTANTIATE_TEST_SUITE_P(
    Packages, ReExtractionTest,
    ::testing::Values(ReExtractionCase{"NothingOverwritten", {}, true},
                      ReExtractionCase{"AFileOverwritten", {{"mainapp/a.txt", "new a"}}, false}),
    [](const ::testing::TestParamInfo<ReExtractionCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(LaunchPageTest, AConfigOverTheLimitIsRefusedUnreadAndTheLaunchGoesOn) {
  const std::string config = R"({"UpdateMode": false, "timeOut": 3})";
  const std::int32_t builtIn = AppConst::timeOut();
  ASSERT_NE(builtIn, 3);
  Config(config + std::string(AppConst::kMaxConfigBytes + 1 - config.size(), ' '));
  Launch();
  ASSERT_TRUE(RunToHandOver());
  EXPECT_LOGGED("config.json refused: Response body too large: " +
                std::to_string(AppConst::kMaxConfigBytes + 1) + " bytes announced, the limit is " +
                std::to_string(AppConst::kMaxConfigBytes));
  EXPECT_EQ(AppConst::timeOut(), builtIn);
}

TEST_F(LaunchPageTest, ExtractionTakingTheWholeBudgetHandsOverWithSuccess) {
  Config(R"({"UpdateMode": true, "timeOut": 3})");
  Launch([this](const std::string& s) {
    if (s == "extracting") nowMs += 3000;
  });
  ASSERT_TRUE(RunToHandOver());
  EXPECT_EQ(page->unzipTime_v417, 3);
  EXPECT_EQ(page->timerIntervalMs(), -1);
  ASSERT_FALSE(page->finishParams().empty());
  EXPECT_EQ(page->finishParams()[0], (std::pair<std::string, std::string>{"unzip", "success"}));
}

TEST_F(LaunchPageTest, TheTimerCoversTheRestOfTheBudgetAndTheOfflinePathFillsTheBar) {
  Config(R"({"UpdateMode": false, "timeOut": 30})");
  Launch([this](const std::string& s) {
    if (s == "extracting") nowMs += 12000;
  });
  ASSERT_TRUE(RunToHandOver());
  EXPECT_EQ(page->timerIntervalMs(), 18000);
  EXPECT_LOGGED("^^^Start Timer 30s");
  EXPECT_LOGGED("Network is not OK");
  EXPECT_EQ(page->progress->fillAmount(), 1.0f);
  EXPECT_EQ(
      page->finishParams(),
      (Params{{"unzip", "success"}, {"time_spent", "12"}, {"api_network_status", "unavailable"}}));
}

TEST_F(LaunchPageTest, NoNetworkTakesTheOfflinePathWithoutAnyRequest) {
  engine::Application::setInternetReachability(engine::NetworkReachability::NotReachable);
  Config(R"({"UpdateMode": true, "timeOut": 30, "testLocalUrl": true})");
  Launch();
  ASSERT_TRUE(RunToHandOver());
  EXPECT_LOGGED("Network is not OK");
  EXPECT_TRUE(
      FakeWeb::RequestsWithPrefix(kCdn).empty());  // the ads layer asks for its own document
}

TEST_F(LaunchPageTest, UpdateOutcomesReachTheFinishEvent) {
  struct Case {
    const char* name;
    std::function<void(LaunchPageTest*)> cdn;
    std::string needUpdate, updateStatus, mainapptxt, bFile;
  };
  const Case cases[] = {
      {"files replaced", [](LaunchPageTest* t) { t->CdnWithChange(FakeResponse::Ok("new b")); },
       "yes", "success", "success", "new b"},
      {"nothing to replace", [](LaunchPageTest* t) { t->CdnUnchanged(); }, "no", "", "success",
       "b"},
      {"file fails", [](LaunchPageTest* t) { t->CdnWithChange(FakeResponse::Status(500)); }, "yes",
       "failed", "success", "b"},
      {"list fails",
       [](LaunchPageTest*) {
         // The probe answers, the list does not.
         FakeWeb::Respond(std::string(kRoot) + "mainapp.txt", FakeResponse::Ok("x"));
         FakeWeb::RespondPrefix(std::string(kRoot) + "mainapp.txt?", FakeResponse::Status(404));
       },
       "", "", "failed", "b"},
  };
  for (const Case& c : cases) {
    SetUp();
    Config(R"({"UpdateMode": true, "timeOut": 60, "testLocalUrl": true, "wrapVersion": 2})");
    c.cdn(this);
    Launch();
    ASSERT_TRUE(RunToHandOver(30)) << c.name;
    std::map<std::string, std::string> p(page->finishParams().begin(), page->finishParams().end());
    EXPECT_EQ(p["mainapptxt"], c.mainapptxt) << c.name;
    EXPECT_EQ(p.count("need_update") ? p["need_update"] : "", c.needUpdate) << c.name;
    EXPECT_EQ(p.count("update_status") ? p["update_status"] : "", c.updateStatus) << c.name;
    EXPECT_EQ(ReadFile(dataDir / "mainapp/b.txt"), c.bFile) << c.name;
    EXPECT_EQ(page->progress->fillAmount(), 1.0f) << c.name;
    TearDown();
  }
}

TEST_F(LaunchPageTest, TheTimerDuringAnUpdateHandsOverOnceAndReportsATimeout) {
  Config(R"({"UpdateMode": true, "timeOut": 60, "testLocalUrl": true, "wrapVersion": 2})");
  CdnWithChange(FakeResponse::Hang());
  int handOvers = 0;
  Launch([&](const std::string& s) { handOvers += s == "hand-over"; });
  // The list has arrived and the changed file is on its way (and never comes).
  ASSERT_TRUE(RunUntil(
      [&] { return !FakeWeb::RequestsWithPrefix(std::string(kRoot) + "mainapp/b.txt").empty(); },
      20));
  RunFrames(3);
  page->TimerUp();  // as the timer thread would
  ASSERT_TRUE(RunToHandOver());
  RunFor(2);
  EXPECT_EQ(handOvers, 1);
  EXPECT_LOGGED("^^^timer up");
  EXPECT_LOGGED("^^^DelayShow1-5:");
  std::map<std::string, std::string> p(page->finishParams().begin(), page->finishParams().end());
  EXPECT_EQ(p["need_update"], "yes");
  EXPECT_EQ(p["update_status"], "timeout");
  EXPECT_EQ(ReadFile(dataDir / "mainapp/b.txt"), "b");  // the cancelled update changed nothing
}

TEST_F(LaunchPageTest, TheTimerDuringTheSwapHandsOverOnlyOnceTheSwapIsDone) {
  Config(R"({"UpdateMode": true, "timeOut": 60, "testLocalUrl": true, "wrapVersion": 2})");
  CdnWithChange(FakeResponse::Ok("new b"));
  // The swap's worker stops after putting b.txt in place, before the list.
  testing::SwapGate gate(1);
  Launch();
  ASSERT_TRUE(RunUntil([&] { return gate.reached(); }, 20));
  page->TimerUp();  // the budget runs out in the middle of the swap: CancelDownload, hand-over
  RunFor(2);
  EXPECT_LOGGED("^^^DelayShow1-5:");
  EXPECT_TRUE(page->handedOver());
  EXPECT_FALSE(page->loadDll->activeSelf());  // the module is not read from a half-swapped tree
  gate.Open();
  ASSERT_TRUE(RunToHandOver());
  EXPECT_TRUE(page->loadDll->activeSelf());
  EXPECT_EQ(ReadFile(dataDir / "mainapp/b.txt"), "new b");
  EXPECT_NE(ReadFile(dataDir / "mainapp.txt").find(engine::Md5::OfBytes("new b")),
            std::string::npos);
}

TEST_F(LaunchPageTest, TheTimerDuringTheLastBarTweenAfterTheUpdateEndedReportsTheUpdate) {
  struct Case {
    const char* name;
    std::function<void(LaunchPageTest*)> cdn;
    const char* ended;  // the log line of the update's outcome
    std::string needUpdate, updateStatus;
  };
  const Case cases[] = {
      {"nothing to replace", [](LaunchPageTest* t) { t->CdnUnchanged(); }, "MainAppLauch 更新完成",
       "no", ""},
      {"files replaced", [](LaunchPageTest* t) { t->CdnWithChange(FakeResponse::Ok("new b")); },
       "MainAppLauch 更新完成", "yes", "success"},
      {"file fails", [](LaunchPageTest* t) { t->CdnWithChange(FakeResponse::Status(500)); },
       "MainAppLauch 更新失败", "yes", "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ClearLogs();
    Config(R"({"UpdateMode": true, "timeOut": 60, "testLocalUrl": true, "wrapVersion": 2})");
    c.cdn(this);
    int handOvers = 0;
    Launch([&](const std::string& s) { handOvers += s == "hand-over"; });
    ASSERT_TRUE(RunUntil([&] { return HasLog(c.ended); }, 30));
    ASSERT_LT(page->progress->fillAmount(), 1.0f);  // the bar's last 0.1 s tween is running
    page->TimerUp();                                // as the timer thread would, just now
    ASSERT_TRUE(RunToHandOver());
    RunFor(1);
    EXPECT_EQ(handOvers, 1);
    EXPECT_FALSE(HasLog("^^^DelayShow1-5:"));
    std::map<std::string, std::string> p(page->finishParams().begin(), page->finishParams().end());
    EXPECT_EQ(p.count("need_update") ? p["need_update"] : "", c.needUpdate);
    EXPECT_EQ(p.count("update_status") ? p["update_status"] : "", c.updateStatus);
    TearDown();
  }
}

TEST_F(LaunchPageTest, AGameModuleUsingTheUpdateServiceAfterTheLaunchSceneIsGoneRunsNoPageCode) {
  // The offline and the timer-up paths hand over without the update service reporting back, so
  // the page's handlers were still in its slots when the module asked for a sub-app.
  for (const char* config :
       {R"({"UpdateMode": false, "timeOut": 30})",
        R"({"UpdateMode": true, "timeOut": 60, "testLocalUrl": true, "wrapVersion": 2})"}) {
    SCOPED_TRACE(config);
    Config(config);
    CdnWithChange(FakeResponse::Hang());
    Launch();
    if (std::string(config).find("true") != std::string::npos) {
      ASSERT_TRUE(RunUntil(
          [&] {
            return !FakeWeb::RequestsWithPrefix(std::string(kRoot) + "mainapp/b.txt").empty();
          },
          20));
      page->TimerUp();
    }
    ASSERT_TRUE(RunToHandOver());
    engine::DestroyImmediate(page->gameObject());
    page = nullptr;
    auto* hot = HotUpdateAndDownload::Instance();
    EXPECT_FALSE(hot->OnProgress);
    EXPECT_FALSE(hot->OnComplete);
    EXPECT_FALSE(hot->OnNoUpdate);
    EXPECT_FALSE(hot->OnFail);
    // Under ASan, a handler left behind is a use of the destroyed page right here.
    FakeWeb::RespondPrefix(std::string(kRoot) + "racer", FakeResponse::Status(404));
    hot->DownloadSonApp("racer", 2);
    RunFor(3);
    TearDown();
    SetUp();
  }
}

TEST_F(LaunchPageTest, TrackingAnswerIsReportedOncePerInstallation) {
  auto attEvents = [] {
    int n = 0;
    for (auto& e : AnalyticsManager::eventList())
      if (e.eventName == "att_popup") {
        ++n;
        EXPECT_EQ(AnalyticsManager::EventText(e.eventName, e.param), "Event:att_popup (choice:no)");
      }
    return n;
  };
  for (int launch = 1; launch <= 2; ++launch) {
    if (launch == 2) {
      engine::World::Reset();  // the next start of the same installation
      engine::Clock::SetForTest([this] { return nowMs; });
    }
    Launch()->trackingStatus = [] { return 2; };
    RunFrames(1);
    EXPECT_EQ(attEvents(), launch == 1 ? 1 : 0) << "launch " << launch;
    EXPECT_EQ(engine::PlayerPrefs::GetInt("IsPopAtt", 0), 1);
    ASSERT_TRUE(RunToHandOver());
    engine::PlayerPrefs::Save();
  }
}

TEST_F(LaunchPageTest, CanvasScaling) {
  struct Case {
    float height, scale, barY;
  };
  for (Case c : {Case{960, 0.75f, 144}, Case{1329, 0.95f, 199.35f}}) {
    SetUp();
    engine::Screen::SetResolution(540, int(c.height));
    Launch();
    RunFrames(1);
    EXPECT_NEAR(page->anim->localScale.x, c.scale, 1e-4) << c.height;
    EXPECT_NEAR(page->loadingBarGroup->anchoredPosition.y, c.barY, 1e-3) << c.height;
    TearDown();
  }
}

}  // namespace
}  // namespace sprout
