// The eight return effects: end states and events.
#include <gtest/gtest.h>

#include "sprout/engine/scene/event_system.h"
#include "sprout/ui/ui_drag.h"
#include "sprout/ui/ui_drag_test_scene.h"

namespace sprout {
namespace {

using sprout::engine::GameObject;
using sprout::engine::Ref;
using sprout::engine::Vector3;
using Log = std::vector<std::string>;

// Drives whole gestures through the event system and compares the recorded event names and end
// states. Each drop clears the log just before release, so the logs hold only what the end and the
// return raise.
class UIDragReturnTest : public testing::DragScene {
 protected:
  // Picks the item up at home, carries it to (500, 100) and lets go there.
  void DragAndDrop() {
    // One frame lets the component start before the press.
    RunFrames(1);
    es->Press({200, 300});
    es->Move({500, 100});
    // The easing needs 71 frames to reach the goal, so after 80 the item sits exactly at (500,
    // 100).
    RunFrames(80);
    log.clear();
    es->Release({500, 100});
  }
};

// OnEndDragAction comes before OnTweenOverAction because DragEnd carries on as soon as
// BackPosition has started its tweens.
const Log kAnimated{"OnPrevEndDragAction", "OnTweenStartAction", "OnEndDragAction",
                    "OnTweenOverAction"};
const Log kAtOnce{"OnPrevEndDragAction", "OnTweenStartAction", "OnEndDragAction"};

TEST_F(UIDragReturnTest, EachEffectsEndStateAndEvents) {
  struct Case {
    DragBackEffect effect;
    bool alive;
    bool home;      // back under Home at its place
    Vector3 world;  // where it ends (when alive)
    Vector3 scale;
    Log events;  // from the release on, after a second
  };
  const Vector3 kHome{200, 300, 0}, kDrop{500, 100, 0}, kOne{1, 1, 1};
  const Case cases[] = {
      {DragBackEffect::None, true, true, kHome, kOne, kAtOnce},
      {DragBackEffect::Immediately, true, true, kHome, kOne, kAtOnce},
      {DragBackEffect::TweenPosition, true, true, kHome, kOne, kAnimated},
      {DragBackEffect::TweenScale, true, true, kHome, kOne, kAnimated},
      {DragBackEffect::ScaleDestroy, false, false, {}, {}, kAnimated},
      {DragBackEffect::FadeOutDestroy, false, false, {}, {}, kAnimated},
      {DragBackEffect::Destroy, false, false, {}, {}, kAtOnce},
      {DragBackEffect::Keep, true, false, kDrop, kOne, {"OnPrevEndDragAction", "OnEndDragAction"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.effect));
    // A fresh scene for each case, since three of the effects destroy the item.
    Build();
    drag->releaseAutoBack = true;
    drag->backEffect = c.effect;
    // Turns false once the item is destroyed, which is how the test tells whether it is alive.
    Ref<GameObject> ref(item);
    DragAndDrop();
    // Longer than the default backDuring of 0.5 seconds, so the animated effects have finished.
    RunFor(1.0);
    EXPECT_EQ(bool(ref), c.alive);
    EXPECT_EQ(log, c.events);
    if (!ref) continue;
    EXPECT_EQ(World(item), c.world);
    EXPECT_EQ(Rect(item)->localScale, c.scale);
    // Keep is the one surviving case that leaves the item under the canvas it was dragged on.
    EXPECT_EQ(item->parent(), c.home ? home : canvasObj);
    EXPECT_TRUE(drag->enabled());
    EXPECT_TRUE(drag->canDrag());
    EXPECT_FALSE(drag->isDragging());
    EXPECT_EQ(item->GetComponent<engine::Canvas>(), nullptr);  // any drawing layer is gone
    EXPECT_TRUE(item->GetComponent<engine::Image>()->raycastTarget);
    // And it can be picked up again where it is.
    es->Press({c.world.x, c.world.y});
    // The press alone is enough, because dragOnPointerDown is true by default.
    EXPECT_TRUE(drag->isDragging());
  }
}

TEST_F(UIDragReturnTest, TweenPositionFliesHomeOnTopWithTheComponentOff) {
  canvas->sortingOrder = 4;
  // With a second child, index 0 has to be restored: an item merely put back under Home would not
  // be sure to come first.
  Element("Sibling", home, {0, 0}, {10, 10}, false);  // Item was child 0 of Home
  drag->releaseAutoBack = true;
  drag->backEffect = DragBackEffect::TweenPosition;
  drag->dragChangeRotate = 90;
  DragAndDrop();
  EXPECT_FALSE(drag->enabled());
  EXPECT_FALSE(drag->canDrag());
  engine::Canvas* layer = item->GetComponent<engine::Canvas>();
  ASSERT_NE(layer, nullptr);
  EXPECT_TRUE(layer->overrideSorting);
  // The root canvas is at 4 and KeepOnTop adds one.
  EXPECT_EQ(layer->sortingOrder, 5);
  RunFor(0.25);  // linear: half way home
  // Half of the 0.5 seconds has passed: x is halfway from 500 to 200 and y halfway from 100 to
  // 300.
  EXPECT_NEAR(World(item).x, 350, 1e-3f);
  EXPECT_NEAR(World(item).y, 200, 1e-3f);
  // A press meanwhile is not the component's (it is off).
  es->Press({350, 200});
  es->Release({350, 200});
  // No begin event from the press in mid-flight, and no OnTweenOverAction yet.
  EXPECT_EQ(log, (Log{"OnPrevEndDragAction", "OnTweenStartAction", "OnEndDragAction"}));
  // Brings the total to 0.55 seconds, just past the end of the flight.
  RunFor(0.3);
  EXPECT_EQ(World(item), Vector3(200, 300, 0));
  EXPECT_EQ(Rect(item)->localEulerAngles, Vector3(0, 0, 0));
  EXPECT_EQ(item->GetSiblingIndex(), 0);
  EXPECT_TRUE(drag->enabled());
  EXPECT_EQ(item->GetComponent<engine::Canvas>(), nullptr);
}

// FinishReturn destroys the layer only when the object has no GraphicRaycaster, so adding one here
// must keep the canvas.
TEST_F(UIDragReturnTest, ALayerWithItsOwnHitTestStaysAfterTheReturn) {
  item->AddComponent<engine::GraphicRaycaster>();
  drag->releaseAutoBack = true;
  drag->backEffect = DragBackEffect::TweenScale;
  DragAndDrop();
  // Checked before any further frame: TweenScale puts the item at home with zero scale during the
  // release itself.
  EXPECT_EQ(Rect(item)->localScale, Vector3(0, 0, 0));
  EXPECT_EQ(World(item), Vector3(200, 300, 0));
  RunFor(0.6);
  EXPECT_EQ(Rect(item)->localScale, Vector3(1, 1, 1));
  EXPECT_NE(item->GetComponent<engine::Canvas>(), nullptr);
}

TEST_F(UIDragReturnTest, FadeOutLetsHitsThroughWhileItFades) {
  drag->releaseAutoBack = true;
  drag->backEffect = DragBackEffect::FadeOutDestroy;
  // Lengthened to one second so that the check at half a second finds the item still alive, with a
  // linear fade at alpha 0.5.
  drag->backDuring = 1;
  DragAndDrop();
  auto* group = item->GetComponent<engine::CanvasGroup>();
  ASSERT_NE(group, nullptr);
  EXPECT_FALSE(group->blocksRaycasts);
  RunFor(0.5);
  EXPECT_NEAR(group->alpha, 0.5f, 1e-3f);
}

TEST_F(UIDragReturnTest, EndDragBeforeBackRaisesTheEndFirst) {
  for (bool before : {false, true}) {
    SCOPED_TRACE(before);
    Build();
    drag->releaseAutoBack = true;
    // None raises no OnTweenOverAction, so the two expected logs differ only in where
    // OnEndDragAction stands.
    drag->backEffect = DragBackEffect::None;
    drag->endDragBeforeBack = before;
    DragAndDrop();
    const Log expected = before
                             ? Log{"OnPrevEndDragAction", "OnEndDragAction", "OnTweenStartAction"}
                             : Log{"OnPrevEndDragAction", "OnTweenStartAction", "OnEndDragAction"};
    EXPECT_EQ(log, expected);
  }
}

TEST_F(UIDragReturnTest, WithoutAutoBackTheItemStaysWhereDroppedUnderItsOldParent) {
  DragAndDrop();
  // DragEnd puts the item back under Home but keeps its world position, so only the parent is
  // restored.
  EXPECT_EQ(item->parent(), home);
  EXPECT_EQ(World(item), Vector3(500, 100, 0));
  EXPECT_TRUE(drag->canDrag());
  // An explicit return afterwards brings it home.
  drag->BackPosition(DragBackEffect::Immediately);
  // The place cached at pick-up outlives the end of the drag, so a later return can still use it,
  // and the effect passed in applies although backEffect was not set.
  EXPECT_EQ(World(item), Vector3(200, 300, 0));
}

}  // namespace
}  // namespace sprout
