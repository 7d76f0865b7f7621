#include "sprout/platform/interface_manager.h"

#include <gtest/gtest.h>

#include <functional>

#include "sprout/engine/core/application.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/host/desktop_activity.h"
#include "sprout/platform/android_helper.h"

namespace sprout {
namespace {

using sprout::engine::RuntimePlatform;

class InterfaceManagerTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    host::DesktopActivity::Settings s;
    s.installedPackages = {"com.a", "com.b", "com.a"};
    s.tablet = false;
    s.notificationsEnabled = true;
    s.updateNeeded = true;
    s.freeDiskSpaceMB = 42;
    activity = std::make_shared<host::DesktopActivity>(s);
    host::AndroidActivity::SetCurrent(activity);
  }
  void OnPlatform(RuntimePlatform p) { engine::Application::settings().platform = p; }
  std::shared_ptr<host::DesktopActivity> activity;
};

TEST_F(InterfaceManagerTest, DevelopmentEnvironmentAnswersWithoutCallingTheHost) {
  for (RuntimePlatform p : {RuntimePlatform::LinuxPlayer, RuntimePlatform::Editor}) {
    SCOPED_TRACE(engine::PlatformName(p));
    OnPlatform(p);
    EXPECT_FALSE(IsOnDevice());
    EXPECT_EQ(InterfaceManager::GetFreeDiskSpace(), 100);
    EXPECT_TRUE(InterfaceManager::isTablet());
    EXPECT_FALSE(InterfaceManager::IsAppInstall("com.a"));
    EXPECT_EQ(InterfaceManager::getAppStoreName(), "");
    EXPECT_FALSE(InterfaceManager::isSysNotificationEnabled());
    EXPECT_FALSE(InterfaceManager::getUpdateStatus());
    std::vector<std::string> list{"x"};
    InterfaceManager::GetAllAppInstall(list);
    EXPECT_EQ(list, std::vector<std::string>{"x"});
    InterfaceManager::popAlertDialog("m");
    InterfaceManager::goToNotificationSettings();
    InterfaceManager::goToAppStore();
    InterfaceManager::goNetworkSetting();
    InterfaceManager::openUrlInAPP("u");
    InterfaceManager::checkVersion();
    InterfaceManager::requestPermission("p", 1);
    InterfaceManager::refreshDCIM("f");
    InterfaceManager::openApplicationMarket("market://details?id=x");
    EXPECT_TRUE(activity->calls().empty());
  }
}

TEST_F(InterfaceManagerTest, OnADeviceEveryBridgedOperationCallsItsHostMethod) {
  struct Case {
    const char* method;
    std::function<void()> call;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"openApplicationMarket",
       [] { InterfaceManager::openApplicationMarket("market://details?id=x"); },
       {"market://details?id=x", "com.android.vending"}},
      {"isTablet", [] { EXPECT_FALSE(InterfaceManager::isTablet()); }, {}},
      {"popAlertDialog", [] { InterfaceManager::popAlertDialog("hello"); }, {"hello"}},
      {"jumpToNoti", [] { InterfaceManager::goToNotificationSettings(); }, {}},
      {"getNoti", [] { EXPECT_TRUE(InterfaceManager::isSysNotificationEnabled()); }, {}},
      {"getAllApp", [] { EXPECT_TRUE(InterfaceManager::IsAppInstall("com.b")); }, {}},
      {"goToAppStore", [] { InterfaceManager::goToAppStore(); }, {"com.android.vending"}},
      {"goNetworkSetting", [] { InterfaceManager::goNetworkSetting(); }, {}},
      {"openUrlInAPP",
       [] { InterfaceManager::openUrlInAPP("https://p.test/"); },
       {"https://p.test/"}},
      {"GetFreeDiskSpace", [] { EXPECT_EQ(InterfaceManager::GetFreeDiskSpace(), 42); }, {}},
      {"checkUpdate", [] { InterfaceManager::checkVersion(); }, {}},
      {"getUpdateStatus", [] { EXPECT_TRUE(InterfaceManager::getUpdateStatus()); }, {}},
      {"checkPermission",
       [] { InterfaceManager::requestPermission("android.permission.CAMERA", 9); },
       {"android.permission.CAMERA", "9"}},
      {"refreshDCIM", [] { InterfaceManager::refreshDCIM("/dcim/a.png"); }, {"/dcim/a.png"}},
      {"quitGame", [] { InterfaceManager::QuitGame(); }, {}},
  };
  for (RuntimePlatform p : {RuntimePlatform::Android, RuntimePlatform::IPhonePlayer}) {
    OnPlatform(p);
    EXPECT_TRUE(IsOnDevice());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.method);
      activity->ClearCalls();
      c.call();
      ASSERT_EQ(activity->calls().size(), 1u);
      EXPECT_EQ(activity->calls()[0].method, c.method);
      EXPECT_EQ(activity->calls()[0].args, c.args);
    }
  }
}

