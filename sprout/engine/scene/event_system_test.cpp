/*
 * Drives a pointer through the scripted interface of the event system over a small overlay scene
 * and compares the exact sequence of handler calls with an expected list. Recorder components
 * append "object.event" to one shared log, so the log shows both who was called and in what order.
 * The fixture rebuilds the scene and clears the log before a test, and the table of gestures does
 * so again for each row. Further tests cover steps queued for frames, focus loss, a second finger,
 * hit order with repeated clicks, and a handler that destroys its own object.
 */
#include "sprout/engine/scene/event_system.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "sprout/engine/core/application.h"
#include "sprout/engine/scene/input.h"
#include "sprout/engine/scene/rect_transform.h"
#include "sprout/engine/scene/screen.h"
#include "sprout/engine/scene/sorting_layer.h"
#include "sprout/engine/scene/ui_elements.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

// Shared by the recorders of all objects, so entries from different objects keep their relative
// order. A test that wants only the later events clears it halfway.
std::vector<std::string> g_log;

// Each recorder derived from this implements a single handler interface. An object can then lack
// one kind of handler, which is what lets a case watch an event go on to the parent.
struct Rec : Component {
  // Entries are told apart by object name alone, so objects in one scene need distinct names.
  void Note(const char* what) { g_log.push_back(gameObject()->name + "." + what); }
};
struct EnterRec : Rec, IPointerEnterHandler {
  void OnPointerEnter(PointerEventData&) override { Note("enter"); }
};
struct ExitRec : Rec, IPointerExitHandler {
  void OnPointerExit(PointerEventData&) override { Note("exit"); }
};
struct DownRec : Rec, IPointerDownHandler {
  void OnPointerDown(PointerEventData&) override { Note("down"); }
};
struct UpRec : Rec, IPointerUpHandler {
  void OnPointerUp(PointerEventData&) override { Note("up"); }
};
struct ClickRec : Rec, IPointerClickHandler {
  void OnPointerClick(PointerEventData&) override { Note("click"); }
};
struct BeginRec : Rec, IBeginDragHandler {
  void OnBeginDrag(PointerEventData&) override { Note("begin"); }
};
struct DragRec : Rec, IDragHandler {
  void OnDrag(PointerEventData&) override { Note("drag"); }
};
struct EndRec : Rec, IEndDragHandler {
  void OnEndDrag(PointerEventData&) override { Note("end"); }
};
// Takes the gesture at down, as drag-on-press components do.
struct GrabOnDown : Rec, IPointerDownHandler {
  void OnPointerDown(PointerEventData& e) override {
    Note("down");
    // Set before any move, this makes the next move a drag whatever its distance, with no
    // begin-drag call.
    e.dragging = true;
  }
};

// Adds recorders for the named handler kinds ("enter exit down up click begin drag end").
void Handles(GameObject* go, const std::string& kinds) {
  // Words are split on whitespace and matched exactly. An unknown word adds nothing and raises no
  // error, so a typo shows up only as a missing log entry. Naming a kind twice would log its event
  // twice.
  std::istringstream in(kinds);
  std::string k;
  while (in >> k) {
    if (k == "enter") go->AddComponent<EnterRec>();
    if (k == "exit") go->AddComponent<ExitRec>();
    if (k == "down") go->AddComponent<DownRec>();
    if (k == "up") go->AddComponent<UpRec>();
    if (k == "click") go->AddComponent<ClickRec>();
    if (k == "begin") go->AddComponent<BeginRec>();
    if (k == "drag") go->AddComponent<DragRec>();
    if (k == "end") go->AddComponent<EndRec>();
  }
}
const char kAll[] = "enter exit down up click begin drag end";

