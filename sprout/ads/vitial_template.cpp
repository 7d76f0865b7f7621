// The built-in template "vitialCanvas" of the self-promotion view (tree in vitial_manager.h).
// Controls hold weak references to their view, so a tap after it is gone does nothing.
#include "sprout/ads/vitial_manager.h"
#include "sprout/engine/media/resources.h"
#include "sprout/engine/media/video_player.h"
#include "sprout/engine/scene/event_system.h"
#include "sprout/engine/scene/raw_image.h"
#include "sprout/engine/scene/rect_transform.h"
#include "sprout/engine/scene/ui_elements.h"
#include "sprout/ui/ui_builder.h"

namespace sprout {

namespace {

using sprout::engine::Color;
using sprout::engine::GameObject;
using sprout::engine::RectTransform;
using sprout::engine::Vector2;

constexpr int kSortingOrder = 1000;  // over the game and its dialogs

using ui_builder::Child;
using ui_builder::Stretch;

// A rectangle hanging from a corner of its parent (anchor and pivot at that corner).
RectTransform* Corner(GameObject* go, Vector2 corner, Vector2 position, Vector2 size) {
  RectTransform* rt = RectTransform::Of(go);
  rt->anchorMin = rt->anchorMax = rt->pivot = corner;
  rt->anchoredPosition = position;
  rt->sizeDelta = size;
  return rt;
}

// A label over the whole of a control.
void Label(GameObject* control, const std::string& text, int fontSize, Color color) {
  GameObject* go = Child(control, "Label");
  Stretch(go);
  auto* t = go->AddComponent<engine::Text>();
  t->text = text;
  t->fontSize = fontSize;
  t->alignment = engine::TextAnchor::MiddleCenter;
  t->color = color;
  t->raycastTarget = false;  // a tap on the label is a tap on the control
}

void OnTap(GameObject* go, engine::Ref<VitialManager> view, void (VitialManager::*action)()) {
  auto* button = go->AddComponent<engine::Button>();
  button->targetGraphic = go->GetComponent<engine::Graphic>();
  button->onClick += [view, action] {
    if (view) (view.get()->*action)();
  };
}

GameObject* Build() {
  GameObject* root = GameObject::Create(VitialManager::kTemplate);
  ui_builder::AddOverlayCanvas(root, kSortingOrder);  // taps reach the promotion and its controls
  RectTransform::Of(root);
  auto* view = root->AddComponent<VitialManager>();

  // The end picture sits under the video and shows once the video is hidden.
  GameObject* picture = Child(root, "AdImage");
  RectTransform::Of(picture);
  auto* image = picture->AddComponent<engine::Image>();
  image->color = Color(1, 1, 1, 0);
  image->preserveAspect = true;
  OnTap(picture, view, &VitialManager::GotoStore);
  // What a tap on the end picture does, shown once it is up.
  GameObject* install = Child(picture, "Install");
  Corner(install, Vector2(0.5f, 0), Vector2(0, 14), Vector2(140, 40));
  install->AddComponent<engine::Image>()->color = Color(0.2f, 0.7f, 0.3f, 1);
  install->GetComponent<engine::Image>()->raycastTarget = false;
  Label(install, "▶ Play", 22, Color::white);
  install->SetActive(false);

  GameObject* video = Child(root, "Video");
  Stretch(video);
  auto* raw = video->AddComponent<engine::RawImage>();
  raw->color = Color(0, 0, 0, 1);
  auto* player = video->AddComponent<engine::VideoPlayer>();
  OnTap(video, view, &VitialManager::GotoStore);

  GameObject* badge = Child(root, "Ad");
  Corner(badge, Vector2(0, 1), Vector2(20, -20), Vector2(64, 32));
  badge->AddComponent<engine::Image>()->color = Color(1, 0.8f, 0.1f, 1);
  Label(badge, "Ad", 22, Color(0.15f, 0.15f, 0.15f, 1));
  badge->SetActive(false);

  GameObject* left = Child(root, "CloseLeft");
  Corner(left, Vector2(0, 1), Vector2(20, -80), Vector2(72, 72));
  left->AddComponent<engine::Image>()->color = Color(0, 0, 0, 0.5f);
  Label(left, "✕", 40, Color::white);
  OnTap(left, view, &VitialManager::OnClose);
  left->SetActive(false);

  GameObject* close = Child(root, "BtnClose");
  Corner(close, Vector2(1, 1), Vector2(-40, -40), Vector2(96, 96));
  close->AddComponent<engine::Image>()->color = Color(0, 0, 0, 0.6f);
  Label(close, "✕", 52, Color::white);
  OnTap(close, view, &VitialManager::OnClose);
  close->SetActive(false);

  view->videoImage = raw;
  view->videoPlayer = player;
  view->adImage = image;
  view->ad = badge;
  view->btnClose = close;
  view->closeleft = left;
  return root;
}

}  // namespace

void VitialManager::RegisterTemplate() { engine::Resources::RegisterTemplate(kTemplate, Build); }

}  // namespace sprout
