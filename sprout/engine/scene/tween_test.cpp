/*
 * Steps tweens through simulated frames and checks the values they write, the callbacks they fire
 * and the state of their handles. A test starts a tween on a component or on a plain variable
 * reached by getter and setter lambdas, advances time with RunFrames or RunFor, then reads the
 * value back. Sixty frames make one second, so frame counts translate directly into tween
 * progress. Values halfway are compared with a tolerance, while end values are mostly compared
 * exactly, because a finished tween must land on its target without rounding. Lambdas often point
 * at local variables, which therefore have to outlive the frames that use them.
 */
#include "sprout/engine/scene/tween.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/scene/rect_transform.h"
#include "sprout/engine/scene/transform.h"
#include "sprout/engine/scene/ui_elements.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

using tween::Ease;
using tween::LoopType;
using tween::TweenHandle;

class TweenTest : public testing::EngineTest {
 protected:
  // Starts at 0 because an Image is full by default, which would leave a tween to 1 nothing to
  // move.
  Image* MakeImage(float fill = 0) {
    GameObject* go = GameObject::Create("Bar");
    Image* img = go->AddComponent<Image>();
    img->set_fillAmount(fill);
    return img;
  }
  // A float tween over a plain variable; no target.
  TweenHandle FloatTween(float* v, float end, float duration) {
    // The lambdas copy the pointer, not the float, so the tween sees changes made to the variable
    // from outside while it runs.
    return tween::To([v] { return *v; }, [v](float x) { *v = x; }, end, duration);
  }
};

TEST_F(TweenTest, FillAmountReachesExactlyOneAfterOneSecondAndCompletesOnce) {
  Image* img = MakeImage(0);
  int completed = 0;
  TweenHandle h = tween::FillAmount(img, 1, 1).OnComplete([&] { ++completed; });
  EXPECT_TRUE(h.IsActive());

  RunFrames(30);
  // The default ease is OutQuad: half the time, three quarters of the way.
  EXPECT_NEAR(img->fillAmount(), 0.75f, 1e-4f);
  // At frame 59 OutQuad gives 1 - (1/60)^2, about 0.9997, so the value is still below 1 and
  // completion must not have fired yet.
  RunFrames(29);
  EXPECT_LT(img->fillAmount(), 1.0f);
  EXPECT_EQ(completed, 0);
  EXPECT_TRUE(h.IsActive());

  // The sixtieth frame has to end the tween even though the time is a sum of rounded steps, and
  // the value must be 1 exactly.
  RunFrames(1);
  EXPECT_EQ(img->fillAmount(), 1.0f);
  EXPECT_EQ(completed, 1);
  EXPECT_FALSE(h.IsActive());

  // Another second would expose a tween that completes again or lingers in the active list.
  RunFrames(60);
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(tween::ActiveCount(), 0);
}

