/*
 * Assembles UI objects in code: named children, rectangles stretched over their parent, and a root
 * canvas with its own sorting order and raycaster.
 */
#include "sprout/ui/ui_builder.h"

#include "sprout/engine/scene/event_system.h"
#include "sprout/engine/scene/ui_elements.h"

namespace sprout::ui_builder {

engine::GameObject* Child(engine::GameObject* parent, const std::string& name) {
  engine::GameObject* go = engine::GameObject::Create(name);
  go->SetParent(parent);
  return go;
}

engine::RectTransform* Stretch(engine::GameObject* go) {
  engine::RectTransform* rt = engine::RectTransform::Of(go);
  // With the anchors on the parent's corners, sizeDelta is the difference from the parent's size,
  // so zero under an 800x600 parent gives 800x600.
  rt->anchorMin = engine::Vector2(0, 0);
  rt->anchorMax = engine::Vector2(1, 1);
  rt->sizeDelta = engine::Vector2(0, 0);
  return rt;
}

void AddOverlayCanvas(engine::GameObject* root, int sortingOrder) {
  auto* canvas = root->AddComponent<engine::Canvas>();
  canvas->overrideSorting = true;
  canvas->sortingOrder = sortingOrder;
  root->AddComponent<engine::GraphicRaycaster>();
}

}  // namespace sprout::ui_builder