class EventSystemTest : public testing::EngineTest {
 public:
  void SetUp() override {
    EngineTest::SetUp();
    Build();
  }
  // Canvas (overlay, 800x600) > Parent (400x400 at the centre) > Child (left) and Sibling
  // (right), each 100x100; screen points: Child (300, 300), Sibling (500, 300), Parent only
  // (400, 450), nothing (700, 550).
  void Build() {
    // The pointer state lives in the EventSystem component, so destroying the old scene also drops
    // a press that a previous row never released.
    for (GameObject* r : World::Roots()) DestroyImmediate(r);
    // Cleared after the old scene is gone, so nothing logged during its destruction counts towards
    // the next gesture.
    g_log.clear();
    // The screen points depend on this size. The centre is (400, 300), so Child at offset -100 is
    // centred on (300, 300) and spans 250 to 350 on both axes, while Parent spans 200 to 600 by
    // 100 to 500.
    Screen::SetResolution(800, 600);
    es = GameObject::Create("EventSystem")->AddComponent<EventSystem>();
    canvas = GameObject::Create("Canvas");
    RectTransform::Of(canvas);
    canvas->AddComponent<Canvas>();
    canvas->AddComponent<GraphicRaycaster>();
    parent = Element("Parent", canvas, {0, 0}, {400, 400});
    // Child is created before Sibling, which makes Sibling the later one in the hierarchy and so
    // the top one when a case lays them over each other.
    child = Element("Child", parent, {-100, 0}, {100, 100});
    sibling = Element("Sibling", parent, {100, 0}, {100, 100});
  }
  void TearDown() override {
    g_log.clear();
    EngineTest::TearDown();
  }
  GameObject* Element(const std::string& name, GameObject* under, Vector2 pos, Vector2 size) {
    GameObject* go = GameObject::Create(name);
    go->SetParent(under);
    RectTransform* rt = RectTransform::Of(go);
    rt->anchoredPosition = pos;
    rt->sizeDelta = size;
    // The Image is the graphic the hit test finds. The canvas object has none, so it is never hit
    // itself and the point (700, 550) hits nothing.
    go->AddComponent<Image>();
    return go;
  }

  // Build replaces these pointers. A copy taken before a rebuild refers to a destroyed object.
  EventSystem* es = nullptr;
  GameObject* canvas = nullptr;
  GameObject* parent = nullptr;
  GameObject* child = nullptr;
  GameObject* sibling = nullptr;
};

using Log = std::vector<std::string>;

