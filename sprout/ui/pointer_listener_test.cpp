/*
 * Sends simulated presses, moves and releases through a real event system and raycaster, and
 * checks which listener events come out and in what order. Subscribers write "object.event" into a
 * log, so one comparison covers receiver, kind and sequence. The integer event is tested here too.
 */
#include "sprout/ui/pointer_listener.h"

#include <gtest/gtest.h>

#include "sprout/engine/core/application.h"
#include "sprout/engine/scene/rect_transform.h"
#include "sprout/engine/scene/screen.h"
#include "sprout/engine/scene/ui_elements.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/ui/event_with_int.h"

namespace sprout {
namespace {

using sprout::engine::GameObject;
using Log = std::vector<std::string>;

class PointerListenerTest : public engine::testing::EngineTest {};

TEST_F(PointerListenerTest, GetAddsOneListenerAndReturnsItAfterwards) {
  GameObject* go = GameObject::Create("Icon");
  IPointerListener* a = IPointerListener::Get(go);
  IPointerListener* b = IPointerListener::Get(go);
  EXPECT_EQ(a, b);
  EXPECT_EQ(go->GetComponents<IPointerListener>().size(), 1u);
  EXPECT_EQ(IPointerListener::Get(nullptr), nullptr);
}

TEST_F(PointerListenerTest, PointerEventsOfTheObjectReachItsSubscribers) {
  engine::Application::SetFocus(true);
  // The icon is centred on its canvas, so on this 800 x 600 screen the pointer position (400, 300)
  // hits it.
  engine::Screen::SetResolution(800, 600);
  auto* es = GameObject::Create("EventSystem")->AddComponent<engine::EventSystem>();
  GameObject* canvas = GameObject::Create("Canvas");
  engine::RectTransform::Of(canvas);
  canvas->AddComponent<engine::Canvas>();
  canvas->AddComponent<engine::GraphicRaycaster>();
  GameObject* icon = GameObject::Create("Icon");
  icon->SetParent(canvas);
  engine::RectTransform::Of(icon);
  icon->AddComponent<engine::Image>();

  Log log;
  IPointerListener* l = IPointerListener::Get(icon);
  // Builds a subscriber that logs under the given name. `log` is captured by reference and has to
  // outlive the subscriptions.
  auto note = [&log](const char* what) {
    return [&log, what](GameObject* go, engine::PointerEventData& e) {
      log.push_back(go->name + "." + what);
    };
  };
  l->OnClick += note("OnClick");
  l->OnDown += note("OnDown");
  l->OnEnter += note("OnEnter");
  l->OnExit += note("OnExit");
  l->OnUp += note("OnUp");
  l->OnDragging += note("OnDragging");
  l->OnDown += note("OnDown2");  // several subscribers, in order

  es->Press({400, 300});
  // A move of 30 pixels is enough to count as a drag, yet it stays on the icon, so the release
  // still yields a click.
  es->Move({430, 300});
  es->Release({430, 300});
  EXPECT_EQ(log, (Log{"Icon.OnEnter", "Icon.OnDown", "Icon.OnDown2", "Icon.OnDragging", "Icon.OnUp",
                      "Icon.OnClick", "Icon.OnExit"}));

  // Without subscribers nothing is raised, and nothing breaks.
  IPointerListener* bare = IPointerListener::Get(canvas);
  (void)bare;
  log.clear();
  l->OnClick.Clear();
  es->Press({400, 300});
  es->Release({400, 300});
  // OnClick is missing because its subscribers were cleared, OnDragging because the pointer did
  // not move. The other subscriptions are untouched.
  EXPECT_EQ(log, (Log{"Icon.OnEnter", "Icon.OnDown", "Icon.OnDown2", "Icon.OnUp", "Icon.OnExit"}));
}

TEST_F(PointerListenerTest, EventWithIntCarriesItsNumber) {
  EventWithInt ev;
  std::vector<int> got;
  ev += [&](std::int32_t i) { got.push_back(i); };
  ev.Invoke(7);
  // The smallest 32-bit value, written as a difference because 2147483648 does not fit an int
  // literal.
  ev.Invoke(-2147483647 - 1);
  EXPECT_EQ(got, (std::vector<int>{7, -2147483647 - 1}));
}

}  // namespace
}  // namespace sprout
