/*
 * Checks the manager's creation, its single-instance rule, the cached paths and the timed start-up
 * that Init launches. The fixture installs a fake web and test base URLs, and Device() describes
 * the simulated device. Both must be in place before the first Instance() call, because creation
 * reads them once and stores the resulting strings. Time moves only through RunFrames and RunFor,
 * so the tests can stop just before and just after each step of the start-up.
 */
#include "ads/sdk_manager.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/application.h"
#include "engine/testing/fake_web.h"
#include "engine/testing/fixture.h"
#include "host/desktop_activity.h"

namespace sprout {
namespace {

using engine::RuntimePlatform;

class SDKManagerTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine::testing::FakeWeb::Install();
    SDKManager::configUrls() = {"https://cfg.test/android/", "https://cfg.test/ios/",
                                "https://oss.test/"};
  }
  // Call before Instance(): a manager that already exists keeps the identity and address it built
  // from the earlier settings.
  void Device(RuntimePlatform p, bool tablet, const std::string& version = "1.3.0") {
    engine::Application::settings().platform = p;
    engine::Application::settings().version = version;
    engine::Application::settings().identifier = "com.sprout.kids";
    host::DesktopActivity::Settings s;
    s.tablet = tablet;
    host::AndroidActivity::SetCurrent(std::make_shared<host::DesktopActivity>(s));
  }
};

TEST_F(SDKManagerTest, CreationBuildsThePromotionIdentityAndTheConfigurationAddress) {
  struct Case {
    RuntimePlatform platform;
    bool tablet;
    std::string id, url, deviceLog;
  };
  // The first id is put together as "VELD417" + "GP" + "-Phone" + "-Vitial-v" + "1.3.0". The last
  // case has neither "GP" nor "IOS", since the default platform branch appends nothing.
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
    // Each case needs a new manager. The reset also empties the stored base URLs, so they are set
    // again before the next creation.
    engine::World::Reset();
    SDKManager::configUrls() = {"https://cfg.test/android/", "https://cfg.test/ios/",
                                "https://oss.test/"};
    Device(c.platform, c.tablet);
    RunFrames(3);  // the game clock moves on before the manager is made
    // No frame runs between this reading and the creation, so startTime must equal it.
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
  // Compares the complete log, so an additional message or a changed order fails the test as well.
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

// Covers three lifetimes in turn: a scene change, a second manager on another object, and the loss
// of the real one.
TEST_F(SDKManagerTest, OneManagerKeptAcrossScenes) {
  engine::SceneManager::Register("Next", [] {});
  SDKManager* mgr = SDKManager::Instance();
  EXPECT_EQ(SDKManager::Instance(), mgr);
  engine::SceneManager::LoadScene("Next");
  RunFrames(2);
  EXPECT_EQ(SDKManager::Instance(), mgr);
  EXPECT_EQ(engine::GameObject::Find("SDKManager"), mgr->gameObject());

  engine::GameObject* extra = engine::GameObject::Create("extra");
  extra->AddComponent<SDKManager>();
  // The Ref lets the test ask whether the object still exists after the frame without touching a
  // raw pointer to a destroyed object.
  engine::Ref<engine::GameObject> extraRef(extra);
  RunFrames(1);
  EXPECT_FALSE(extraRef);
  // The duplicate's OnDestroy has run by now and must have left the registered instance alone.
  EXPECT_EQ(SDKManager::Instance(), mgr);

  // Destroying the registered manager clears m_instance, so the next Instance() builds a new
  // object under the same name.
  engine::DestroyImmediate(mgr->gameObject());
  SDKManager* again = SDKManager::Instance();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->gameObject()->name, "SDKManager");
}

TEST_F(SDKManagerTest, InitMakesTheDirectoriesAndStartsRemoteConfigurationOnSchedule) {
  Device(RuntimePlatform::Android, false);
  SDKManager* mgr = SDKManager::Instance();
  mgr->Init();
  EXPECT_TRUE(mgr->isInit);
  for (const char* d : {"sdk", "sdk/moregame", "sdk/vitial"})
    EXPECT_TRUE(std::filesystem::is_directory(dataDir / d)) << d;
  EXPECT_EQ(mgr->srcFilePath, (dataDir / "sdk").string() + "/com.sprout.kids.1.3.0.json");
  EXPECT_EQ(mgr->desFilePath, (dataDir / "sdk").string() + "/sdkconfig.json");

  // The checkpoints add up to 0.98, 1.03, 1.48 and 1.53 s after Init. They bracket the first step,
  // due at 1 s, and the fetch, due at 1.5 s.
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

  mgr->Init();  // a second Init does nothing
  // Longer than the whole 1.5 s start-up, so a wrongly started second run would show up in the
  // counts below.
  RunFor(2);
  EXPECT_EQ(CountLog("RemoteConfigManager Init..."), 1);
  EXPECT_EQ(CountLog("Fetching data..."), 1);
}

// Runs without Device(), on the fixture's own platform. remoteInit is set once both calls have
// returned, whether or not the remote configuration manager logged its initialisation.
TEST_F(SDKManagerTest, DevelopmentEnvironmentStillMarksRemoteConfigurationStarted) {
  SDKManager* mgr = SDKManager::Instance();
  mgr->Init();
  RunFor(1.6);
  EXPECT_TRUE(mgr->remoteInit);
  EXPECT_FALSE(HasLog("RemoteConfigManager Init..."));
}

TEST_F(SDKManagerTest, PreorderStopsInit) {
  SDKManager* mgr = SDKManager::Instance();
  // Set after creation because Awake clears the flag on Android. Init then returns before its
  // first side effect, so no folder appears and no task starts.
  mgr->preorder = true;
  mgr->Init();
  EXPECT_FALSE(mgr->isInit);
  EXPECT_FALSE(std::filesystem::exists(dataDir / "sdk"));
  RunFor(2);
  EXPECT_FALSE(mgr->remoteInit);
}

TEST_F(SDKManagerTest, AnUncreatableDirectoryIsLoggedNotFatal) {
  // A regular file named "sdk" blocks the folder and, with it, both subfolders. Init must report
  // this and still start the remote configuration, which is complete by 1.6 s.
  WriteFile(dataDir, "sdk", "a file where the directory belongs");
  SDKManager* mgr = SDKManager::Instance();
  mgr->Init();
  bool error = false;
  for (auto& l : logs()) error |= l.type == engine::LogType::Error;
  EXPECT_TRUE(error);
  RunFor(1.6);
  EXPECT_TRUE(mgr->remoteInit);
}

}  // namespace
}  // namespace sprout
