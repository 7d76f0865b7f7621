/*
 * Plays ButtonScale frame by frame on a real object and compares the scale at the end of each
 * step. Make builds the object and runs the frame in which Start records the scale and subscribes
 * to the button, so a test has to call it before anything else.
 */
#include "sprout/ui/button_scale.h"

#include <gtest/gtest.h>

#include "sprout/engine/scene/rect_transform.h"
#include "sprout/engine/scene/tween.h"
#include "sprout/engine/scene/ui_elements.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout {
namespace {

using sprout::engine::Vector3;

class ButtonScaleTest : public engine::testing::EngineTest {
 public:
  void Make(Vector3 scale, bool withButton = true) {
    go = engine::GameObject::Create("Play");
    rt = engine::RectTransform::Of(go);
    rt->localScale = scale;
    // Has to be present before the frame below runs, because Start looks for the button only once.
    if (withButton) button = go->AddComponent<engine::Button>();
    bs = go->AddComponent<ButtonScale>();
    RunFrames(1);  // Start
  }
  void ExpectScale(Vector3 v) {
    EXPECT_NEAR(rt->localScale.x, v.x, 1e-5f);
    EXPECT_NEAR(rt->localScale.y, v.y, 1e-5f);
    EXPECT_NEAR(rt->localScale.z, v.z, 1e-5f);
  }

  engine::GameObject* go = nullptr;
  engine::RectTransform* rt = nullptr;
  engine::Button* button = nullptr;
  ButtonScale* bs = nullptr;
};

TEST_F(ButtonScaleTest, AClickSwingsWideTallAndBackInThreeSixthsOfASecond) {
  Make({1, 1, 1});
  EXPECT_EQ(bs->baseScale, 1);
  EXPECT_EQ(bs->btn.get(), button);
  button->Click();
  EXPECT_FALSE(bs->on);
  // A step lasts 0.5 / 3 = 1/6 s, which is 10 frames of 1/60 s.
  RunFrames(10);  // 1/6 s
  ExpectScale({1.14f, 0.86f, 1});
  button->Click();  // during the swing: ignored
  RunFrames(10);
  ExpectScale({0.86f, 1.14f, 1});
  RunFrames(10);
  // Exact equality holds because the last goal is the recorded scale itself, not a sum.
  EXPECT_EQ(rt->localScale, Vector3(1, 1, 1));
  EXPECT_TRUE(bs->on);
  RunFrames(10);
  EXPECT_EQ(rt->localScale, Vector3(1, 1, 1));  // the ignored click left nothing behind

  button->Click();  // after the end: plays again
  RunFrames(10);
  ExpectScale({1.14f, 0.86f, 1});
}

TEST_F(ButtonScaleTest, AnUnevenlyScaledButtonKeepsItsShape) {
  Make({2, 1, 3});
  button->Click();
  RunFrames(10);
  // The change is added, not multiplied: 2 + 0.14 and 1 - 0.14, with z untouched.
  ExpectScale({2.14f, 0.86f, 3});
  RunFrames(10);
  ExpectScale({1.86f, 1.14f, 3});
  RunFrames(10);
  EXPECT_EQ(rt->localScale, Vector3(2, 1, 3));
}

TEST_F(ButtonScaleTest, WithoutAButtonOnlyADirectCallPlays) {
  Make({1, 1, 1}, false);
  EXPECT_FALSE(bs->btn);
  RunFrames(10);
  ExpectScale({1, 1, 1});
  bs->PlayAnim();
  RunFrames(10);
  ExpectScale({1.14f, 0.86f, 1});
}

TEST_F(ButtonScaleTest, ASwingCutShortLetsTheNextPressPlay) {
  Make({1, 1, 1});
  struct Case {
    const char* what;
    std::function<void(ButtonScaleTest&)> cut;
    std::function<void(ButtonScaleTest&)> resume;
  };
  const Case cases[] = {
      {"object disabled mid-swing", [](ButtonScaleTest& t) { t.go->SetActive(false); },
       [](ButtonScaleTest& t) { t.go->SetActive(true); }},
      {"tweens killed", [](ButtonScaleTest& t) { engine::tween::Kill(t.go); },
       [](ButtonScaleTest&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    button->Click();
    // Five frames into the second step, so the cut hits a tween started from a completion callback
    // and not the first one.
    RunFrames(15);
    c.cut(*this);
    EXPECT_TRUE(bs->on);
    EXPECT_EQ(rt->localScale, Vector3(1, 1, 1));
    c.resume(*this);
    RunFrames(1);
    button->Click();
    RunFrames(10);
    ExpectScale({1.14f, 0.86f, 1});
    // The two remaining steps take 20 frames.
    RunFrames(20);
    EXPECT_TRUE(bs->on);
  }
}

TEST_F(ButtonScaleTest, ARemovedComponentNoLongerListensToTheButton) {
  Make({1, 1, 1});
  engine::Destroy(bs);
  RunFrames(1);
  // The button outlives the component, so a subscription left behind would call into a destroyed
  // object.
  EXPECT_TRUE(button->onClick.Empty());
  button->Click();
  RunFrames(10);
  EXPECT_EQ(rt->localScale, Vector3(1, 1, 1));
}

}  // namespace
}  // namespace sprout