TEST_F(TweenTest, EaseValuesAtStartMiddleAndEnd) {
  const Ease all[] = {
      Ease::Linear,      Ease::InSine,    Ease::OutSine,    Ease::InOutSine,  Ease::InQuad,
      Ease::OutQuad,     Ease::InOutQuad, Ease::InCubic,    Ease::OutCubic,   Ease::InOutCubic,
      Ease::InQuart,     Ease::OutQuart,  Ease::InOutQuart, Ease::InQuint,    Ease::OutQuint,
      Ease::InOutQuint,  Ease::InExpo,    Ease::OutExpo,    Ease::InOutExpo,  Ease::InCirc,
      Ease::OutCirc,     Ease::InOutCirc, Ease::InElastic,  Ease::OutElastic, Ease::InOutElastic,
      Ease::InBack,      Ease::OutBack,   Ease::InOutBack,  Ease::InBounce,   Ease::OutBounce,
      Ease::InOutBounce,
  };
  for (Ease e : all) {
    SCOPED_TRACE(int(e));
    // The ends are compared exactly because the bare formulas can miss them: an exponential
    // 2^(10(t - 1)) gives about 0.001 at t = 0, not 0.
    EXPECT_EQ(tween::Evaluate(e, 0), 0.0f);
    EXPECT_EQ(tween::Evaluate(e, 1), 1.0f);
    // Outside 0..1 is clamped.
    EXPECT_EQ(tween::Evaluate(e, -0.5f), 0.0f);
    EXPECT_EQ(tween::Evaluate(e, 2), 1.0f);
  }

  struct Case {
    Ease ease;
    float t;
    float expected;
  };
  // The input is clamped but the result is not: InBack dips below 0 and OutBack passes 1.
  // InOutQuad at 0.25 is 2 * 0.25^2 = 0.125, and InBounce mirrors OutBounce, 1 - 0.765625 =
  // 0.234375.
  const Case cases[] = {
      {Ease::Linear, 0.5f, 0.5f},
      {Ease::Linear, 0.25f, 0.25f},
      {Ease::InSine, 0.5f, 0.29289322f},
      {Ease::OutSine, 0.5f, 0.70710678f},
      {Ease::InOutSine, 0.5f, 0.5f},
      {Ease::InQuad, 0.5f, 0.25f},
      {Ease::OutQuad, 0.5f, 0.75f},
      {Ease::OutQuad, 0.25f, 0.4375f},
      {Ease::InOutQuad, 0.5f, 0.5f},
      {Ease::InOutQuad, 0.25f, 0.125f},
      {Ease::InCubic, 0.5f, 0.125f},
      {Ease::OutCubic, 0.5f, 0.875f},
      {Ease::InOutCubic, 0.5f, 0.5f},
      {Ease::InQuart, 0.5f, 0.0625f},
      {Ease::OutQuart, 0.5f, 0.9375f},
      {Ease::InQuint, 0.5f, 0.03125f},
      {Ease::OutQuint, 0.5f, 0.96875f},
      {Ease::InExpo, 0.5f, 0.03125f},
      {Ease::OutExpo, 0.5f, 0.96875f},
      {Ease::InOutExpo, 0.5f, 0.5f},
      {Ease::InCirc, 0.5f, 0.13397460f},
      {Ease::OutCirc, 0.5f, 0.86602540f},
      {Ease::InBack, 0.5f, -0.0876975f},
      {Ease::OutBack, 0.5f, 1.0876975f},
      {Ease::InOutBack, 0.5f, 0.5f},
      {Ease::OutBounce, 0.5f, 0.765625f},
      {Ease::InBounce, 0.5f, 0.234375f},
      {Ease::InOutBounce, 0.5f, 0.5f},
      {Ease::OutElastic, 0.5f, 0.97836626f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ease " << int(c.ease) << " at " << c.t);
    EXPECT_NEAR(tween::Evaluate(c.ease, c.t), c.expected, 1e-5f);
  }

  // Overshoot 0 turns the Back eases into plain cubics.
  EXPECT_NEAR(tween::Evaluate(Ease::OutBack, 0.3f, 0), tween::Evaluate(Ease::OutCubic, 0.3f),
              1e-6f);
}

TEST_F(TweenTest, EaseShapesTheTweenedValue) {
  float v = 0;
  // Half the time under InQuad is 0.5^2 = 0.25 of the way, so 2.5 out of 10.
  FloatTween(&v, 10, 1).SetEase(Ease::InQuad);
  RunFrames(30);
  EXPECT_NEAR(v, 2.5f, 1e-3f);
  float w = 0;
  // A function can stand in for a named ease; at half time it returns 0.5^3 = 0.125. The tween on
  // v is still running and shares these frames.
  FloatTween(&w, 1, 1).SetEase([](float t) { return t * t * t; });
  RunFrames(30);
  EXPECT_NEAR(w, 0.125f, 1e-4f);
  RunFrames(30);
  EXPECT_EQ(w, 1.0f);
}

TEST_F(TweenTest, KillByTargetWithAndWithoutCompleting) {
  for (bool complete : {false, true}) {
    SCOPED_TRACE(complete);
    Image* img = MakeImage(0);
    int completed = 0, killed = 0;
    TweenHandle h = tween::FillAmount(img, 1, 1)
                        .SetEase(Ease::Linear)
                        .OnComplete([&] { ++completed; })
                        .OnKill([&] { ++killed; });
    RunFrames(30);
    float mid = img->fillAmount();
    EXPECT_NEAR(mid, 0.5f, 1e-4f);

    // Kill returns how many tweens it ended. Without completing, the value freezes near 0.5; with
    // it, the value jumps to 1 and OnComplete fires as well. OnKill fires once either way.
    EXPECT_EQ(tween::Kill(img, complete), 1);
    EXPECT_FALSE(h.IsActive());
    EXPECT_EQ(img->fillAmount(), complete ? 1.0f : mid);
    EXPECT_EQ(completed, complete ? 1 : 0);
    EXPECT_EQ(killed, 1);

    // Running past the planned end shows that the killed tween neither writes nor calls back
    // again, and the second Kill finds nothing to end.
    RunFrames(60);
    EXPECT_EQ(img->fillAmount(), complete ? 1.0f : mid);
    EXPECT_EQ(completed, complete ? 1 : 0);
    EXPECT_EQ(killed, 1);
    EXPECT_EQ(tween::Kill(img, complete), 0);
  }
}

TEST_F(TweenTest, KillOnGameObjectEndsTheTweensOfItsComponents) {
  GameObject* go = GameObject::Create("Logo");
  auto* rt = go->AddComponent<RectTransform>();
  auto* img = go->AddComponent<Image>();
  GameObject* other = GameObject::Create("Other");
  auto* otherImg = other->AddComponent<Image>();
  otherImg->set_fillAmount(0);

  // Two of the three tweens belong to components of go; the third, on another object, must survive
  // the kill below.
  tween::Scale(rt, 2.0f, 1);
  tween::Fade(img, 0, 1);
  tween::FillAmount(otherImg, 1, 1);
  EXPECT_TRUE(tween::IsTweening(go));
  EXPECT_TRUE(tween::IsTweening(img));
  EXPECT_EQ(tween::ActiveCount(), 3);

  // Given an object, Kill also matches tweens whose target is one of its components, hence 2.
  EXPECT_EQ(tween::Kill(go), 2);
  EXPECT_FALSE(tween::IsTweening(go));
  EXPECT_TRUE(tween::IsTweening(otherImg));
  RunFrames(60);
  EXPECT_EQ(otherImg->fillAmount(), 1.0f);
}

TEST_F(TweenTest, HandleKillAndCompleteAreIdempotent) {
  float v = 0;
  int completed = 0;
  TweenHandle h = FloatTween(&v, 4, 1).OnComplete([&] { ++completed; });
  // Complete writes the end value at once, with no frame run in between. The repeat and the Kill
  // after it must not raise the count.
  h.Complete();
  EXPECT_EQ(v, 4.0f);
  h.Complete();
  h.Kill();
  EXPECT_EQ(completed, 1);
  // The setters of an ended tween do nothing.
  h.SetEase(Ease::Linear).SetDelay(1).OnComplete([&] { completed += 10; });
  // If the setters had revived the tween or replaced its callback, completed would be 11 by now.
  RunFrames(10);
  EXPECT_EQ(completed, 1);
}

TEST_F(TweenTest, UnscaledTweenRunsWhileTimeIsStoppedScaledOneWaits) {
  float scaled = 0, unscaled = 0;
  int scaledDone = 0, unscaledDone = 0;
  FloatTween(&scaled, 1, 1).OnComplete([&] { ++scaledDone; });
  FloatTween(&unscaled, 1, 1).SetUpdate(true).OnComplete([&] { ++unscaledDone; });
  // Both tweens start at normal speed; only the one set to unscaled time goes on once the scale
  // drops to 0. The other keeps its place and needs a full second after the scale is restored.
  Time::setTimeScale(0);
  RunFrames(60);
  EXPECT_EQ(unscaled, 1.0f);
  EXPECT_EQ(unscaledDone, 1);
  EXPECT_EQ(scaled, 0.0f);
  EXPECT_EQ(scaledDone, 0);

  Time::setTimeScale(1);
  RunFrames(60);
  EXPECT_EQ(scaled, 1.0f);
  EXPECT_EQ(scaledDone, 1);
}

TEST_F(TweenTest, HalfTimeScaleTakesTwiceAsLong) {
  float v = 0;
  FloatTween(&v, 1, 1).SetEase(Ease::Linear);
  Time::setTimeScale(0.5f);
  // One real second at half speed advances the tween by 0.5 s, so it takes 120 frames to end.
  RunFrames(60);
  EXPECT_NEAR(v, 0.5f, 1e-4f);
  RunFrames(60);
  EXPECT_EQ(v, 1.0f);
}

TEST_F(TweenTest, DestroyedTargetStopsTheTweenSilently) {
  for (bool immediate : {false, true}) {
    SCOPED_TRACE(immediate);
    Image* img = MakeImage(0);
    int callbacks = 0;
    TweenHandle h = tween::FillAmount(img, 1, 1)
                        .OnComplete([&] { ++callbacks; })
                        .OnKill([&] { ++callbacks; })
                        .OnUpdate([&] { ++callbacks; });
    RunFrames(10);
    // OnUpdate has been counting during the first ten frames, so the counter restarts to catch
    // only what follows the destruction. The single call allowed after Destroy is that frame's
    // OnUpdate; neither OnComplete nor OnKill may fire.
    callbacks = 0;
    if (immediate)
      DestroyImmediate(img->gameObject());
    else
      Destroy(img->gameObject());
    RunFrames(120);
    EXPECT_FALSE(h.IsActive());
    EXPECT_EQ(tween::ActiveCount(), 0);
    // Destroy takes effect at the end of the frame, so that frame may still have moved it.
    EXPECT_EQ(callbacks, immediate ? 0 : 1);
    h.Kill(true);  // a no-op on a tween whose target is gone
    EXPECT_EQ(callbacks, immediate ? 0 : 1);
  }
}

TEST_F(TweenTest, DestroyingTheTargetInsideACallbackIsSafe) {
  Image* img = MakeImage(0);
  // The callback destroys the target of the tween that is calling it. It may run only once, since
  // a second call would go through a pointer to a destroyed image. The fade on the same image has
  // to end too.
  tween::FillAmount(img, 1, 1).OnUpdate([img] { DestroyImmediate(img->gameObject()); });
  tween::Fade(img, 0, 1);
  RunFrames(5);
  EXPECT_EQ(tween::ActiveCount(), 0);
}

TEST_F(TweenTest, DelayCapturesTheStartValueWhenItEnds) {
  float v = 0;
  TweenHandle h = FloatTween(&v, 1, 0.5f).SetEase(Ease::Linear).SetDelay(0.5f);
  RunFrames(15);
  EXPECT_EQ(v, 0.0f);
  EXPECT_TRUE(h.IsPlaying());
  v = 0.5f;  // moved by someone else while the tween waits
  // The first 15 frames use up the rest of the delay, and the start value is then read as 0.5. The
  // other 15 are half of the run: 0.5 + (1 - 0.5) * 0.5 = 0.75. A start value read at creation
  // would give 0.5 instead.
  RunFrames(15 + 15);
  EXPECT_NEAR(v, 0.75f, 1e-4f);
  RunFrames(15);
  EXPECT_EQ(v, 1.0f);
  EXPECT_FALSE(h.IsActive());
}

TEST_F(TweenTest, TweenCreatedDuringAFrameFirstMovesInTheNextOne) {
  float a = 0, b = 0;
  std::vector<float> bAtComplete;
  // Declared outside the callback so that the handle of the tween started there can be examined
  // after the frames have run.
  TweenHandle second;
  FloatTween(&a, 1, 0.5f).OnComplete([&] {
    second = FloatTween(&b, 1, 0.5f).SetEase(Ease::Linear);
    bAtComplete.push_back(b);
  });
  // The first tween completes in the thirtieth frame and starts the second within it. That frame's
  // time must not count for the new tween, so b is still 0.
  RunFrames(30);
  EXPECT_EQ(a, 1.0f);
  ASSERT_TRUE(second.IsActive());
  EXPECT_EQ(b, 0.0f);
  RunFrames(15);
  EXPECT_NEAR(b, 0.5f, 1e-4f);
  RunFrames(15);
  EXPECT_EQ(b, 1.0f);
  EXPECT_EQ(bAtComplete.size(), 1u);
}

// Starts a tween from its first Update, i.e. inside a frame before the tween pass.
class StartsTweenInUpdate : public Component {
 public:
  float value = 0;
  bool started = false;
  TweenHandle handle;
  void Update() override {
    // The exchange returns the old flag, so only the first Update gets past this line.
    if (std::exchange(started, true)) return;
    handle = tween::To([this] { return value; }, [this](float v) { value = v; }, 1.0f, 0.5f)
                 .SetEase(Ease::Linear);
  }
};

TEST_F(TweenTest, TweenStartedInUpdateCountsFromItsOwnFrame) {
  auto* c = GameObject::Create("Starter")->AddComponent<StartsTweenInUpdate>();
  // The tween pass of this frame comes after Update and already finds the new tween, yet must
  // leave its value at 0.
  RunFrames(1);
  ASSERT_TRUE(c->handle.IsActive());
  EXPECT_EQ(c->value, 0.0f);
  RunFrames(15);
  EXPECT_NEAR(c->value, 0.5f, 1e-4f);
  // That makes 29 of the 30 frames a 0.5 s tween lasts, not counting the one that created it. The
  // next frame must finish it exactly.
  RunFrames(14);
  EXPECT_LT(c->value, 1.0f);
  RunFrames(1);
  EXPECT_EQ(c->value, 1.0f);
}

TEST_F(TweenTest, CallbacksMayKillOtherTweensAndThemselves) {
  float a = 0, b = 0, c = 0;
  int bDone = 0, cUpdates = 0;
  TweenHandle tb = FloatTween(&b, 1, 2).OnComplete([&] { ++bDone; });
  // Kills another tween from inside the tween pass, a quarter of the way through its two seconds.
  // A plain Kill does not complete it, so bDone stays 0.
  FloatTween(&a, 1, 0.5f).OnComplete([&] { tb.Kill(); });
  // The handle is declared before the tween is built because the callback captures it by
  // reference; it is assigned before any frame runs.
  TweenHandle tc;
  tc = FloatTween(&c, 1, 1).OnUpdate([&] {
    if (++cUpdates == 3) tc.Kill();
  });
  // Longer than the two seconds of the longest tween, so b staying below 1 shows that the kill
  // held.
  RunFrames(200);
  EXPECT_EQ(a, 1.0f);
  EXPECT_LT(b, 1.0f);
  EXPECT_EQ(bDone, 0);
  EXPECT_EQ(cUpdates, 3);
  EXPECT_LT(c, 1.0f);
  EXPECT_EQ(tween::ActiveCount(), 0);
}

TEST_F(TweenTest, ExceptionInACallbackIsLoggedAndOtherTweensGoOn) {
  float a = 0, b = 0;
  int bDone = 0;
  // Both tweens complete in the same frame. The exception must not stop the second one's callback,
  // nor undo the end value already written for a.
  FloatTween(&a, 1, 0.5f).OnComplete([] { throw std::runtime_error("boom"); });
  FloatTween(&b, 1, 0.5f).OnComplete([&] { ++bDone; });
  RunFrames(30);
  EXPECT_EQ(bDone, 1);
  EXPECT_EQ(a, 1.0f);
  bool logged = false;
  for (const auto& l : logs())
    logged = logged || (l.type == LogType::Exception && l.text == "boom");
  EXPECT_TRUE(logged);
}

TEST_F(TweenTest, Loops) {
  struct Case {
    LoopType type;
    int loops;
    float seconds;  // after this much time
    float expected;
    bool active;
  };
  // Worked through: Yoyo at 1.25 s is a quarter into its way back, 1 - 0.25 = 0.75, so an even
  // number of loops ends at 0 and an odd one at 1. Incremental starts its second loop from 1 and
  // reaches 1.5 halfway. A count of -1 repeats without end, so 10.5 s is halfway through the
  // eleventh loop.
  const Case cases[] = {
      {LoopType::Restart, 3, 1.5f, 0.5f, true},      {LoopType::Restart, 3, 3.0f, 1.0f, false},
      {LoopType::Yoyo, 2, 1.25f, 0.75f, true},       {LoopType::Yoyo, 2, 2.0f, 0.0f, false},
      {LoopType::Yoyo, 3, 3.0f, 1.0f, false},        {LoopType::Incremental, 2, 1.5f, 1.5f, true},
      {LoopType::Incremental, 2, 2.0f, 2.0f, false}, {LoopType::Restart, -1, 10.5f, 0.5f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.type) << " x" << c.loops << " at " << c.seconds);
    float v = 0;
    int done = 0;
    TweenHandle h =
        FloatTween(&v, 1, 1).SetEase(Ease::Linear).SetLoops(c.loops, c.type).OnComplete([&] {
          ++done;
        });
    RunFor(c.seconds);
    EXPECT_NEAR(v, c.expected, 1e-4f);
    EXPECT_EQ(h.IsActive(), c.active);
    // OnComplete fires once after the last loop, not after each one.
    EXPECT_EQ(done, c.active ? 0 : 1);
    // Some cases are still looping here, and their lambdas refer to v and done, which go out of
    // scope with this pass.
    h.Kill();
  }
}

