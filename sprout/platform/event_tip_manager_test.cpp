#include "sprout/platform/event_tip_manager.h"

#include <gtest/gtest.h>

#include "sprout/engine/scene/ui.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout {
namespace {

using sprout::engine::GameObject;

class EventTipManagerTest : public engine::testing::EngineTest {
 protected:
  void TearDown() override {
    // A test may have replaced the built-in template; registrations outlive the world.
    EventTipManager::RegisterTemplates();
    EngineTest::TearDown();
  }
  static const std::vector<GameObject*>& Tips() {
    return EventTipManager::Instance()->container->children();
  }
  static engine::Text* Info(GameObject* tip) {
    return tip->FindChild("info")->GetComponent<engine::Text>();
  }
};

TEST_F(EventTipManagerTest, TheOverlayIsBuiltFromItsTemplate) {
  EventTipManager* mgr = EventTipManager::Instance();
  ASSERT_NE(mgr, nullptr);
  EXPECT_EQ(mgr->gameObject()->name, "enentTip");
  ASSERT_TRUE(mgr->container);
  ASSERT_TRUE(mgr->tipTemplate);
  EXPECT_FALSE(mgr->tipTemplate->activeSelf());  // the template starts hidden
  EXPECT_NE(mgr->tipTemplate->FindChild("info"), nullptr);
  EXPECT_NE(mgr->tipTemplate->GetComponent<engine::CanvasGroup>(), nullptr);
  EXPECT_EQ(mgr->num, 1);
  EXPECT_EQ(EventTipManager::Instance(), mgr);
}

TEST_F(EventTipManagerTest, FirstTipShowsAtOnceTheNextWaitsUntilTheFirstIsTapped) {
  EventTipManager* mgr = EventTipManager::Instance();
  mgr->CreateTip("first");
  ASSERT_EQ(Tips().size(), 1u);
  GameObject* first = Tips().back();
  EXPECT_TRUE(first->activeSelf());
  EXPECT_EQ(first->name, "1");

  mgr->CreateTip("second");
  mgr->CreateTip("third");
  ASSERT_EQ(Tips().size(), 3u);
  EXPECT_EQ(Tips().back(), first);  // the last child is the oldest
  GameObject* second = Tips()[1];
  EXPECT_EQ(second->name, "2");
  EXPECT_EQ(Tips()[0]->name, "3");
  EXPECT_FALSE(second->activeSelf());
  RunFrames(30);
  EXPECT_FALSE(second->activeSelf());

  engine::Ref<GameObject> firstRef(first);
  ASSERT_TRUE(first->GetComponent<engine::Button>()->Click());  // a tap on the shown tip
  EXPECT_TRUE(second->activeSelf());
  EXPECT_EQ(Tips().size(), 2u);
  RunFrames(1);
  EXPECT_FALSE(firstRef);  // destroyed at the end of the frame
  EXPECT_EQ(Info(Tips().back())->text, "second");
  EXPECT_EQ(mgr->num, 4);
}

TEST_F(EventTipManagerTest, SizingAndLineBreaks) {
  struct Case {
    std::string tip;
    float width, height;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"abc", 48, 45, "abc"},
      {"Event:update_start (sub_app_id:mainapp)", 16 * 19, 90,
       "Event:update_start \n(sub_app_id:mainapp)"},
      {"Event:x (a:1) (bb:22)", 16 * 8, 135, "Event:x \n(a:1) \n(bb:22)"},
      {"a((b", 16, 135, "a\n(\n(b"},
      {"", 0, 45, ""},
      {"h\xC3\xA9llo", 80, 45, "h\xC3\xA9llo"},  // characters, not bytes
  };
  EventTipManager* mgr = EventTipManager::Instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tip);
    mgr->CreateTip(c.tip);
    GameObject* tip = Tips().front();  // the newest
    engine::Rect r = engine::RectTransform::Of(tip)->rect();
    EXPECT_FLOAT_EQ(r.width, c.width);
    EXPECT_FLOAT_EQ(r.height, c.height);
    EXPECT_EQ(Info(tip)->text, c.shown);
    EXPECT_EQ(engine::RectTransform::Of(tip)->localScale.x, 1);
  }
}

TEST_F(EventTipManagerTest, ClickTipStopsTheFadeWithoutCompletingIt) {
  EventTipManager* mgr = EventTipManager::Instance();
  mgr->CreateTip("one");
  auto* group = Tips().back()->GetComponent<engine::CanvasGroup>();
  RunFrames(2);
  ASSERT_TRUE(engine::tween::IsTweening(group));
  float alpha = group->alpha;
  EXPECT_LT(alpha, 1.0f);
  mgr->ClickTip();
  EXPECT_FALSE(engine::tween::IsTweening(group));
  EXPECT_EQ(group->alpha, alpha);
  EXPECT_TRUE(Tips().empty());
  mgr->ClickTip();  // nothing left: no harm
}

TEST_F(EventTipManagerTest, TheOverlaySurvivesSceneChangesAndStaysSingle) {
  engine::SceneManager::Register("Other", [] {});
  EventTipManager* mgr = EventTipManager::Instance();
  engine::SceneManager::LoadScene("Other");
  RunFrames(2);
  EXPECT_EQ(EventTipManager::Instance(), mgr);

  GameObject* second = GameObject::Instantiate(EventTipManager::kTemplate);
  ASSERT_NE(second, nullptr);
  engine::Ref<GameObject> secondRef(second);
  RunFrames(1);
  EXPECT_FALSE(secondRef);
  EXPECT_EQ(EventTipManager::Instance(), mgr);
}

TEST_F(EventTipManagerTest, NoOverlayWhenTheTemplateCannotBeBuilt) {
  engine::Templates::Register(EventTipManager::kTemplate, []() -> GameObject* { return nullptr; });
  EXPECT_EQ(EventTipManager::Instance(), nullptr);
  EXPECT_EQ(GameObject::Find("enentTip"), nullptr);
}

}  // namespace
}  // namespace sprout
