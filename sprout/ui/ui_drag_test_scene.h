// The scene the UIDrag tests drag in (test support, included by tests only).
//
// Screen 800x600, an overlay canvas (world x and y are screen pixels), no camera:
//   EventSystem
//   Canvas (GraphicRaycaster)
//     Home (no graphic, covers the canvas)
//       Item   100x100 image at (200, 300), the UIDrag
//     Basket   150x150 image at (600, 300), a box collider on layer 8 ("Drop")
// Every UIDrag event and every hover/drop message is written to `log`.
#pragma once

#include <string>
#include <vector>

#include "sprout/engine/core/application.h"
#include "sprout/engine/scene/event_system.h"
#include "sprout/engine/scene/physics2d.h"
#include "sprout/engine/scene/rect_transform.h"
#include "sprout/engine/scene/screen.h"
#include "sprout/engine/scene/ui_elements.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/ui/ui_drag.h"

namespace sprout::testing {

using sprout::engine::GameObject;
using sprout::engine::Vector2;
using sprout::engine::Vector3;

class DragScene : public engine::testing::EngineTest {
 public:
  static constexpr int kDropLayer = 8;

  void SetUp() override {
    EngineTest::SetUp();
    Build();
  }
  // Builds the scene afresh (a table of cases rebuilds it per case).
  void Build() {
    for (GameObject* r : engine::World::Roots()) engine::DestroyImmediate(r);
    log.clear();
    engine::Application::SetFocus(true);
    engine::Screen::SetResolution(800, 600);
    engine::LayerMask::SetLayerName(kDropLayer, "Drop");
    es = GameObject::Create("EventSystem")->AddComponent<engine::EventSystem>();
    canvasObj = GameObject::Create("Canvas");
    engine::RectTransform::Of(canvasObj);
    canvas = canvasObj->AddComponent<engine::Canvas>();
    canvasObj->AddComponent<engine::GraphicRaycaster>();
    home = Element("Home", canvasObj, {0, 0}, {800, 600}, false);
    item = Element("Item", home, {-200, 0}, {100, 100});
    basket = Element("Basket", canvasObj, {200, 0}, {150, 150});
    basket->layer = kDropLayer;
    basketCollider = basket->AddComponent<engine::BoxCollider2D>();
    basketCollider->size = {150, 150};
    drag = item->AddComponent<UIDrag>();
    drag->rayCastMask = engine::LayerMask::GetMask({"Drop"});
    RecordEvents(drag);
    RecordMessages(item, true);
    RecordMessages(basket, false);
  }
  void TearDown() override {
    engine::Application::SetFocus(true);
    EngineTest::TearDown();
  }

  GameObject* Element(const std::string& name, GameObject* parent, Vector2 pos, Vector2 size,
                      bool image = true) {
    GameObject* go = GameObject::Create(name);
    go->SetParent(parent);
    engine::RectTransform* rt = engine::RectTransform::Of(go);
    rt->anchoredPosition = pos;
    rt->sizeDelta = size;
    if (image) go->AddComponent<engine::Image>();
    return go;
  }
  engine::RectTransform* Rect(GameObject* go) { return go->GetComponent<engine::RectTransform>(); }
  Vector3 World(GameObject* go) { return Rect(go)->position(); }

  void RecordEvents(UIDrag* d) {
    auto note = [this](const char* what) {
      return [this, what](UIDrag*, engine::PointerEventData* e) {
        log.push_back(std::string(what) + (e ? "" : "(no event)"));
      };
    };
    auto note1 = [this](const char* what) {
      return [this, what](UIDrag*) { log.push_back(what); };
    };
    d->OnPrevBeginDragAction += note("OnPrevBeginDragAction");
    d->OnBeginDragAction += note("OnBeginDragAction");
    d->OnDragAction += note("OnDragAction");
    d->OnEndDragAction += note("OnEndDragAction");
    d->OnPrevEndDragAction += note("OnPrevEndDragAction");
    d->OnTweenStartAction += note1("OnTweenStartAction");
    d->OnTweenOverAction += note1("OnTweenOverAction");
  }

  // The drag's own object gets collider arrays, the colliders' objects the dragged object.
  void RecordMessages(GameObject* go, bool arrays) {
    auto* c = go->AddComponent<engine::Component>();
    std::string name = go->name;
    for (const char* msg : {"OnHover", "OnDrop"}) {
      std::string m = msg;
      if (arrays)
        c->OnMessageOf<UIDrag::Colliders>(m, [this, name, m](const UIDrag::Colliders& cols) {
          std::string s = name + "." + m + "[";
          for (std::size_t i = 0; i < cols.size(); ++i)
            s += (i ? "," : "") + cols[i]->gameObject()->name;
          log.push_back(s + "]");
        });
      else
        c->OnMessageOf<GameObject*>(m, [this, name, m](GameObject* const& g) {
          log.push_back(name + "." + m + "(" + g->name + ")");
        });
    }
    c->OnMessage("OnHoverOut", [this, name] { log.push_back(name + ".OnHoverOut"); });
  }

  // Entries of `log` equal to `what`.
  int Count(const std::string& what) const {
    int n = 0;
    for (const auto& l : log) n += l == what;
    return n;
  }

  engine::EventSystem* es = nullptr;
  GameObject* canvasObj = nullptr;
  engine::Canvas* canvas = nullptr;
  GameObject* home = nullptr;
  GameObject* item = nullptr;
  GameObject* basket = nullptr;
  engine::BoxCollider2D* basketCollider = nullptr;
  UIDrag* drag = nullptr;
  std::vector<std::string> log;
};

}  // namespace sprout::testing