TEST_F(TweenTest, RectTransformTweens) {
  GameObject* go = GameObject::Create("Spinner");
  auto* rt = go->AddComponent<RectTransform>();
  // From 350 to 10 the short way is 20 degrees forward, so the midpoint is 360 and the turn
  // arrives at 370. The end is still written as the requested 10.
  rt->localEulerAngles = {0, 0, 350};
  tween::LocalRotate(rt, {0, 0, 10}, 1).SetEase(Ease::Linear);
  RunFrames(30);
  EXPECT_NEAR(rt->localEulerAngles.z, 360.0f, 1e-3f);  // the short way, through 360
  RunFrames(30);
  EXPECT_EQ(rt->localEulerAngles.z, 10.0f);

  rt->localEulerAngles = Vector3::zero;
  // FastBeyond360 takes the angle literally and makes a whole turn; the short way from 0 to -360
  // would be no movement at all.
  tween::LocalRotate(go, {0, 0, -360}, 1, tween::RotateMode::FastBeyond360).SetEase(Ease::Linear);
  RunFrames(30);
  EXPECT_NEAR(rt->localEulerAngles.z, -180.0f, 1e-3f);
  RunFrames(30);
  EXPECT_EQ(rt->localEulerAngles.z, -360.0f);

  tween::Scale(go, Vector3(2, 3, 1), 0.5f);
  tween::LocalMove(rt, Vector3(100, -50, 0), 0.5f);
  RunFor(0.5);
  EXPECT_EQ(rt->localScale, Vector3(2, 3, 1));
  EXPECT_EQ(rt->localPosition(), Vector3(100, -50, 0));
  EXPECT_EQ(rt->anchoredPosition, Vector2(100, -50));

  tween::AnchorPos(rt, Vector2(0, 0), 0.5f);
  RunFor(0.5);
  EXPECT_EQ(rt->anchoredPosition, Vector2(0, 0));
}

