/*
 * Calls the desktop activity the way the native bridge does, by method name through Call or
 * Invoke, and checks the typed result, the call records, the log and the messages sent to the
 * scene. Most tests install an activity with edited settings first. The update tests then advance
 * game time, because the answer is sent by a coroutine that steps with the frames. A last test
 * covers the typed reads of JValue alone, without the engine fixture.
 */
#include "sprout/host/desktop_activity.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <functional>

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::host {
namespace {

using sprout::engine::testing::EngineTest;

class DesktopActivityTest : public EngineTest {
 protected:
  using Edit = std::function<void(DesktopActivity::Settings&)>;
  // Applies the edit to fresh default settings, then makes the result the current activity. The
  // returned pointer shares ownership, so a test can still use or compare its activity after a
  // World reset.
  std::shared_ptr<DesktopActivity> Install(const Edit& edit = {}) {
    DesktopActivity::Settings s;
    // Calling an empty std::function would throw, so no edit means plain defaults.
    if (edit) edit(s);
    auto a = std::make_shared<DesktopActivity>(std::move(s));
    AndroidActivity::SetCurrent(a);
    return a;
  }
};

// Listens for the host's messages the way SDKManager does.
class MessageSink : public engine::Component {
 public:
  void Awake() override {
    OnMessage("OnNeedUpgradeVersion", [this](const std::string& m) { received.push_back(m); });
  }
  std::vector<std::string> received;
};

TEST_F(DesktopActivityTest, CurrentActivityIsADesktopOneUntilSetAndAfterAReset) {
  auto first = AndroidActivity::currentActivity();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<DesktopActivity>(first), nullptr);
  // The default is created once and kept, not made anew on each call.
  EXPECT_EQ(AndroidActivity::currentActivity(), first);

  auto mine = Install();
  EXPECT_EQ(AndroidActivity::currentActivity(), mine);
  engine::World::Reset();
  // mine still keeps its object alive, so the new default cannot reuse that address and the
  // comparison is meaningful.
  EXPECT_NE(AndroidActivity::currentActivity(), mine);
}

TEST_F(DesktopActivityTest, InstalledAppsComeAsAJavaListOfPackageRecords) {
  auto a = Install([](auto& s) { s.installedPackages = {"com.a", "com.b"}; });
  JObjectPtr list = a->Call<JObjectPtr>("getAllApp");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Call<std::int32_t>("size"), 2);
  EXPECT_EQ(list->Call<JObjectPtr>("get", 0)->Get<std::string>("packageName"), "com.a");
  EXPECT_EQ(list->Call<JObjectPtr>("get", 1)->Get<std::string>("packageName"), "com.b");
  // Index 2 is one past the end of the two packages; it raises instead of returning null.
  EXPECT_THROW(list->Call<JObjectPtr>("get", 2), JavaException);
  EXPECT_THROW(list->Call<JObjectPtr>("get", std::int64_t{0}), JavaException);  // boxed int only
  EXPECT_THROW(list->Call<JObjectPtr>("get", 0)->Get<std::string>("name"), JavaException);
}

TEST_F(DesktopActivityTest, SwitchesAnswerFromSettings) {
  auto a = Install([](auto& s) {
    s.tablet = s.notificationsEnabled = s.updateNeeded = true;
    // A fixed number shows that a given value is used in place of a measurement.
    s.freeDiskSpaceMB = 321;
  });
  EXPECT_TRUE(a->Call<bool>("isTablet"));
  EXPECT_TRUE(a->Call<bool>("getNoti"));
  EXPECT_TRUE(a->Call<bool>("getUpdateStatus"));
  EXPECT_EQ(a->Call<std::int64_t>("GetFreeDiskSpace"), 321);
  // Replaces the settings of the same activity: the next calls must see the new values, so nothing
  // may be cached.
  a->settings = {};
  EXPECT_FALSE(a->Call<bool>("isTablet"));
  EXPECT_FALSE(a->Call<bool>("getNoti"));
  EXPECT_FALSE(a->Call<bool>("getUpdateStatus"));
}

TEST_F(DesktopActivityTest, FreeSpaceIsMeasuredOnTheDataDirectoryInMegabytes) {
  auto a = Install();
  struct statvfs fs {};
  ASSERT_EQ(statvfs(dataDir.c_str(), &fs), 0);
  // Shifting right by 20 divides by 1048576, the same whole megabytes the activity reports.
  std::int64_t expected =
      static_cast<std::int64_t>(static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize >> 20);
  std::int64_t got = a->Call<std::int64_t>("GetFreeDiskSpace");
  // Other processes write meanwhile; a few MB of drift is fine, a unit mistake is not.
  EXPECT_NEAR(static_cast<double>(got), static_cast<double>(expected), 64.0);

  // statvfs fails on a path that does not exist, which leads to the fallback answer of 0 and its
  // warning.
  engine::Application::settings().persistentDataPath = (root / "missing").string();
  EXPECT_EQ(a->Call<std::int64_t>("GetFreeDiskSpace"), 0);
  // The warning is the newest entry because this method is recorded without a log line of its own.
  EXPECT_EQ(logs().back().type, engine::LogType::Warning);
}

