#include "sprout/platform/exception_manager.h"

#include <gtest/gtest.h>

#include "sprout/common/app_const.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/scene/ui_elements.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/platform/event_tip_manager.h"

namespace sprout {
namespace {

class ExceptionManagerTest : public engine::testing::EngineTest {
 protected:
  void TearDown() override {
    EventTipManager::RegisterTemplates();
    EngineTest::TearDown();
  }
  void Configure(bool device, bool debug) {
    engine::Application::settings().platform =
        device ? engine::RuntimePlatform::Android : engine::RuntimePlatform::LinuxPlayer;
    AppConst::SetConfig(debug ? R"({"DebugMode":true})" : "{}");
  }
  static std::vector<std::string> TipTexts() {
    std::vector<std::string> out;
    for (auto* t : EventTipManager::Instance()->container->children())
      out.push_back(t->FindChild("info")->GetComponent<engine::Text>()->text);
    return out;
  }
  static std::string Shown(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '(' ? std::string("\n(") : std::string(1, c);
    return out;
  }
};

TEST_F(ExceptionManagerTest, ErrorsAndExceptionsBecomeTipsWithTheirStackTrace) {
  Configure(true, true);
  ExceptionManager ex;
  ex.Init();
  ASSERT_TRUE(ex.hooked());
  std::string trace;
  engine::Log::messageReceived.Subscribe(
      [&](const std::string& m, const std::string& st, engine::LogType) {
        if (m == "it broke") trace = st;
      });

  engine::Log::Warning("just a warning");
  engine::Log::Info("plain");
  EXPECT_TRUE(TipTexts().empty());

  engine::Log::Error("it broke");
  EXPECT_FALSE(trace.empty());
  ASSERT_EQ(TipTexts().size(), 1u);
  EXPECT_EQ(TipTexts()[0], Shown("it broke\n" + trace));

  engine::Log::Exception("thrown");
  EXPECT_EQ(TipTexts().size(), 2u);
}

TEST_F(ExceptionManagerTest, HooksNothingUnlessOnADeviceInDebugMode) {
  struct Case {
    bool device, debug, hooked;
  };
  for (const Case& c : std::vector<Case>{
           {true, false, false}, {false, true, false}, {false, false, false}, {true, true, true}}) {
    SCOPED_TRACE(::testing::Message() << "device " << c.device << " debug " << c.debug);
    engine::World::Reset();
    Configure(c.device, c.debug);
    ExceptionManager ex;
    ex.Init();
    EXPECT_EQ(ex.hooked(), c.hooked);
    engine::Log::Error("e");
    EXPECT_EQ(engine::GameObject::Find("enentTip") != nullptr, c.hooked);
  }
}

TEST_F(ExceptionManagerTest, TheCallbackChecksTheSwitchesItself) {
  Configure(true, false);
  ExceptionManager ex;
  ex.LogCallback("e", "trace", engine::LogType::Error);
  EXPECT_EQ(engine::GameObject::Find("enentTip"), nullptr);
}

TEST_F(ExceptionManagerTest, InitTwiceHooksOnce) {
  Configure(true, true);
  ExceptionManager ex;
  ex.Init();
  ex.Init();
  engine::Log::Error("once");
  EXPECT_EQ(TipTexts().size(), 1u);
}

TEST_F(ExceptionManagerTest, DestroyingTheManagerUnhooks) {
  Configure(true, true);
  {
    ExceptionManager ex;
    ex.Init();
  }
  engine::Log::Error("nobody listens");
  EXPECT_EQ(engine::GameObject::Find("enentTip"), nullptr);
}

TEST_F(ExceptionManagerTest, AnOverlayThatFailsToBuildDoesNotRecurse) {
  Configure(true, true);
  // A template that logs an error while being built and yields nothing.
  engine::Templates::Register(EventTipManager::kTemplate, []() -> engine::GameObject* {
    engine::Log::Error("overlay broken");
    return nullptr;
  });
  ExceptionManager ex;
  ex.Init();
  engine::Log::Error("first");
  EXPECT_EQ(CountLog("overlay broken"), 1);
}

}  // namespace
}  // namespace sprout