TEST_F(TweenTest, FadeTweensAlpha) {
  GameObject* go = GameObject::Create("Panel");
  auto* group = go->AddComponent<CanvasGroup>();
  auto* text = go->AddComponent<Text>();
  text->color = Color(0.2f, 0.4f, 0.6f, 1);
  tween::Fade(group, 0, 0.5f);
  // Only alpha is tweened, so the comparison of the whole colour below also proves that red, green
  // and blue were left alone.
  tween::Fade(text, 0.25f, 0.5f);
  RunFor(0.5);
  EXPECT_EQ(group->alpha, 0.0f);
  EXPECT_EQ(text->color, Color(0.2f, 0.4f, 0.6f, 0.25f));
}

TEST_F(TweenTest, VectorAndColorTo) {
  Vector2 v2;
  Color col = Color::black;
  tween::To([&] { return v2; }, [&](Vector2 v) { v2 = v; }, Vector2(4, 8), 1).SetEase(Ease::Linear);
  tween::To([&] { return col; }, [&](Color c) { col = c; }, Color::white, 1).SetEase(Ease::Linear);
  // A quarter of the way gives (1, 2) out of (4, 8) and 0.25 for red. Black and white are both
  // opaque, so alpha stays at 1 throughout.
  RunFrames(15);
  EXPECT_NEAR(v2.x, 1.0f, 1e-4f);
  EXPECT_NEAR(v2.y, 2.0f, 1e-4f);
  EXPECT_NEAR(col.r, 0.25f, 1e-4f);
  EXPECT_EQ(col.a, 1.0f);
  RunFrames(45);
  EXPECT_EQ(v2, Vector2(4, 8));
  EXPECT_EQ(col, Color::white);
}