TEST_F(EventSystemTest, GesturesReachHandlersInOrder) {
  const Vector2 C{300, 300}, S{500, 300}, P{400, 450}, None{700, 550};
  struct Case {
    const char* what;
    std::function<void(EventSystemTest&)> setup;
    // Takes the event system as an argument because Build creates a new one for each row, after
    // the table has been filled.
    std::function<void(EventSystem*)> gesture;
    Log expected;
  };
  // With all kinds on all three objects, a missing Parent.down or Parent.click proves that those
  // events stop at the nearest handler, while enter and exit reach the parent too.
  auto allOnAll = [](EventSystemTest& t) {
    Handles(t.parent, kAll);
    Handles(t.child, kAll);
    Handles(t.sibling, kAll);
  };
  const Case cases[] = {
      {"tap",
       allOnAll,
       [&](EventSystem* es) {
         es->Press(C);
         es->Release(C);
       },
       {"Child.enter", "Parent.enter", "Child.down", "Child.up", "Child.click", "Child.exit",
        "Parent.exit"}},
      {"a move under the drag threshold is no drag",
       allOnAll,
       [&](EventSystem* es) {
         es->Press(C);
         es->Move({306, 306});  // 8.5 px
         es->Release({306, 306});
       },
       {"Child.enter", "Parent.enter", "Child.down", "Child.up", "Child.click", "Child.exit",
        "Parent.exit"}},
      {"drag within the object",
       allOnAll,
       [&](EventSystem* es) {
         es->Press(C);
         // Reaching 10 px is enough: this one move gives both begin and drag, and the next gives
         // the second drag. The click still follows, because Child is both the pressed and the
         // dragged object and the release hits it.
         es->Move({310, 300});  // exactly the threshold
         es->Move({320, 300});
         es->Release({320, 300});
       },
       {"Child.enter", "Parent.enter", "Child.down", "Child.begin", "Child.drag", "Child.drag",
        "Child.up", "Child.click", "Child.end", "Child.exit", "Parent.exit"}},
      {"drag onto a sibling",
       allOnAll,
       [&](EventSystem* es) {
         es->Press(C);
         // Hover changes come before the drag events. Parent is the common parent of both objects,
         // so it stays hovered and gets its exit only at the release. Sibling is a different click
         // handler from the pressed one, so there is no click.
         es->Move(S);
         es->Release(S);
       },
       {"Child.enter", "Parent.enter", "Child.down", "Child.exit", "Sibling.enter", "Child.begin",
        "Child.drag", "Child.up", "Child.end", "Sibling.exit", "Parent.exit"}},
      {"release point differs: it moves there first",
       allOnAll,
       [&](EventSystem* es) {
         es->Press(C);
         // The release first acts as a move of about 180 px (100 across, 150 up), which is why
         // exit, begin and drag appear without a Move call. Parent was already hovered and gets no
         // second enter.
         es->Release(P);
       },
       {"Child.enter", "Parent.enter", "Child.down", "Child.exit", "Child.begin", "Child.drag",
        "Child.up", "Child.end", "Parent.exit"}},
      {"hover like a mouse",
       allOnAll,
       [&](EventSystem* es) {
         es->Move(C);
         es->Move(S);
         es->Move(None);
       },
       {"Child.enter", "Parent.enter", "Child.exit", "Sibling.enter", "Sibling.exit",
        "Parent.exit"}},
      {"events bubble to the nearest handler",
       [](EventSystemTest& t) {
         Handles(t.parent, "down up click");
         Handles(t.child, "enter");
       },
       [&](EventSystem* es) {
         es->Press(C);
         es->Release(C);
       },
       {"Child.enter", "Parent.down", "Parent.up", "Parent.click"}},
      {"a parent that drags takes the gesture over from a pressed child",
       [](EventSystemTest& t) {
         Handles(t.parent, "begin drag end");
         Handles(t.child, "down up click");
       },
       [&](EventSystem* es) {
         es->Press(C);
         // At 30 px the drag starts on Parent, which is not the pressed object, so Child gets its
         // up here, between begin and the first drag. The release then has no up or click left to
         // send, only end.
         es->Move({330, 300});
         es->Move({340, 300});
         es->Release({340, 300});
       },
       {"Child.down", "Parent.begin", "Child.up", "Parent.drag", "Parent.drag", "Parent.end"}},
      {"no click when released elsewhere",
       allOnAll,
       [&](EventSystem* es) {
         es->Press(C);
         // The drag object stays fixed once pressed, so Child keeps getting drag events with the
         // pointer over nothing.
         es->Move(None);
         es->Release(None);
       },
       {"Child.enter", "Parent.enter", "Child.down", "Child.exit", "Parent.exit", "Child.begin",
        "Child.drag", "Child.up", "Child.end"}},
      {"a handler that grabs at down replaces begin-drag",
       [](EventSystemTest& t) {
         t.child->AddComponent<GrabOnDown>();
         // The begin recorder is there to show that it stays silent. End still arrives, since the
         // drag counts as begun.
         Handles(t.child, "begin drag end up");
       },
       [&](EventSystem* es) {
         es->Press(C);
         es->Move({302, 300});  // under the threshold, still a drag
         es->Release({302, 300});
       },
       {"Child.down", "Child.drag", "Child.up", "Child.end"}},
      {"not a raycast target: the hit goes through to the parent",
       [](EventSystemTest& t) {
         Handles(t.parent, kAll);
         Handles(t.child, kAll);
         // Child keeps all its recorders but logs nothing, not even enter, because the chain now
         // starts at Parent.
         t.child->GetComponent<Image>()->raycastTarget = false;
       },
       [&](EventSystem* es) {
         es->Press(C);
         es->Release(C);
       },
       {"Parent.enter", "Parent.down", "Parent.up", "Parent.click", "Parent.exit"}},
      {"a group that blocks no rays",
       [](EventSystemTest& t) {
         Handles(t.parent, "down");
         Handles(t.child, "down");
         // The group sits on Child alone, so Parent's own graphic can still be hit. Both objects
         // record down, and the name in the log tells which one got it.
         t.child->AddComponent<CanvasGroup>()->blocksRaycasts = false;
       },
       [&](EventSystem* es) { es->Press(C); },
       {"Parent.down"}},
      {"a fully transparent group",
       [](EventSystemTest& t) {
         Handles(t.parent, "down");
         Handles(t.child, "down");
         t.child->AddComponent<CanvasGroup>()->alpha = 0;
       },
       [&](EventSystem* es) { es->Press(C); },
       {"Parent.down"}},
      {"disabled handlers get nothing",
       [](EventSystemTest& t) {
         Handles(t.parent, "down");
         Handles(t.child, "down");
         // Child's graphic is still the one hit here. It is the search for a down handler that
         // skips the disabled component and goes on to Parent.
         t.child->GetComponent<DownRec>()->set_enabled(false);
       },
       [&](EventSystem* es) { es->Press(C); },
       {"Parent.down"}},
      {"the later sibling is on top",
       [](EventSystemTest& t) {
         Handles(t.child, "down");
         Handles(t.sibling, "down");
         t.sibling->GetComponent<RectTransform>()->anchoredPosition = {-100, 0};  // over Child
       },
       [&](EventSystem* es) { es->Press(C); },
       {"Sibling.down"}},
      {"a canvas that overrides sorting above wins over drawing order",
       [](EventSystemTest& t) {
         Handles(t.child, "down");
         Handles(t.sibling, "down");
         t.sibling->GetComponent<RectTransform>()->anchoredPosition = {-100, 0};
         Canvas* layer = t.child->AddComponent<Canvas>();
         layer->overrideSorting = true;
         layer->sortingOrder = 1;
         // Child's nearest Canvas is now its own, so the outer raycaster no longer tests it.
         // Without a raycaster of its own it could not be hit at all, as the next case shows.
         t.child->AddComponent<GraphicRaycaster>();
       },
       [&](EventSystem* es) { es->Press(C); },
       {"Child.down"}},
      {"a nested canvas without a raycaster is not hit-tested",
       [](EventSystemTest& t) {
         Handles(t.parent, "down");
         Handles(t.child, "down");
         t.child->AddComponent<Canvas>()->overrideSorting = true;
       },
       [&](EventSystem* es) { es->Press(C); },
       {"Parent.down"}},
      {"a higher sorting layer wins",
       [](EventSystemTest& t) {
         Handles(t.child, "down");
         GameObject* other = GameObject::Create("Other");
         RectTransform::Of(other);
         Canvas* oc = other->AddComponent<Canvas>();
         oc->sortingLayerID = SortingLayer::Add("Top");
         other->AddComponent<GraphicRaycaster>();
         GameObject* cover = t.Element("Cover", other, {-100, 0}, {100, 100});
         Handles(cover, "down");
         // Drawn first, yet on the higher layer.
         other->GetComponent<RectTransform>()->SetAsFirstSibling();
       },
       [&](EventSystem* es) { es->Press(C); },
       {"Cover.down"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Must come before the setup and the gesture: it replaces the objects they work on, and es is
    // read only afterwards.
    Build();
    c.setup(*this);
    c.gesture(es);
    EXPECT_EQ(g_log, c.expected);
  }
}

TEST_F(EventSystemTest, ScriptedStepsRunOnTheirFrames) {
  Handles(child, "down up click");
  long start = Time::frameCount();
  es->Schedule({{start + 2, EventSystem::Action::Press, {300, 300}, 0},
                {start + 4, EventSystem::Action::Release, {300, 300}, 0}});
  // Runs frame start + 1, where nothing is due. The next call reaches start + 2 and the press, and
  // the two frames after that reach start + 4 and the release.
  RunFrames(1);
  EXPECT_TRUE(g_log.empty());
  RunFrames(1);
  EXPECT_EQ(g_log, (Log{"Child.down"}));
  RunFrames(2);
  EXPECT_EQ(g_log, (Log{"Child.down", "Child.up", "Child.click"}));
  EXPECT_EQ(es->pendingSteps(), 0u);
  // With the queue empty and no pointer down, the component has no more need of updates.
  EXPECT_FALSE(es->wantsUpdate());
}

TEST_F(EventSystemTest, FocusLossCancelsPressedPointersNextFrameAndStepsWaitForFocus) {
  Handles(child, kAll);
  es->Press({300, 300});
  es->Move({320, 300});
  // Drops the down, begin and drag entries. The 20 px move has started a drag, so the cancel below
  // has an end to deliver.
  g_log.clear();
  long f = Time::frameCount();
  es->Schedule({{f + 1, EventSystem::Action::FocusLost, {}, 0},
                {f + 1, EventSystem::Action::Press, {300, 300}, 1},  // ignored while unfocused
                {f + 3, EventSystem::Action::FocusGained, {}, 0}});
  RunFrames(1);
  EXPECT_FALSE(Application::isFocused());
  // Focus is already lost in this frame, but the pressed pointer is released only in the next one.
  EXPECT_TRUE(g_log.empty());
  RunFrames(1);
  // The cancel acts as a full release at (320, 300), still over Child, so it includes a click.
  EXPECT_EQ(g_log, (Log{"Child.up", "Child.click", "Child.end", "Child.exit"}));
  EXPECT_FALSE(es->pointer(0)->pressed());
  // The ignored press did not even create a state for pointer 1. It shares a frame with the focus
  // loss but was queued after it.
  EXPECT_EQ(es->pointer(1), nullptr);
  RunFrames(1);
  EXPECT_TRUE(Application::isFocused());
}

TEST_F(EventSystemTest, WithoutMultiTouchASecondFingerIsIgnored) {
  Handles(child, "down up");
  Handles(sibling, "down up");
  Input::setMultiTouchEnabled(false);
  es->Press({300, 300}, 0);
  es->Press({500, 300}, 1);
  // The second finger's release is ignored like its press, and finger 0 stays down until its own
  // release.
  es->Release({500, 300}, 1);
  es->Release({300, 300}, 0);
  Input::setMultiTouchEnabled(true);
  // The same finger works again once multi-touch is back on, so the earlier press left nothing
  // behind that blocks it.
  es->Press({500, 300}, 1);
  EXPECT_EQ(g_log, (Log{"Child.down", "Child.up", "Sibling.down"}));
}

TEST_F(EventSystemTest, RaycastAllOrdersHitsTopFirstAndCountsRepeatedClicks) {
  std::vector<RaycastResult> hits;
  // A separate event that belongs to no pointer of the system; only its position is filled in for
  // the hit test.
  PointerEventData e;
  e.position = {300, 300};
  es->RaycastAll(e, hits);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].gameObject.get(), child);
  EXPECT_EQ(hits[1].gameObject.get(), parent);
  EXPECT_EQ(hits[0].worldPosition, Vector3(300, 300, 0));

  Handles(child, "click");
  es->Press({300, 300});
  es->Release({300, 300});
  RunFrames(6);  // 0.1 s
  es->Press({300, 300});
  // Read right after the press, so the count goes up when the pointer goes down, not when the
  // click is delivered.
  EXPECT_EQ(es->pointer(0)->clickCount, 2);
  es->Release({300, 300});
  // At 60 frames a second this is 0.5 s since the last press, long enough for the count to start
  // again at 1, whereas 0.1 s continued it.
  RunFrames(30);
  es->Press({300, 300});
  EXPECT_EQ(es->pointer(0)->clickCount, 1);
}

// A handler that destroys what it was handed, mid-dispatch, ends that dispatch cleanly.
struct DestroyOnDown : Rec, IPointerDownHandler {
  void OnPointerDown(PointerEventData&) override {
    // Logged first because Note reads the object's name, which must happen before the object is
    // destroyed.
    Note("down");
    DestroyImmediate(gameObject());
  }
};

TEST_F(EventSystemTest, AHandlerMayDestroyItsObject) {
  child->AddComponent<DestroyOnDown>();
  Handles(parent, "up exit");
  es->Press({300, 300});
  es->Release({300, 300});
  // Parent records up but gets none: the press does not pass to it when the pressed object is
  // gone. Its exit still comes, so destroying the inner object does not lose the hover of the
  // outer one.
  EXPECT_EQ(g_log, (Log{"Child.down", "Parent.exit"}));
}

}  // namespace
}  // namespace sprout::engine
