// The desktop host's region decides whether the launch shows the consent dialogs.
#include <gtest/gtest.h>

#include <algorithm>

#include "sprout/engine/core/application.h"
#include "sprout/engine/io/player_prefs.h"
#include "sprout/engine/testing/fake_web.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/host/desktop_activity.h"
#include "sprout/launch/identification.h"
#include "sprout/launch/launch_page_manager.h"
#include "sprout/launch/policy_gate.h"
#include "sprout/platform/interface_manager.h"

namespace sprout {
namespace {

// Each test installs its own host through Host before it launches, because the consent steps ask
// isInCN of whichever activity is current at that moment.
class ConsentRegionTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine::Application::settings().platform = engine::RuntimePlatform::Android;
    // The start routine awaits a web request for config.json before it reaches the consent steps,
    // so the fake has to be in place before Launch.
    engine::testing::FakeWeb::Install();
  }
  void Host(const std::string& region, std::set<std::string> missing = {}) {
    host::DesktopActivity::Settings s;
    s.region = region;
    s.missingMethods = std::move(missing);
    host::AndroidActivity::SetCurrent(std::make_shared<host::DesktopActivity>(s));
  }
  // Runs the launch page until its start routine has passed the dialogs.
  void Launch() {
    LaunchPageManager* page = BuildLaunchScene();
    std::vector<std::string> steps;
    page->onStep = [&steps](const std::string& s) { steps.push_back(s); };
    // StartRoutine reports "extracting" after both Instantiate calls, so once it is seen, a dialog
    // that was due exists. A failed ASSERT_TRUE leaves only this helper: the calling test still
    // runs its own checks.
    ASSERT_TRUE(RunUntil([&] { return std::count(steps.begin(), steps.end(), "extracting") > 0; }));
  }
  static bool Shown(const char* name) { return engine::GameObject::Find(name) != nullptr; }
};

TEST_F(ConsentRegionTest, TheFacadeAsksTheHostOnADeviceOnly) {
  struct Case {
    const char* what;
    engine::RuntimePlatform platform;
    std::string region;
    std::set<std::string> missing;
    bool inCN;
  };
  // Two rows answer false although the region is "CN": one host lacks the isInCN method, and the
  // other row runs on a platform where the region must not count.
  const Case cases[] = {
      {"a device in China", engine::RuntimePlatform::Android, "CN", {}, true},
      {"a device elsewhere", engine::RuntimePlatform::Android, "DE", {}, false},
      {"no region set", engine::RuntimePlatform::Android, "", {}, false},
      {"an older host without the method",
       engine::RuntimePlatform::Android,
       "CN",
       {"isInCN"},
       false},
      {"the development environment", engine::RuntimePlatform::LinuxPlayer, "CN", {}, false},
  };
  for (const Case& c : cases) {
    engine::Application::settings().platform = c.platform;
    Host(c.region, c.missing);
    EXPECT_EQ(InterfaceManager::isInCN(), c.inCN) << c.what;
  }
}

TEST_F(ConsentRegionTest, InChinaTheLaunchShowsTheDialogsNotYetAccepted) {
  Host("CN");
  Launch();
  EXPECT_TRUE(Shown(PolicyGate::kTemplateName));
  EXPECT_TRUE(Shown(Identification::kTemplateName));

  // The reset clears the first launch's objects; otherwise its policy gate could still be found by
  // name below.
  engine::World::Reset();
  engine::Application::settings().platform = engine::RuntimePlatform::Android;
  // The two dialogs have separate flags: "Agreed" = 1 holds back the policy gate alone, while
  // "NoAdultAgreed" is still unset and lets the identification dialog appear.
  engine::PlayerPrefs::SetInt("Agreed", 1);
  Host("CN");
  Launch();
  EXPECT_FALSE(Shown(PolicyGate::kTemplateName)) << "accepted on an earlier launch";
  EXPECT_TRUE(Shown(Identification::kTemplateName));
}

TEST_F(ConsentRegionTest, ElsewhereNoDialogAppears) {
  Host("");
  Launch();
  // Neither consent flag is stored here, so the region alone keeps the dialogs away.
  EXPECT_FALSE(Shown(PolicyGate::kTemplateName));
  EXPECT_FALSE(Shown(Identification::kTemplateName));
}

}  // namespace
}  // namespace sprout