TEST_F(TweenTest, PauseAndPlay) {
  float v = 0;
  TweenHandle h = FloatTween(&v, 1, 1).SetEase(Ease::Linear);
  RunFrames(30);
  h.Pause();
  EXPECT_FALSE(h.IsPlaying());
  EXPECT_TRUE(h.IsActive());
  // A paused tween stays active but no longer counts as a reason for the engine to run frames.
  EXPECT_FALSE(Engine::hooks().tweensActive());
  // A second spent paused must not count: the value holds at 0.5, and after Play the tween needs
  // its remaining 30 frames.
  RunFrames(60);
  EXPECT_NEAR(v, 0.5f, 1e-4f);
  h.Play();
  EXPECT_TRUE(Engine::hooks().tweensActive());
  RunFrames(30);
  EXPECT_EQ(v, 1.0f);
  EXPECT_FALSE(Engine::hooks().tweensActive());
}

TEST_F(TweenTest, ZeroDurationEndsOnTheNextFrame) {
  float v = 0;
  int done = 0;
  FloatTween(&v, 3, 0).OnComplete([&] { ++done; });
  // A NaN duration behaves like 0 and ends on the next frame. Neither tween writes anything at
  // creation.
  FloatTween(&v, 3, std::nanf("")).OnComplete([&] { ++done; });
  EXPECT_EQ(v, 0.0f);
  RunFrames(1);
  EXPECT_EQ(v, 3.0f);
  EXPECT_EQ(done, 2);
}