TEST_F(DesktopActivityTest, OpensAreLoggedAndRecorded) {
  struct Case {
    const char* method;
    std::vector<JValue> args;
    const char* log;
  };
  // Each method appears once, so the loop can expect exactly one record for it. The log texts are
  // spelled out in full to pin the separators and the argument order.
  const std::vector<Case> cases = {
      {"openApplicationMarket",
       {"market://details?id=x", "com.android.vending"},
       "DesktopActivity>>> openApplicationMarket: market://details?id=x, com.android.vending"},
      {"goToAppStore",
       {"com.android.vending"},
       "DesktopActivity>>> goToAppStore: com.android.vending"},
      {"openUrlInAPP",
       {"https://example.invalid/privacy"},
       "DesktopActivity>>> openUrlInAPP: https://example.invalid/privacy"},
      {"popAlertDialog", {"hello"}, "DesktopActivity>>> popAlertDialog: hello"},
      {"goNetworkSetting", {}, "DesktopActivity>>> goNetworkSetting"},
      {"jumpToNoti", {}, "DesktopActivity>>> jumpToNoti"},
      {"checkPermission",
       {"android.permission.CAMERA", 7},
       "DesktopActivity>>> checkPermission: android.permission.CAMERA, 7"},
      {"refreshDCIM", {"/sdcard/DCIM/a.png"}, "DesktopActivity>>> refreshDCIM: /sdcard/DCIM/a.png"},
  };
  auto a = Install();
  int raised = 0;
  // Subscribed before the first call, so the event count can be matched with the number of cases.
  a->called.Subscribe([&](const DesktopActivity::CallRecord&) { ++raised; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    JValue result = a->Invoke(c.method, c.args);
    // These methods return nothing, which reaches the caller as a null value.
    EXPECT_TRUE(result.isNull());
    EXPECT_LOGGED(c.log);
    // Must stop the test on a mismatch, since the next line reads element 0.
    ASSERT_EQ(a->CallsOf(c.method).size(), 1u);
    EXPECT_EQ(a->CallsOf(c.method)[0].args.size(), c.args.size());
  }
  // Eight cases raise eight events and leave eight records: one of each per call.
  EXPECT_EQ(raised, static_cast<int>(cases.size()));
  EXPECT_EQ(a->calls().size(), cases.size());
}

TEST_F(DesktopActivityTest, MissingMethodsAndWrongArgumentsRaiseJavaErrors) {
  auto a = Install([](auto& s) { s.missingMethods = {"isTablet"}; });
  // isTablet is implemented, so the error here comes from the missingMethods entry alone.
  EXPECT_THROW(a->Call<bool>("isTablet"), JavaException);
  EXPECT_THROW(a->Call("noSuchMethod"), JavaException);
  EXPECT_THROW(a->Call("openUrlInAPP"), JavaException);               // too few arguments
  EXPECT_THROW(a->Call("checkPermission", "p", "7"), JavaException);  // text for the int
  EXPECT_THROW(a->Call<std::int32_t>("getNoti"), JavaException);      // boolean read as int
  try {
    // Repeats the call to look at the text: the error must name the method. That it throws at all
    // is checked above.
    a->Call("noSuchMethod");
  } catch (const JavaException& e) {
    EXPECT_NE(std::string(e.what()).find("noSuchMethod"), std::string::npos);
  }
  // The refusal comes before recording, so the failed call leaves no trace.
  EXPECT_TRUE(a->CallsOf("isTablet").empty());
}

TEST_F(DesktopActivityTest, CheckUpdateAnswersSdkManagerLater) {
  for (bool needed : {true, false}) {
    SCOPED_TRACE(needed);
    // Clears the first pass's SDKManager, which the lookup by name could otherwise find in place
    // of the new one.
    engine::World::Reset();
    auto* sink = engine::GameObject::Create("SDKManager")->AddComponent<MessageSink>();
    auto a = Install([needed](auto& s) {
      s.updateNeeded = needed;
      s.updateAnswerSeconds = 2.0f;
    });
    a->Call("checkUpdate");
    // 1.9 s is just short of the 2.0 s delay; the further 0.2 s makes 2.1 s and passes it.
    RunFor(1.9);
    EXPECT_TRUE(sink->received.empty());
    RunFor(0.2);
    ASSERT_EQ(sink->received.size(), 1u);
    EXPECT_EQ(sink->received[0], needed ? "true" : "false");
  }
}

TEST_F(DesktopActivityTest, CheckUpdateWithoutSdkManagerWarns) {
  // Even with no delay the answer goes through the coroutine, so frames must run before the
  // warning can appear.
  auto a = Install([](auto& s) { s.updateAnswerSeconds = 0; });
  a->Call("checkUpdate");
  RunFrames(2);
  EXPECT_LOGGED("DesktopActivity>>> OnNeedUpgradeVersion: no object named SDKManager");
}

TEST_F(DesktopActivityTest, QuitGameEndsTheFrameLoop) {
  auto a = Install();
  EXPECT_FALSE(engine::Application::quitRequested());
  a->Call("quitGame");
  // Quitting only sets a request that the frame loop acts on, so the test goes on and can read the
  // exit code.
  EXPECT_TRUE(engine::Application::quitRequested());
  EXPECT_EQ(engine::Application::exitCode(), 0);
}

TEST(JValueTest, TypedReads) {
  EXPECT_EQ(JValue(std::int32_t{5}).AsLong(), 5);  // an int widens to a long
  EXPECT_THROW(JValue(std::int64_t{5}).AsInt(), JavaException);
  EXPECT_THROW(JValue("x").AsBool(), JavaException);
  // A null value reads as empty text and as a null object without raising, unlike the type
  // mismatches above.
  EXPECT_EQ(JValue().AsString(), "");
  EXPECT_EQ(JValue().AsObject(), nullptr);
  EXPECT_EQ(JValue(true).ToString(), "true");
  EXPECT_EQ(JValue(std::int64_t{-12}).ToString(), "-12");
  // An empty object pointer becomes the Null type, so isNull holds for it and callers need no
  // second check.
  EXPECT_EQ(JValue(JObjectPtr()).type(), JValue::Type::Null);
}

}  // namespace
}  // namespace sprout::host
