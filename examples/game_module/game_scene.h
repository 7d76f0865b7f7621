// The sample game's own screen: a full-screen canvas over the launch page with the game's name,
// the play count and a line saying what it is doing, so pictures and the window show that the
// game has taken over. Header-only: the module and the golden pictures build the same screen.
#pragma once

#include <string>

#include "sprout/engine/core/object.h"
#include "sprout/engine/scene/rect_transform.h"
#include "sprout/engine/scene/ui_elements.h"

namespace sample_game {

// Over the launch page (0), under the consent dialogs (100) and the ads (1000 and up).
inline constexpr int kSortingOrder = 10;

struct Scene {
  sprout::engine::Ref<sprout::engine::Text> plays, doing;
};

inline sprout::engine::Text* SceneLine(sprout::engine::GameObject* root, const std::string& name,
                                       float y, int fontSize, sprout::engine::Color color) {
  using namespace sprout::engine;
  GameObject* go = GameObject::Create(name);
  go->SetParent(root);
  RectTransform* rt = RectTransform::Of(go);
  rt->anchorMin = Vector2(0, 0.5f);
  rt->anchorMax = Vector2(1, 0.5f);
  rt->sizeDelta = Vector2(-80, float(fontSize) * 1.6f);
  rt->anchoredPosition = Vector2(0, y);
  auto* t = go->AddComponent<Text>();
  t->fontSize = fontSize;
  t->alignment = TextAnchor::MiddleCenter;
  t->color = color;
  t->raycastTarget = false;
  return t;
}

// A child of `parent` filling it from its bottom left corner to `top` (fractions of its size).
inline sprout::engine::GameObject* SceneArea(sprout::engine::GameObject* parent,
                                             const std::string& name, sprout::engine::Vector2 top) {
  using namespace sprout::engine;
  GameObject* go = GameObject::Create(name);
  go->SetParent(parent);
  RectTransform* rt = RectTransform::Of(go);
  rt->anchorMin = Vector2(0, 0);
  rt->anchorMax = top;
  rt->sizeDelta = Vector2(0, 0);
  return go;
}

// Builds the screen under `parent` (the game's object, kept across scenes).
inline Scene BuildScene(sprout::engine::GameObject* parent, const std::string& name) {
  using namespace sprout::engine;
  GameObject* root = SceneArea(parent, "GameScreen", Vector2(1, 1));
  auto* canvas = root->AddComponent<Canvas>();
  canvas->overrideSorting = true;
  canvas->sortingOrder = kSortingOrder;
  auto* sky = root->AddComponent<Image>();
  sky->color = Color(0.55f, 0.8f, 0.95f, 1);
  sky->raycastTarget = false;
  // A strip of grass and a sun: the game's own look, unlike any system screen.
  GameObject* grass = SceneArea(root, "Grass", Vector2(1, 0.22f));
  grass->AddComponent<Image>()->color = Color(0.35f, 0.7f, 0.3f, 1);
  GameObject* sun = GameObject::Create("Sun");
  sun->SetParent(root);
  RectTransform* s = RectTransform::Of(sun);
  s->anchorMin = s->anchorMax = s->pivot = Vector2(1, 1);
  s->anchoredPosition = Vector2(-60, -60);
  s->sizeDelta = Vector2(120, 120);
  sun->AddComponent<Image>()->color = Color(1, 0.85f, 0.2f, 1);

  const Color ink(0.1f, 0.15f, 0.25f, 1);
  SceneLine(root, "Name", 120, 64, ink)->text = name;
  Scene scene;
  scene.plays = SceneLine(root, "Plays", 30, 34, ink);
  scene.doing = SceneLine(root, "Doing", -40, 30, Color(0.2f, 0.25f, 0.4f, 1));
  return scene;
}

inline void SetPlays(Scene& scene, int plays) {
  if (scene.plays) scene.plays->text = "play number " + std::to_string(plays);
}

inline void SetDoing(Scene& scene, const std::string& what) {
  if (scene.doing) scene.doing->text = what;
}

}  // namespace sample_game