TEST_F(InterfaceManagerTest, FixedAnswersOnEveryPlatform) {
  for (RuntimePlatform p : {RuntimePlatform::Android, RuntimePlatform::LinuxPlayer}) {
    OnPlatform(p);
    // isInCN asks the host on a device (launch/consent_region_test.cpp); the host here has no
    // region, so it is false everywhere.
    EXPECT_FALSE(InterfaceManager::isInCN());
    activity->ClearCalls();
    EXPECT_EQ(InterfaceManager::isPopAtt(), 0);
    EXPECT_TRUE(InterfaceManager::isUserNotificationEnabled());
    InterfaceManager::autoRateUs();
    InterfaceManager::switchNotificationStatus(true);
    InterfaceManager::registerNotification();
    InterfaceManager::checkNotificationStatus();
    InterfaceManager::showAppOverlay("u");
    InterfaceManager::showAppClip("u");
    InterfaceManager::closeAppClip();
    InterfaceManager::saveImage("p", "bytes", 5, false);
    EXPECT_TRUE(activity->calls().empty());
  }
  OnPlatform(RuntimePlatform::Android);
  EXPECT_EQ(InterfaceManager::getAppStoreName(), "gp");
}

TEST_F(InterfaceManagerTest, OpenApplicationMarketLogsOnEveryPlatform) {
  for (RuntimePlatform p :
       {RuntimePlatform::Android, RuntimePlatform::LinuxPlayer, RuntimePlatform::Editor}) {
    ClearLogs();
    OnPlatform(p);
    InterfaceManager::openApplicationMarket("market://details?id=com.x&referrer=utm_campaign%3Dy");
    EXPECT_LOGGED("openApplicationMarket:market://details?id=com.x&referrer=utm_campaign%3Dy");
  }
}

TEST_F(InterfaceManagerTest, GetAllAppInstallAppendsInHostOrderKeepingDuplicates) {
  OnPlatform(RuntimePlatform::Android);
  std::vector<std::string> list{"already"};
  InterfaceManager::GetAllAppInstall(list);
  EXPECT_EQ(list, (std::vector<std::string>{"already", "com.a", "com.b", "com.a"}));
  EXPECT_TRUE(InterfaceManager::IsAppInstall("com.a"));
  EXPECT_FALSE(InterfaceManager::IsAppInstall("com.c"));
  EXPECT_FALSE(InterfaceManager::IsAppInstall(""));
  EXPECT_EQ(activity->CallsOf("getAllApp").size(), 4u);  // read anew on every call
}

TEST_F(InterfaceManagerTest, QuitGameGoesToTheHostEvenOffDevice) {
  OnPlatform(RuntimePlatform::LinuxPlayer);
  InterfaceManager::QuitGame();
  EXPECT_EQ(activity->CallsOf("quitGame").size(), 1u);
  EXPECT_TRUE(engine::Application::quitRequested());
}

TEST_F(InterfaceManagerTest, NetAvailableFollowsReachability) {
  engine::Application::setInternetReachability(engine::NetworkReachability::NotReachable);
  EXPECT_FALSE(InterfaceManager::netAvailable());
  engine::Application::setInternetReachability(
      engine::NetworkReachability::ReachableViaCarrierDataNetwork);
  EXPECT_TRUE(InterfaceManager::netAvailable());
}

TEST_F(InterfaceManagerTest, AMethodTheHostLacksRaisesToTheCaller) {
  OnPlatform(RuntimePlatform::Android);
  activity->settings.missingMethods = {"isTablet", "getAllApp"};
  EXPECT_THROW(InterfaceManager::isTablet(), host::JavaException);
  std::vector<std::string> list;
  EXPECT_THROW(InterfaceManager::GetAllAppInstall(list), host::JavaException);
  EXPECT_THROW(InterfaceManager::IsAppInstall("com.a"), host::JavaException);
}

// A host whose list hands back a null element: the bridge reports it instead of crashing.
class NullListActivity : public host::AndroidActivity {
 public:
  host::JValue Invoke(const std::string& method, const std::vector<host::JValue>& args) override {
    if (method == "getAllApp")
      return std::make_shared<host::JArrayList>(std::vector<host::JValue>{host::JValue()});
    return AndroidActivity::Invoke(method, args);
  }
};

TEST_F(InterfaceManagerTest, ANullListElementRaisesAJavaError) {
  OnPlatform(RuntimePlatform::Android);
  host::AndroidActivity::SetCurrent(std::make_shared<NullListActivity>());
  EXPECT_THROW(AndroidHelper::IsAppInstall("x"), host::JavaException);
  EXPECT_THROW(AndroidHelper::quitGame(), host::JavaException);  // a host without the method
}

TEST_F(InterfaceManagerTest, BridgeAccessors) {
  AndroidHelper* helper = AndroidHelper::getInstance();
  EXPECT_EQ(AndroidHelper::getInstance(), helper);
  EXPECT_EQ(helper->getAndroidJavaObject(), activity);
  auto other = std::make_shared<host::DesktopActivity>();
  host::AndroidActivity::SetCurrent(other);
  EXPECT_EQ(helper->getAndroidJavaObject(), activity);  // cached on first use
  EXPECT_EQ(AndroidHelper::getObj(), other);            // fetched afresh
}

}  // namespace
}  // namespace sprout
