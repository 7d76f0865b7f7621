/*
 * Plays pointer gestures against the scene built by DragScene and checks how the UIDrag on "Item"
 * responds. Input goes through the event system `es` or straight to the drag's handlers. Results
 * are read from the shared `log`, which fixes the order of events and messages, and from the
 * item's parent, pose and raycastTarget. A frame runs before the first gesture, because the
 * component records its defaults there.
 */
#include "sprout/ui/ui_drag.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sprout/engine/scene/camera.h"
#include "sprout/ui/ui_drag_test_scene.h"

namespace sprout {
namespace {

using sprout::engine::GameObject;
using sprout::engine::PointerEventData;
using sprout::engine::Vector2;
using sprout::engine::Vector3;
using Log = std::vector<std::string>;

class UIDragTest : public testing::DragScene {};

// Measures how many frames the follow needs to close completely. Later tests run 80 frames before
// comparing positions exactly, which is enough because it exceeds these 71.
TEST_F(UIDragTest, TheTargetFirstSitsOnItsGoalOnThe71stFrame) {
  RunFrames(1);
  drag->dragChangeScale = 0;
  es->Press({200, 300});
  // The goal jumps between x = 0 and x = 1000 every frame, so any follow fraction below 1 leaves
  // the target measurably short of it.
  int first = 0;
  for (int n = 1; n <= 80; ++n) {
    es->Move({n % 2 ? 1000.0f : 0.0f, 300});
    RunFrames(1);
    bool onGoal = World(item) == drag->dragTargetWorldPos();
    // `first` latches the first exact match, with 0 meaning none yet; from then on each frame must
    // match, although the goal keeps jumping.
    if (onGoal && !first) first = n;
    if (first) {
      EXPECT_TRUE(onGoal) << "frame " << n;
    }
  }
  EXPECT_EQ(first, 71);
}

TEST_F(UIDragTest, APressDragsAtOnceALaterBeginIsIgnoredAndTheGestureEndsOnce) {
  RunFrames(1);
  es->Press({200, 300});
  EXPECT_EQ(log, (Log{"OnPrevBeginDragAction", "OnBeginDragAction", "OnDragAction"}));
  EXPECT_TRUE(drag->isDragging());
  EXPECT_FALSE(item->GetComponent<engine::Image>()->raycastTarget);
  EXPECT_EQ(item->parent(), canvasObj);  // lifted under "Canvas"

  PointerEventData again;
  again.position = {200, 300};
  // Stands for the begin call the event system makes once the pointer passes its threshold; the
  // press has already begun the drag.
  drag->OnBeginDrag(again);
  EXPECT_EQ(Count("OnBeginDragAction"), 1);

  es->Move({300, 300});
  es->Release({300, 300});  // pointer-up ends it; the event system's end-drag finds it over
  EXPECT_EQ(Count("OnPrevEndDragAction"), 1);
  EXPECT_EQ(Count("OnEndDragAction"), 1);
  EXPECT_FALSE(drag->isDragging());
  EXPECT_TRUE(item->GetComponent<engine::Image>()->raycastTarget);
  EXPECT_EQ(item->parent(), home);
  // The warning comes once for the whole gesture, not once per pointer event.
  EXPECT_EQ(CountLog("UIDrag: 'Item' has no camera; screen points are taken as world points"), 1);
}

TEST_F(UIDragTest, AFailingValidityCheckIgnoresThatGestureAndTheNextOneIsAskedAgain) {
  RunFrames(1);
  int asked = 0;
  bool answer = false;
  // `answer` is captured by reference, so the same subscriber refuses the first gesture and
  // accepts the next.
  drag->DragValidCheckEvent += [&](PointerEventData*) {
    ++asked;
    return answer;
  };
  es->Press({200, 300});
  es->Move({400, 300});  // past the threshold: the event system asks to begin, refused again
  RunFrames(10);
  es->Release({400, 300});
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(drag->canDrag());
  EXPECT_EQ(World(item), Vector3(200, 300, 0));
  EXPECT_EQ(item->parent(), home);
  EXPECT_TRUE(item->GetComponent<engine::Image>()->raycastTarget);
  // One question from the press and one from the begin at the threshold; the ten frames and the
  // release ask nothing.
  EXPECT_EQ(asked, 2);

  answer = true;
  es->Press({200, 300});
  EXPECT_TRUE(drag->canDrag());
  EXPECT_TRUE(drag->isDragging());
  es->Move({400, 300});
  RunFrames(80);
  EXPECT_EQ(World(item), Vector3(400, 300, 0));
  es->Release({400, 300});
  EXPECT_EQ(Count("OnEndDragAction"), 1);
}

// The first two cases rule out combining the answers: a logical and would turn {false, true} into
// false, a logical or would turn {true, false} into true. The count shows that an early false does
// not stop the remaining checks.
TEST_F(UIDragTest, EveryValidityCheckIsAskedAndTheLastAnswerDecides) {
  struct Case {
    std::vector<bool> answers;
    bool result;
  };
  for (const Case& c :
       {Case{{true, false}, false}, Case{{false, true}, true}, Case{{false}, false}}) {
    DragValidCheck check;
    int asked = 0;
    for (bool a : c.answers)
      check += [&asked, a](PointerEventData*) {
        ++asked;
        return a;
      };
    EXPECT_EQ(check.Invoke(nullptr), c.result);
    EXPECT_EQ(asked, int(c.answers.size()));
  }
}

TEST_F(UIDragTest, ScaleFactor1Point7StaysEnlargedAfterTheDropOtherFactorsReturn) {
  for (float factor : {1.7f, 2.0f, 1.6f}) {
    SCOPED_TRACE(factor);
    // Each factor needs a fresh scene: the 1.7 case leaves the item enlarged, and the next drag
    // would cache that as its starting scale.
    Build();
    RunFrames(1);
    drag->dragChangeScale = factor;
    es->Press({200, 300});
    // The enlargement is still under way after 0.2 s and complete by 0.4 s.
    RunFor(0.2);
    EXPECT_GT(Rect(item)->localScale.x, 1.0f);
    EXPECT_LT(Rect(item)->localScale.x, factor);
    RunFor(0.2);
    EXPECT_EQ(Rect(item)->localScale, Vector3(factor, factor, factor));
    es->Release({200, 300});
    RunFor(0.25);
    // 1.7 times the scale cached at drag begin (1), or back to it.
    float expected = factor == 1.7f ? 1.7f : 1.0f;
    EXPECT_EQ(Rect(item)->localScale, Vector3(expected, expected, expected));
    RunFor(0.5);
    EXPECT_EQ(Rect(item)->localScale.x, expected);
  }
}

TEST_F(UIDragTest, HoveringOverNothingSendsHoverOutOnEveryMove) {
  drag->sendHoverEvent = true;
  RunFrames(1);
  es->Press({200, 300});  // the press's own drag move is the first
  es->Move({210, 300});
  es->Move({220, 300});
  EXPECT_EQ(Count("Item.OnHoverOut"), 3);

  // Over the basket: the basket hears of the item, the item of the basket.
  es->Move({600, 300});
  // Hover is judged where the item is, not the pointer, so the item must first catch up and lie
  // over the basket, which spans x = 525 to 675.
  RunFrames(80);
  log.clear();
  es->Move({601, 300});
  EXPECT_EQ(log, (Log{"Basket.OnHover(Item)", "Item.OnHover[Basket]", "OnDragAction"}));

  // A subscriber takes the place of the messages.
  int heard = 0;
  drag->OnHoverColliderAction +=
      [&](UIDrag*, const UIDrag::Colliders& c) { heard += int(c.size()); };
  log.clear();
  es->Move({602, 300});
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(log, (Log{"OnDragAction"}));
}

TEST_F(UIDragTest, ADropOverNothingStillTellsItsOwnObjectWithAnEmptyArray) {
  drag->sendHoverEvent = true;
  RunFrames(1);
  es->Press({200, 300});
  es->Move({300, 300});
  RunFrames(80);
  log.clear();
  es->Release({300, 300});
  EXPECT_EQ(log, (Log{"OnPrevEndDragAction", "Item.OnDrop[]", "OnEndDragAction"}));

  // The first drop leaves the item at (300, 300) instead of sending it home, so the second gesture
  // starts there.
  es->Press({300, 300});
  es->Move({600, 300});
  RunFrames(80);
  log.clear();
  es->Release({600, 300});
  EXPECT_EQ(log, (Log{"OnPrevEndDragAction", "Basket.OnDrop(Item)", "Item.OnDrop[Basket]",
                      "OnEndDragAction"}));
}

TEST_F(UIDragTest, BackPositionWithAnEffectRunsItOnceAndKeepsTheSetting) {
  RunFrames(1);
  drag->backEffect = DragBackEffect::Keep;
  drag->BackPosition();
  EXPECT_TRUE(log.empty());  // Keep: nothing at all
  engine::Ref<GameObject> ref(item);
  drag->BackPosition(DragBackEffect::Destroy);
  // Read before the next frame, since the drag sits on the item and goes with it when the destroy
  // takes effect.
  EXPECT_EQ(drag->backEffect, DragBackEffect::Keep);
  EXPECT_EQ(log, (Log{"OnTweenStartAction"}));
  RunFrames(1);
  EXPECT_FALSE(ref);
}

TEST_F(UIDragTest, LosingFocusMidDragEndsItAsAReleaseWouldAndReturnsHome) {
  drag->releaseAutoBack = true;
  drag->backEffect = DragBackEffect::TweenPosition;
  RunFrames(1);
  es->Press({200, 300});
  es->Move({500, 100});
  RunFrames(30);
  log.clear();
  // Ends the drag inside this call without a pointer event, hence the "(no event)" entries. Focus
  // is global state, which the fixture's TearDown switches on again.
  engine::Application::SetFocus(false);
  EXPECT_EQ(log, (Log{"OnPrevEndDragAction(no event)", "OnTweenStartAction",
                      "OnEndDragAction(no event)"}));
  EXPECT_FALSE(drag->enabled());
  RunFor(0.6);
  EXPECT_EQ(log.back(), "OnTweenOverAction");
  EXPECT_EQ(item->parent(), home);
  EXPECT_EQ(Rect(item)->localPosition(), Vector3(-200, 0, 0));
  EXPECT_TRUE(drag->enabled());
  // The cancelled touch arrived meanwhile and ended nothing twice.
  EXPECT_EQ(Count("OnEndDragAction(no event)"), 1);
  // Two end events plus the tween's start and finish make four; a fifth would mean something had
  // ended the drag again.
  EXPECT_EQ(log.size(), 4u);
  EXPECT_FALSE(es->pointer(0)->pressed());
}

TEST_F(UIDragTest, AnAbandonedDragGetsItsHitTestBackWhenTheGestureEnds) {
  RunFrames(1);
  auto* image = item->GetComponent<engine::Image>();
  es->Press({200, 300});
  // Withdrawing canDrag abandons the drag without ending it: no end event fires and the item stays
  // under the canvas. The pointer-up must still restore raycastTarget, or later presses would pass
  // through the item.
  drag->set_canDrag(false);
  es->Move({400, 300});
  RunFrames(10);
  EXPECT_EQ(World(item), Vector3(200, 300, 0));  // moves and following are ignored
  EXPECT_FALSE(image->raycastTarget);            // the gesture still holds it
  es->Release({400, 300});
  EXPECT_TRUE(image->raycastTarget);
  EXPECT_EQ(item->parent(), canvasObj);  // nothing else is restored
  EXPECT_EQ(Count("OnEndDragAction"), 0);

  // The element can be picked up again.
  es->Press({200, 300});
  EXPECT_TRUE(drag->isDragging());
  // Switching the component off mid-drag also gives the hit test back.
  drag->set_enabled(false);
  EXPECT_TRUE(image->raycastTarget);
  es->Release({200, 300});
  drag->set_enabled(true);
  es->Press({200, 300});
  EXPECT_TRUE(drag->isDragging());
}

TEST_F(UIDragTest, AModelObjectSwitchesItsDragChildsHitTest) {
  // Home is centred on (400, 300), so the offset (0, 200) puts the model at (400, 500), where the
  // press lands.
  GameObject* model = Element("fruit_model_1", home, {0, 200}, {100, 100});
  GameObject* child = Element("drag", model, {0, 0}, {100, 100});
  UIDrag* d = model->AddComponent<UIDrag>();
  RunFrames(1);
  es->Press({400, 500});
  EXPECT_TRUE(d->isDragging());
  EXPECT_FALSE(child->GetComponent<engine::Image>()->raycastTarget);
  EXPECT_TRUE(model->GetComponent<engine::Image>()->raycastTarget);
  es->Release({400, 500});
  EXPECT_TRUE(child->GetComponent<engine::Image>()->raycastTarget);
}

TEST_F(UIDragTest, AComponentWithoutATargetSwitchesItselfOff) {
  GameObject* bare = GameObject::Create("Bare");
  UIDrag* d = bare->AddComponent<UIDrag>();
  RunFrames(1);
  EXPECT_FALSE(d->enabled());
  EXPECT_LOGGED("UIDrag: 'Bare' has no drag target and is not on a UI element; it is switched off");
  d->BackPosition(DragBackEffect::Destroy);  // no target: nothing happens
  RunFrames(1);
  EXPECT_TRUE(engine::Ref<GameObject>(bare));
}

TEST_F(UIDragTest, ARayAlongTheTargetsPlaneMovesNothing) {
  GameObject* camObj = GameObject::Create("Main Camera");
  camObj->tag = "MainCamera";
  engine::Transform::Of(camObj)->set_localPosition({400, 300, -10});
  engine::Camera* cam = camObj->AddComponent<engine::Camera>();
  cam->orthographic = true;
  cam->orthographicSize = 300;
  // The camera's rays run along z, which now lies in the item's plane, so there is no single point
  // where a ray meets it.
  Rect(item)->localEulerAngles = {0, 90, 0};  // edge-on to the camera
  RunFrames(1);
  Vector3 before = World(item);
  PointerEventData e;
  e.position = {200, 300};
  // The handlers are called directly because an edge-on item has no width on screen for the event
  // system to hit.
  drag->OnPointerDown(e);
  e.position = {500, 100};
  drag->OnDrag(e);
  RunFrames(10);
  Vector3 after = World(item);
  // A ray-plane division by zero would surface here as infinity or NaN; z is checked for nothing
  // else.
  EXPECT_TRUE(std::isfinite(after.x) && std::isfinite(after.y) && std::isfinite(after.z));
  EXPECT_NEAR(after.x, before.x, 1e-3f);
  EXPECT_NEAR(after.y, before.y, 1e-3f);
  drag->OnPointerUp(e);
  EXPECT_EQ(Count("OnEndDragAction"), 1);
  EXPECT_EQ(CountLog("UIDrag: 'Item' has no camera; screen points are taken as world points"), 0);
}

TEST_F(UIDragTest, LiftingUnderTheDraggingParentKeepsTheWorldPoseUnderTurnedScaledParents) {
  engine::RectTransform* h = Rect(home);
  h->localEulerAngles = {0, 0, 30};
  h->localScale = {2, 2, 1};
  // With a second child, merely appending the item on its return would give index 1 instead of 0.
  // Having no image, it cannot catch the press.
  Element("Other", home, {0, 0}, {10, 10}, false);  // Item is child 0 of 2
  RunFrames(1);
  // Home's turn and scale act on the item's local (-200, 0): x is 400 - 400 * cos 30, about 53.6,
  // and y is 300 - 400 * sin 30 = 100.
  Vector3 pos = World(item);
  es->Press({pos.x, pos.y});
  ASSERT_TRUE(drag->isDragging());
  EXPECT_EQ(item->parent(), canvasObj);
  EXPECT_NEAR(World(item).x, pos.x, 1e-3f);
  EXPECT_NEAR(World(item).y, pos.y, 1e-3f);
  EXPECT_EQ(Rect(item)->eulerAngles(), Vector3(0, 0, 30));
  // The canvas is not turned, so the item's local angles must now carry the 30 degrees that came
  // from Home.
  EXPECT_EQ(Rect(item)->localEulerAngles, Vector3(0, 0, 30));
  EXPECT_NEAR(Rect(item)->lossyScale().x, 2, 1e-5f);
  EXPECT_NEAR(Rect(item)->lossyScale().y, 2, 1e-5f);
  es->Release({pos.x, pos.y});
  EXPECT_EQ(item->parent(), home);
  EXPECT_EQ(item->GetSiblingIndex(), 0);
  EXPECT_EQ(Rect(item)->localEulerAngles, Vector3(0, 0, 0));
  EXPECT_NEAR(Rect(item)->localPosition().x, -200, 1e-3f);
  EXPECT_NEAR(Rect(item)->localPosition().y, 0, 1e-3f);
  EXPECT_NEAR(Rect(item)->localScale.x, 1, 1e-5f);
}

TEST_F(UIDragTest, TheGoalKeepsThePressOffsetAddsTheExtraOffsetAndLiftsInZ) {
  RunFrames(1);
  drag->dragOffset = {50, -100};
  drag->dragOffsetZ = 5;
  es->Press({220, 310});  // 20 right of and 10 above the item's centre
  EXPECT_EQ(World(item).z, 5);
  es->Move({400, 300});
  // The kept press offset gives (400 - 20, 300 - 10) = (380, 290). dragOffset counts in
  // hundredths, so {50, -100} adds 0.5 and -1, while dragOffsetZ is taken as it is.
  EXPECT_EQ(drag->dragTargetWorldPos(), Vector3(380.5f, 289, 5));
  es->Release({400, 300});
  EXPECT_EQ(World(item).z, 0);

  drag->isDragOriginPoint = true;
  Vector3 at = World(item);
  es->Press({at.x, at.y});
  es->Move({600, 100});
  // Pressed at its centre, the item has no press offset, so only dragOffset shows: 600 + 0.5 and
  // 100 - 1.
  EXPECT_EQ(drag->dragTargetWorldPos(), Vector3(600.5f, 99, 5));
  es->Release({600, 100});
}

TEST_F(UIDragTest, TriggerAreasFindTheCollidersInRange) {
  RunFrames(1);
  Rect(item)->anchoredPosition = {100, 0};  // world (500, 300); the basket begins at x = 525
  // Sits at world (10, 590) on the Drop layer, so the mask admits it and only distance keeps it
  // out.
  GameObject* far = Element("Far", canvasObj, {-390, 290}, {10, 10});
  far->layer = kDropLayer;
  auto* farCollider = far->AddComponent<engine::BoxCollider2D>();
  farCollider->size = {10, 10};
  struct Case {
    const char* what;
    TriggerType type;
    float radius;
    Vector2 range;
    float turn;
    bool hit;
  };
  // The item's centre is 25 from the basket's edge, so radius 30 reaches it and 20 does not. The
  // range counts outwards from the centre: 500 + 40 passes 525, while 40 as a full width would end
  // at 520. Upright, the bar reaches only 2 sideways.
  const Case cases[] = {
      {"point short of the basket", TriggerType::Point, 0, {}, 0, false},
      {"circle reaching it", TriggerType::Circle, 30, {}, 0, true},
      {"circle short of it", TriggerType::Circle, 20, {}, 0, false},
      {"long bar reaching it", TriggerType::Range, 0, {40, 2}, 0, true},
      {"the same bar turned upright", TriggerType::Range, 0, {40, 2}, 90, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drag->triggerType = c.type;
    drag->triggerRadius = c.radius;
    drag->triggerRange = c.range;
    Rect(item)->localEulerAngles = {0, 0, c.turn};
    EXPECT_EQ(drag->GetRangeColliders().size(), c.hit ? 1u : 0u);
    EXPECT_EQ(drag->IsInRange(basketCollider), c.hit);
    // Only the collider asked about counts, not whatever else is in range.
    EXPECT_FALSE(drag->IsInRange(farCollider));
    EXPECT_EQ(drag->FindInRangeComponents<engine::Image>().size(), c.hit ? 1u : 0u);
  }
  // The last case leaves the item turned by 90 degrees, which makes no difference to a circle.
  drag->triggerType = TriggerType::Circle;
  drag->triggerRadius = 30;
  drag->rayCastMask = 0;
  EXPECT_TRUE(drag->GetRangeColliders().empty());
  drag->rayCastMask = engine::LayerMask::GetMask({"Drop"});
  Rect(basket)->set_localPosition({200, 0, 150});
  EXPECT_TRUE(drag->GetRangeColliders().empty());  // deeper than raycastDepth
  drag->raycastDepth = 200;
  EXPECT_EQ(drag->GetRangeColliders().size(), 1u);
  EXPECT_FALSE(drag->IsInRange(nullptr));
}

TEST_F(UIDragTest, DefaultsAreRecordedAtStartAndCanBeRestored) {
  // Set before the first frame, so 2 is recorded as the default; the 3 set after the drop must not
  // replace it.
  Rect(item)->localScale = {2, 2, 2};
  RunFrames(1);
  es->Press({200, 300});
  es->Move({500, 500});
  RunFrames(80);
  es->Release({500, 500});
  Rect(item)->localScale = {3, 3, 3};
  drag->SetDefaultPosition();
  drag->SetDefaultScale();
  drag->SetDefaultRotation();
  drag->SetDefaultIndex();
  EXPECT_EQ(Rect(item)->localPosition(), Vector3(-200, 0, 0));
  EXPECT_EQ(Rect(item)->localScale, Vector3(2, 2, 2));
  EXPECT_EQ(drag->prevParent(), Rect(home));
  EXPECT_EQ(drag->orginToTriggerOffset(), Vector3::zero);
}

}  // namespace
}  // namespace sprout