TEST_F(TweenTest, NullTargetsGiveInactiveHandles) {
  // Setters chained on the inactive handle are harmless, so callers need not test it before
  // configuring the tween.
  TweenHandle h = tween::FillAmount(nullptr, 1, 1).SetEase(Ease::Linear).OnComplete([] {});
  EXPECT_FALSE(h.IsActive());
  GameObject* bare = GameObject::Create("Bare");
  EXPECT_FALSE(tween::Scale(bare, 2.0f, 1).IsActive());
  // An empty getter leaves the tween with no way to read its start value, so it is refused.
  EXPECT_FALSE(tween::To(
                   std::function<float()>(), [](float) {}, 1, 1)
                   .IsActive());
  EXPECT_EQ(tween::ActiveCount(), 0);
  EXPECT_LOGGED("tween FillAmount: target is null");
  EXPECT_LOGGED("tween Scale: 'Bare' has no Transform");
  // Runs frames to show that the refused tweens left nothing behind for the tween pass to trip
  // over.
  RunFrames(2);
}

TEST_F(TweenTest, SetTargetLinksAGenericTween) {
  GameObject* go = GameObject::Create("Holder");
  auto* rt = go->AddComponent<RectTransform>();
  float v = 0;
  // The target ties the tween to that component's lifetime, so destroying its object ends the
  // tween even though the value lives elsewhere.
  TweenHandle h = FloatTween(&v, 1, 1).SetTarget(rt);
  EXPECT_TRUE(tween::IsTweening(rt));
  EXPECT_TRUE(tween::IsTweening(go));
  Destroy(go);
  RunFrames(2);
  EXPECT_FALSE(h.IsActive());

  int id = 0;
  // An arbitrary address can serve as an identifier; the cast selects the overload for plain
  // pointers.
  TweenHandle byId = FloatTween(&v, 1, 1).SetTarget(static_cast<const void*>(&id));
  EXPECT_EQ(tween::Kill(&id), 1);
  EXPECT_FALSE(byId.IsActive());
}

