#include "sprout/launch/launch_page_look.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "sprout/engine/media/texture.h"
#include "sprout/engine/scene/ui.h"
#include "sprout/launch/launch_page_manager.h"

namespace sprout {

namespace {

using sprout::engine::Color;
using sprout::engine::Color32;
using sprout::engine::GameObject;
using sprout::engine::Rect;
using sprout::engine::RectTransform;
using sprout::engine::Sprite;
using sprout::engine::Texture2D;
using sprout::engine::Vector2;

std::shared_ptr<Texture2D> NewTexture(const char* name, int w, int h) {
  auto t = std::make_shared<Texture2D>(w, h);
  t->name = name;
  t->wrapMode = engine::TextureWrapMode::Clamp;
  return t;
}

// White with an antialiased edge: alpha is the coverage of a w x h rounded rectangle.
std::shared_ptr<Texture2D> RoundedTexture(const char* name, int w, int h, float radius) {
  auto t = NewTexture(name, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Distance outside the rounded rectangle, from the pixel centre.
      float px = std::fabs(float(x) + 0.5f - float(w) / 2) - (float(w) / 2 - radius);
      float py = std::fabs(float(y) + 0.5f - float(h) / 2) - (float(h) / 2 - radius);
      float outside = std::hypot(std::max(px, 0.0f), std::max(py, 0.0f)) +
                      std::min(std::max(px, py), 0.0f) - radius;
      float a = std::clamp(0.5f - outside, 0.0f, 1.0f);
      t->SetPixel32(x, y, Color32(255, 255, 255, std::uint8_t(std::lround(a * 255))));
    }
  return t;
}

// The bar's track: a pill that slices to any length.
std::shared_ptr<Sprite> Track() {
  static std::shared_ptr<Sprite> cached;
  if (cached) return cached;
  cached =
      Sprite::Create(RoundedTexture("launch/track", 48, 48, 22), Rect(0, 0, 48, 48), {0.5f, 0.5f},
                     100, 0, engine::SpriteMeshType::FullRect, engine::Vector4(22, 22, 22, 22));
  return cached;
}

// The fill: a pill of the fill's own proportions, so the filled part keeps round ends (a fill
// reveals its sprite, it does not slice it).
std::shared_ptr<Sprite> Fill() {
  static std::shared_ptr<Sprite> cached;
  if (cached) return cached;
  cached =
      Sprite::Create(RoundedTexture("launch/fill", 374, 16, 8), Rect(0, 0, 374, 16), {0.5f, 0.5f});
  return cached;
}

std::shared_ptr<Sprite> Disc() {
  static std::shared_ptr<Sprite> cached;
  if (cached) return cached;
  const int n = 128;
  auto t = NewTexture("launch/disc", n, n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      float d = std::hypot(float(x) + 0.5f - n / 2.0f, float(y) + 0.5f - n / 2.0f);
      float a = std::clamp(n / 2.0f - d, 0.0f, 1.0f);
      t->SetPixel32(x, y, Color32(255, 255, 255, std::uint8_t(std::lround(a * 255))));
    }
  cached = Sprite::Create(t, Rect(0, 0, n, n), {0.5f, 0.5f});
  return cached;
}

// Sky: light at the horizon, deeper at the top (texture rows run bottom up).
std::shared_ptr<Sprite> Sky() {
  static std::shared_ptr<Sprite> cached;
  if (cached) return cached;
  // One texel across: the renderer then fills each row with one colour.
  const int h = 32;
  auto t = NewTexture("launch/sky", 1, h);
  const Color top(0.33f, 0.66f, 0.93f), bottom(0.78f, 0.91f, 0.98f);
  for (int y = 0; y < h; ++y)
    t->SetPixel32(0, y, Color32(Color::Lerp(bottom, top, float(y) / float(h - 1))));
  cached = Sprite::Create(t, Rect(0, 0, 1, float(h)), {0.5f, 0.5f});
  return cached;
}

RectTransform* Child(GameObject* parent, const char* name) {
  GameObject* go = GameObject::Create(name);
  go->SetParent(parent);
  return RectTransform::Of(go);
}

void Stretch(RectTransform* rt, Vector2 inset = {0, 0}) {
  rt->anchorMin = {0, 0};
  rt->anchorMax = {1, 1};
  rt->sizeDelta = {-2 * inset.x, -2 * inset.y};
  rt->anchoredPosition = {0, 0};
}

engine::Image* AddImage(GameObject* go, std::shared_ptr<Sprite> sprite, Color color) {
  auto* image = go->GetComponent<engine::Image>();
  if (!image) image = go->AddComponent<engine::Image>();
  image->sprite = std::move(sprite);
  image->color = color;
  image->raycastTarget = false;
  return image;
}

void StyleText(GameObject* go, int size) {
  if (!go) return;
  if (auto* text = go->GetComponent<engine::Text>()) {
    text->fontSize = size;
    text->color = Color::white;
    text->alignment = engine::TextAnchor::MiddleCenter;
    text->raycastTarget = false;
  }
  Stretch(RectTransform::Of(go));
}

}  // namespace

void DressLaunchPage(LaunchPageManager* page) {
  if (!page) return;
  GameObject* canvas = GameObject::Find("Canvas");
  GameObject* root = canvas ? canvas->FindChild("LaunchPage") : nullptr;
  if (root) {
    Stretch(RectTransform::Of(root));
    AddImage(root, Sky(), Color::white);
    // A hill along the bottom, under everything else of the page.
    RectTransform* hill = Child(root, "hill");
    hill->SetAsFirstSibling();
    hill->anchorMin = {-0.25f, 0};
    hill->anchorMax = {1.25f, 0};
    hill->sizeDelta = {0, 700};
    hill->anchoredPosition = {0, -190};
    AddImage(hill->gameObject(), Disc(), Color(0.46f, 0.74f, 0.33f));
  }
  if (page->anim) {
    RectTransform* anim = page->anim.get();
    anim->anchorMin = anim->anchorMax = {0.5f, 0.62f};
    anim->sizeDelta = {300, 300};
    AddImage(anim->gameObject(), Disc(), Color(1.0f, 0.8f, 0.25f));
    RectTransform* title = Child(anim->gameObject(), "Title");
    Stretch(title);
    auto* text = title->gameObject()->AddComponent<engine::Text>();
    text->text = "Sprout";
    text->fontSize = 72;
    text->fontStyle = engine::FontStyle::Bold;
    text->color = Color(0.36f, 0.22f, 0.05f);
    text->alignment = engine::TextAnchor::MiddleCenter;
    text->raycastTarget = false;
  }
  if (page->loadingBarGroup) {
    RectTransform* group = page->loadingBarGroup.get();
    group->anchorMin = group->anchorMax = {0.5f, 0};
    group->sizeDelta = {760, 44};
    auto* track = AddImage(group->gameObject(), Track(), Color(0.1f, 0.2f, 0.3f, 0.35f));
    track->type = engine::Image::Type::Sliced;
  }
  if (page->progress) {
    engine::Image* bar = page->progress.get();
    Stretch(bar->rectTransform(), {6, 6});
    bar->sprite = Fill();
    bar->color = Color(1.0f, 0.62f, 0.18f);
    bar->type = engine::Image::Type::Filled;
    bar->fillMethod = engine::Image::FillMethod::Horizontal;
    bar->fillOrigin = 0;
    bar->raycastTarget = false;
  }
  if (page->loadingText) {
    RectTransform* label = page->loadingText.get();
    // A fraction of the height, as the bar's lift is: the text stays above it on every screen.
    label->anchorMin = label->anchorMax = {0.5f, 0.235f};
    label->sizeDelta = {800, 60};
    StyleText(label->gameObject()->FindChild("Text"), 34);
    StyleText(label->gameObject()->FindChild("Textcn"), 34);
  }
}

}  // namespace sprout
