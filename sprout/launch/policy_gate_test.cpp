#include "sprout/launch/policy_gate.h"

#include <gtest/gtest.h>

#include <memory>

#include "sprout/assets/audio_manager.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/io/player_prefs.h"
#include "sprout/engine/media/resources.h"
#include "sprout/engine/scene/tween.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/host/desktop_activity.h"
#include "sprout/launch/consent_dialog_test_support.h"

namespace sprout {
namespace {

using sprout::engine::GameObject;

class PolicyGateTest : public testing::ConsentDialogTest {
 protected:
  void TearDown() override {
    PolicyGate::SetPrivacyUrl("");
    EngineTest::TearDown();
  }

  // Makes the dialog as the launch page does and lets the engine start it.
  PolicyGate* Open() {
    GameObject* go = GameObject::Instantiate(PolicyGate::kTemplateName);
    EXPECT_NE(go, nullptr);
    if (!go) return nullptr;
    auto* gate = go->GetComponent<PolicyGate>();
    gate->onClose = [this] { ++closed; };
    RunFrames(1);
    return gate;
  }
  // Opens and waits until the panel is fully open.
  PolicyGate* OpenFully() {
    PolicyGate* gate = Open();
    RunFor(PolicyGate::kAnimationSeconds + 0.05);
    return gate;
  }
  static engine::Button* NoButton(PolicyGate* gate) {
    GameObject* no = gate->container->gameObject()->FindChild("NoBtn");
    return no ? no->GetComponent<engine::Button>() : nullptr;
  }
  static float Scale(PolicyGate* gate) { return gate->container->localScale.x; }
};

TEST_F(PolicyGateTest, TemplateSuppliesEveryFieldAndTheBuildsPrivacyAddress) {
  ASSERT_TRUE(engine::Templates::Has("PolicyGate"));
  GameObject* go = GameObject::Instantiate("PolicyGate");
  ASSERT_NE(go, nullptr);
  auto* gate = go->GetComponent<PolicyGate>();
  ASSERT_NE(gate, nullptr);
  EXPECT_TRUE(gate->mask);
  ASSERT_TRUE(gate->container);
  ASSERT_TRUE(gate->block);
  EXPECT_TRUE(gate->privacyBtn);
  EXPECT_TRUE(gate->yesBtn);
  EXPECT_NE(NoButton(gate), nullptr);
  EXPECT_FALSE(gate->onClose);
  EXPECT_FALSE(gate->url.empty());
  EXPECT_EQ(gate->url, PolicyGate::PrivacyUrl());
  // Closed until it starts; the blocker is up from the first frame.
  EXPECT_EQ(gate->container->localScale, engine::Vector3(0, 0, 0));
  EXPECT_TRUE(gate->block->activeSelf());
}

TEST_F(PolicyGateTest, PrivacyAddressOverrideIsReadAtConstructionAndAgainAtStart) {
  const std::string first =
      "https://privacy.example.test/policy?token=0123456789abcdefABCDEF0123456789";
  const std::string second =
      "https://privacy.example.test/policy?token=ZYXWVUTSRQPONMLKJIHGFEDCBA987654";
  PolicyGate::SetPrivacyUrl(first);
  GameObject* go = GameObject::Instantiate("PolicyGate");
  auto* gate = go->GetComponent<PolicyGate>();
  EXPECT_EQ(gate->url, first);
  PolicyGate::SetPrivacyUrl(second);
  RunFrames(1);
  EXPECT_EQ(gate->url, second);

  PolicyGate::SetPrivacyUrl("");
  EXPECT_NE(PolicyGate::PrivacyUrl(), second);
  EXPECT_FALSE(PolicyGate::PrivacyUrl().empty());
}

TEST_F(PolicyGateTest, OpensOverHalfASecondWithTouchesBlockedAndSurvivesSceneChanges) {
  PolicyGate* gate = Open();
  ASSERT_NE(gate, nullptr);
  RunFor(0.25);
  EXPECT_GT(Scale(gate), 0.0f);
  EXPECT_LT(Scale(gate), 1.0f);
  EXPECT_TRUE(gate->block->activeSelf());
  RunFor(0.2);
  EXPECT_LT(Scale(gate), 1.0f);
  EXPECT_TRUE(gate->block->activeSelf());
  RunFor(0.1);
  EXPECT_EQ(gate->container->localScale, engine::Vector3(1, 1, 1));
  EXPECT_FALSE(gate->block->activeSelf());
  EXPECT_TRUE(gate->gameObject()->activeSelf());
  EXPECT_EQ(closed, 0);

  engine::Ref<PolicyGate> kept(gate);
  engine::Ref<GameObject> other(GameObject::Create("scene object"));
  engine::SceneManager::Register("next", [] {});
  engine::SceneManager::LoadScene("next");
  RunFrames(2);
  EXPECT_FALSE(other);
  EXPECT_TRUE(kept);
}

TEST_F(PolicyGateTest, YesStoresAgreedAndClosesOverHalfASecondThenCallsOnClose) {
  PolicyGate* gate = OpenFully();
  EXPECT_EQ(engine::PlayerPrefs::GetInt("Agreed"), 0);
  ASSERT_TRUE(gate->yesBtn->Click());
  EXPECT_EQ(engine::PlayerPrefs::GetInt("Agreed"), 1);
  EXPECT_EQ(ButtonSounds(), 1);
  EXPECT_TRUE(gate->block->activeSelf());

  RunFor(0.45);
  EXPECT_GT(Scale(gate), 0.0f);
  EXPECT_TRUE(gate->gameObject()->activeSelf());
  EXPECT_EQ(closed, 0);
  RunFor(0.1);
  EXPECT_EQ(gate->container->localScale, engine::Vector3(0, 0, 0));
  EXPECT_FALSE(gate->gameObject()->activeSelf());
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(activity->CallsOf("quitGame").empty());

  // The answer is on disk at once and read back by the next launch.
  engine::World::Reset();
  EXPECT_EQ(engine::PlayerPrefs::GetInt("Agreed"), 1);
}

TEST_F(PolicyGateTest, NoQuitsTheApplicationThenCloses) {
  PolicyGate* gate = OpenFully();
  ASSERT_TRUE(NoButton(gate)->Click());
  EXPECT_EQ(ButtonSounds(), 1);
  EXPECT_EQ(activity->CallsOf("quitGame").size(), 1u);
  EXPECT_TRUE(engine::Application::quitRequested());
  EXPECT_FALSE(engine::PlayerPrefs::HasKey("Agreed"));
  EXPECT_TRUE(gate->block->activeSelf());
  RunFor(PolicyGate::kAnimationSeconds + 0.05);
  EXPECT_FALSE(gate->gameObject()->activeSelf());
  EXPECT_EQ(closed, 1);
}

TEST_F(PolicyGateTest, NoStillQuitsWhenTheHostCannotAndLogsWhy) {
  activity->settings.missingMethods = {"quitGame"};
  PolicyGate* gate = OpenFully();
  ASSERT_TRUE(NoButton(gate)->Click());
  EXPECT_TRUE(engine::Application::quitRequested());
  bool logged = false;
  for (auto& l : logs())
    logged |=
        l.type == engine::LogType::Error && l.text.rfind("PolicyGate>>> quitGame failed: ", 0) == 0;
  EXPECT_TRUE(logged);
  RunFor(PolicyGate::kAnimationSeconds + 0.05);
  EXPECT_EQ(closed, 1);
}

TEST_F(PolicyGateTest, PrivacyOpensThePolicyInTheApplicationAndKeepsTheDialogOpen) {
  PolicyGate::SetPrivacyUrl(
      "https://privacy.example.test/p?token=0123456789abcdef0123456789abcdef");
  PolicyGate* gate = OpenFully();
  ASSERT_TRUE(gate->privacyBtn->Click());
  EXPECT_EQ(ButtonSounds(), 1);
  auto opens = activity->CallsOf("openUrlInAPP");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].args, std::vector<std::string>{gate->url});
  RunFor(1.0);
  EXPECT_TRUE(gate->gameObject()->activeSelf());
  EXPECT_EQ(Scale(gate), 1.0f);
  EXPECT_FALSE(gate->block->activeSelf());
  EXPECT_FALSE(engine::PlayerPrefs::HasKey("Agreed"));
  EXPECT_EQ(closed, 0);
}

TEST_F(PolicyGateTest, ClosingDuringTheOpeningReplacesItAndKeepsTouchesBlocked) {
  PolicyGate* gate = Open();
  RunFor(0.2);
  gate->ClickedYesBtn();
  // Past the moment the opening would have ended and lowered the blocker.
  RunFor(0.4);
  EXPECT_TRUE(gate->block->activeSelf());
  EXPECT_TRUE(gate->gameObject()->activeSelf());
  EXPECT_LT(Scale(gate), 0.5f);
  RunFor(0.15);
  EXPECT_FALSE(gate->gameObject()->activeSelf());
  EXPECT_EQ(gate->container->localScale, engine::Vector3(0, 0, 0));
  EXPECT_EQ(closed, 1);
}

TEST_F(PolicyGateTest, ADialogDestroyedWhileClosingCallsNothing) {
  PolicyGate* gate = OpenFully();
  gate->ClickedYesBtn();
  engine::DestroyImmediate(gate->gameObject());
  RunFor(1.0);
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(engine::tween::ActiveCount(), 0);
}

}  // namespace
}  // namespace sprout