TEST_F(TweenTest, WorldResetDropsEveryTweenWithoutCallbacks) {
  float v = 0;
  int callbacks = 0;
  TweenHandle h =
      FloatTween(&v, 1, 1).OnComplete([&] { ++callbacks; }).OnKill([&] { ++callbacks; });
  RunFrames(5);
  // Unlike Kill, a reset does not call OnKill.
  World::Reset();
  EXPECT_FALSE(h.IsActive());
  EXPECT_EQ(tween::ActiveCount(), 0);
  RunFrames(60);
  EXPECT_EQ(callbacks, 0);
}

TEST_F(TweenTest, ActiveTweensKeepTheLoopAwake) {
  float v = 0;
  // With nothing to animate the loop may rest after this frame, so the demand for frames seen
  // below comes from the tween alone.
  RunFrames(1);
  EXPECT_FALSE(Engine::NeedsFrame());
  FloatTween(&v, 1, 0.25f);
  EXPECT_TRUE(Engine::NeedsFrame());
  RunFor(0.25);
  EXPECT_EQ(v, 1.0f);
  EXPECT_FALSE(Engine::NeedsFrame());
}

// A tween that cannot move its value in the next frame lets the loop sleep until it can, and
// still ends on time.
TEST_F(TweenTest, TweensThatCannotMoveLetTheLoopSleepUntilTheyCan) {
  struct Case {
    const char* what;
    float from, to, delay, timeScale;
    bool unscaled, onUpdate;
    bool needsFrame;  // after the first frame
    double deadline;  // real seconds then; < 0: none
  };
  const double f = 1.0 / 60;
  // Each deadline is what remains after one frame. At half speed that frame uses f / 2 of the
  // delay and the rest takes twice as long: (0.5 - 1/120) * 2 = 0.983 s. A value already at its
  // end needs no frames but must still complete on time. With game time stopped, a scaled tween
  // has no deadline at all.
  const Case cases[] = {
      {"moving", 0, 1, 0, 1, false, false, true, -1},
      {"waiting out a delay", 0, 1, 0.5f, 1, false, false, false, 0.5 - f},
      {"delay at half speed", 0, 1, 0.5f, 0.5f, false, false, false, (0.5 - f / 2) * 2},
      {"starts where it ends", 1, 1, 0, 1, false, false, false, 1 - f},
      {"still but reports every frame", 1, 1, 0, 1, false, true, true, -1},
      {"game time stands still", 0, 1, 0, 0, false, false, false, -1},
      {"unscaled while game time stands still", 0, 1, 0, 0, true, false, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Time::setTimeScale(c.timeScale);
    float v = c.from;
    int completed = 0;
    TweenHandle h = FloatTween(&v, c.to, 1).SetDelay(c.delay).SetUpdate(c.unscaled).OnComplete([&] {
      ++completed;
    });
    // A callback on every update demands every frame, even when the value itself stands still.
    if (c.onUpdate) h.OnUpdate([] {});
    RunFrames(1);
    EXPECT_EQ(Engine::NeedsFrame(), c.needsFrame);
    if (c.deadline < 0)
      EXPECT_LT(Engine::SecondsToNextDeadline(), 0);
    else
      EXPECT_NEAR(Engine::SecondsToNextDeadline(), c.deadline, 1e-4);
    // At scale 0 a scaled tween would never end, and the division would be by zero. Otherwise the
    // delay and the one-second run are stretched by the scale: (0.5 + 1) / 0.5 = 3 s.
    if (c.timeScale > 0) {
      RunFor((c.delay + 1.0) / c.timeScale);
      EXPECT_EQ(completed, 1);
      EXPECT_EQ(v, c.to);
      EXPECT_FALSE(Engine::NeedsFrame());
    }
  }
}

TEST_F(TweenTest, PlainTransformsTweenLocallyAndInTheWorld) {
  GameObject* parent = GameObject::Create("Parent");
  Transform* pt = Transform::Of(parent);
  pt->set_localPosition({10, 0, 0});
  // The offset and scale make local and world coordinates differ, so a mix-up between the two
  // would show in the world move below.
  pt->localScale = {2, 2, 2};
  GameObject* go = GameObject::Create("Node");
  go->SetParent(parent);
  Transform* t = Transform::Of(go);

  tween::LocalMove(go, {1, 1, 0}, 0.5f).SetEase(Ease::Linear);
  tween::LocalRotate(t, {0, 0, 350}, 0.5f).SetEase(Ease::Linear);  // the short way: -10
  RunFor(0.25);
  EXPECT_NEAR(t->localPosition().x, 0.5f, 1e-4f);
  EXPECT_NEAR(t->localEulerAngles.z, -5, 1e-3f);
  // Runs a little past the end. The angle must finish at the requested 350, not at the -10 that
  // the short way arrives at.
  RunFor(0.3);
  EXPECT_EQ(t->localPosition(), Vector3(1, 1, 0));
  EXPECT_EQ(t->localEulerAngles, Vector3(0, 0, 350));

  // World moves go through the parent: world (14, 2) is local (2, 1) under it.
  tween::Move(t, {14, 2, 0}, 0.5f).SetEase(Ease::Linear);
  RunFor(0.6);
  EXPECT_EQ(t->position(), Vector3(14, 2, 0));
  EXPECT_EQ(t->localPosition(), Vector3(2, 1, 0));
  // The tweens have ended by themselves, so there is nothing left to kill.
  EXPECT_EQ(tween::Kill(t), 0);
}

}  // namespace
}  // namespace sprout::engine
