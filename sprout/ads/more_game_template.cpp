// The built-in template "[MoreGameButton]": a round badge (background disc, front ring), the icon
// with its button, and three particle bursts under "particle". The pictures are drawn in code.
#include <algorithm>
#include <cmath>

#include "sprout/ads/more_game_button.h"
#include "sprout/engine/media/resources.h"
#include "sprout/engine/scene/particle_system.h"
#include "sprout/engine/scene/rect_transform.h"

namespace sprout {

namespace {

using sprout::engine::GameObject;
using sprout::engine::RectTransform;
using sprout::engine::Vector2;

constexpr float kSize = 150;
// Leaves 19 units on each side of the icon, of which the ring takes 9 (0.12 of the radius 75).
constexpr float kIconSize = 112;

// A white disc (or a ring `thickness` wide, as a fraction of the radius) with a soft edge.
std::shared_ptr<engine::Sprite> Disc(const char* name, float thickness) {
  constexpr int n = 64;
  auto tex = std::make_shared<engine::Texture2D>(n, n, engine::TextureFormat::RGBA32, false);
  tex->name = name;
  tex->wrapMode = engine::TextureWrapMode::Clamp;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // Uses pixel centres mapped to -1..1, so x = 0 gives -0.984 and x = 63 gives 0.984, and the
      // disc is symmetric.
      const float dx = (x + 0.5f) / n * 2 - 1, dy = (y + 0.5f) / n * 2 - 1;
      const float r = std::sqrt(dx * dx + dy * dy);
      // The radius is n / 2 = 32 pixels, so this factor turns the distance to the rim into pixels
      // and the edge fades over one pixel.
      float a = std::clamp((1 - r) * n / 2, 0.0f, 1.0f);
      // Cuts the hole of a ring: 0.12 leaves r from 0.88 to 1. A full disc skips this, since the
      // same ramp starting at r = 0 would dim the middle pixels to about 0.7.
      if (thickness < 1) a *= std::clamp((r - (1 - thickness)) * n / 2, 0.0f, 1.0f);
      tex->SetPixel32(x, y, {255, 255, 255, std::uint8_t(a * 255)});
    }
  auto s = engine::Sprite::Create(tex, {0, 0, float(n), float(n)}, {0.5f, 0.5f});
  s->name = name;
  return s;
}

RectTransform* Centered(GameObject* go, GameObject* parent, float size) {
  go->SetParent(parent);
  RectTransform* rt = RectTransform::Of(go);
  // With both anchors on one point, sizeDelta is the size itself and does not depend on the
  // parent.
  rt->anchorMin = rt->anchorMax = rt->pivot = Vector2(0.5f, 0.5f);
  rt->sizeDelta = Vector2(size, size);
  return rt;
}

engine::Image* Picture(GameObject* parent, const char* name, float size,
                       std::shared_ptr<engine::Sprite> sprite) {
  GameObject* go = GameObject::Create(name);
  Centered(go, parent, size);
  auto* image = go->AddComponent<engine::Image>();
  image->sprite = std::move(sprite);
  // Pictures take no taps at first; for the icon this is switched on once it is shown.
  image->raycastTarget = false;
  return image;
}

void Burst(GameObject* parent, const char* name, int count, float lifetime) {
  GameObject* go = GameObject::Create(name);
  Centered(go, parent, kSize);
  auto* p = go->AddComponent<engine::ParticleSystem>();
  // Silent until the cycle calls for it: no start on waking, no loop and no steady emission, only
  // the one burst.
  p->main.playOnAwake = false;
  p->main.loop = false;
  p->main.duration = 0.5f;
  p->main.startLifetime = lifetime;
  p->emission.rateOverTime = 0;
  p->emission.burstCount = count;
}

GameObject* Build() {
  GameObject* root = GameObject::Create(MoreGameButton::kTemplate);
  RectTransform::Of(root)->sizeDelta = Vector2(kSize, kSize);
  Picture(root, "BgImage", kSize, Disc("moregame_bg", 1));
  Picture(root, "FrontImage", kSize, Disc("moregame_ring", 0.12f));
  // No sprite yet; the cycle supplies it. The child names are what the button looks its parts up
  // by, so they must not change.
  engine::Image* icon = Picture(root, "IconButton", kIconSize, nullptr);
  auto* button = icon->gameObject()->AddComponent<engine::Button>();
  button->targetGraphic = icon;
  GameObject* particle = GameObject::Create("particle");
  Centered(particle, root, kSize);
  // These have to be the first three children of "particle", each with a particle system.
  Burst(particle, "Sparks", 16, 0.6f);
  Burst(particle, "Ring", 1, 0.4f);
  Burst(particle, "Stars", 6, 0.8f);
  // Last, so its wake finds the children.
  auto* self = root->AddComponent<MoreGameButton>();
  self->material = std::make_shared<engine::Material>("UI/MoreGameShine");
  self->material->name = "MoreGameShine";
  return root;
}

}  // namespace

// Hands over Build itself, not a finished object.
void MoreGameButton::RegisterTemplate() { engine::Resources::RegisterTemplate(kTemplate, Build); }

}  // namespace sprout
