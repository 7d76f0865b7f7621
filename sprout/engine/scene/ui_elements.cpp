/*
 * Works out what UI elements inherit from the objects above them: their canvas, its scale and
 * sorting, and the opacity and interactivity their groups allow. The lookups walk the parent chain
 * on each call and cache nothing, so moving an object to another parent takes effect at the next
 * call. The CanvasGroup queries share one walk, and Button asks one of them before it raises a
 * click. Sizes and factors that are zero, negative or not finite are replaced by defaults before
 * they are used in a division.
 */
#include "sprout/engine/scene/ui_elements.h"

#include <cmath>

#include "sprout/engine/scene/screen.h"
#include "sprout/engine/scene/sorting_layer.h"

namespace sprout::engine {

namespace {
// The screen size is a setting; each test starts from the default.
const bool g_screen_reset = [] {
  // The constant exists so that this registration runs during static initialisation.
  World::OnReset([] { Screen::SetResolution(Screen::kDefaultWidth, Screen::kDefaultHeight); });
  return true;
}();

// Also false for NaN and infinity, so a value that passes can be divided by or given to log2.
bool Positive(float v) { return std::isfinite(v) && v > 0; }
}  // namespace

// ---------------------------------------------------------------- Canvas

bool Canvas::isRootCanvas() const {
  // Starts at the parent so that the canvas does not find itself. A canvas without an object
  // counts as a root.
  for (GameObject* p = gameObject() ? gameObject()->parent() : nullptr; p; p = p->parent())
    if (p->GetComponent<Canvas>()) return false;
  return true;
}

Canvas* Canvas::rootCanvas() const {
  const Canvas* root = this;
  // Does not stop at the first hit: the last canvas found on the way up is the outermost.
  for (GameObject* p = gameObject() ? gameObject()->parent() : nullptr; p; p = p->parent())
    if (Canvas* c = p->GetComponent<Canvas>()) root = c;
  return const_cast<Canvas*>(root);
}

Canvas* Canvas::parentCanvas() const {
  for (GameObject* p = gameObject() ? gameObject()->parent() : nullptr; p; p = p->parent())
    if (Canvas* c = p->GetComponent<Canvas>()) return c;
  return nullptr;
}

std::string Canvas::sortingLayerName() const { return SortingLayer::IDToName(sortingLayerID); }

void Canvas::set_sortingLayerName(const std::string& name) {
  sortingLayerID = SortingLayer::NameToID(name);
}

Canvas::Sorting Canvas::EffectiveSorting() const {
  const Canvas* c = this;
  // Climbs to the nearest canvas that overrides sorting, or to the root. With a root of order 5, a
  // child overriding with 2 and a plain grandchild, the grandchild gets 2.
  while (!c->overrideSorting) {
    const Canvas* up = c->parentCanvas();
    if (!up) break;
    c = up;
  }
  return {SortingLayer::GetLayerValueFromID(c->sortingLayerID), c->sortingLayerID, c->sortingOrder};
}

float Canvas::EffectiveScaleFactor() const {
  // The root answers for itself, so this recursion goes only one level deep.
  if (!isRootCanvas()) return rootCanvas()->EffectiveScaleFactor();
  if (renderMode == RenderMode::WorldSpace) return 1;
  if (uiScaleMode == ScaleMode::ConstantPixelSize) return Positive(scaleFactor) ? scaleFactor : 1;

  float sw = float(Screen::width), sh = float(Screen::height);
  float rw = referenceResolution.x, rh = referenceResolution.y;
  if (!Positive(sw) || !Positive(sh) || !Positive(rw) || !Positive(rh)) return 1;
  float scale = 1;
  // Take a 1600 x 600 screen and an 800 x 600 reference, with ratios 2 and 1. Match 0 gives 2,
  // match 1 gives 1 and match 0.5 gives 2^0.5, about 1.41.
  switch (screenMatchMode) {
    case ScreenMatchMode::MatchWidthOrHeight: {
      // Blending in log space keeps the result symmetric: a screen twice as wide and half as
      // tall as the reference scales by 1 at match 0.5.
      float match = std::isfinite(matchWidthOrHeight) ? Mathf::Clamp01(matchWidthOrHeight) : 0;
      // The ends are taken directly: a round trip through log2/exp2 would put layouts a hair
      // off whole pixels.
      if (match == 0)
        scale = sw / rw;
      else if (match == 1)
        scale = sh / rh;
      else
        scale = std::exp2(Mathf::LerpUnclamped(std::log2(sw / rw), std::log2(sh / rh), match));
      break;
    }
    case ScreenMatchMode::Expand:
      // The smaller ratio keeps the canvas at least as large as the reference on both axes; Shrink
      // takes the larger one, so the canvas never exceeds it.
      scale = std::min(sw / rw, sh / rh);
      break;
    case ScreenMatchMode::Shrink:
      scale = std::max(sw / rw, sh / rh);
      break;
  }
  // Even valid sizes can have a ratio that overflows or rounds to 0.
  return Positive(scale) ? scale : 1;
}

// ---------------------------------------------------------------- CanvasGroup

namespace {
// Visits the enabled groups on `obj` and up its parents, stopping after an object whose group
// ignores its parents, or when `visit` returns false.
template <class F>
void ForEachGroup(const GameObject* obj, F visit) {
  for (const GameObject* o = obj; o; o = o->parent()) {
    bool stop = false;
    for (CanvasGroup* g : o->GetComponents<CanvasGroup>()) {
      if (!g->enabled()) continue;
      if (!visit(g)) return;
      // Only noted here, so that the other groups on the same object are still visited before the
      // walk ends.
      stop = stop || g->ignoreParentGroups;
    }
    if (stop) return;
  }
}
}  // namespace

bool CanvasGroup::AllowsInteraction(const GameObject* obj) {
  bool allowed = true;
  // The assignment doubles as the return value: the first group that forbids interaction ends the
  // walk and leaves the answer false.
  ForEachGroup(obj, [&](CanvasGroup* g) { return allowed = g->interactable; });
  return allowed;
}

bool CanvasGroup::BlocksRaycasts(const GameObject* obj) {
  bool blocks = true;
  ForEachGroup(obj, [&](CanvasGroup* g) { return blocks = g->blocksRaycasts; });
  return blocks;
}

float CanvasGroup::EffectiveAlpha(const GameObject* obj) {
  float alpha = 1;
  ForEachGroup(obj, [&](CanvasGroup* g) {
    alpha *= g->alpha;
    // Keeps the walk going, since every group contributes: two nested groups at 0.5 give 0.25.
    return true;
  });
  return alpha;
}

// ---------------------------------------------------------------- Graphic

RectTransform* Graphic::rectTransform() { return RectTransform::Of(gameObject()); }

Canvas* Graphic::canvas() const {
  // Unlike Canvas::parentCanvas, this starts at the object itself, so a canvas beside the graphic
  // counts.
  for (GameObject* o = gameObject(); o; o = o->parent())
    if (Canvas* c = o->GetComponent<Canvas>()) return c;
  return nullptr;
}

// ---------------------------------------------------------------- Image

void Image::set_fillAmount(float v) {
  if (std::isnan(v)) return;
  fillAmount_ = Mathf::Clamp01(v);
}

float Image::pixelsPerUnit() const {
  float spritePpu = sprite && Positive(sprite->pixelsPerUnit) ? sprite->pixelsPerUnit : 100;
  Canvas* c = canvas();
  float ref = c && Positive(c->referencePixelsPerUnit) ? c->referencePixelsPerUnit : 100;
  return spritePpu / ref;
}

void Image::SetNativeSize() {
  if (!sprite) return;
  if (type != Type::Simple && type != Type::Filled) return;
  // A sprite 64 pixels wide at 200 pixels per unit, on a canvas with reference 100, gives 64 / 2 =
  // 32 units; a multiplier of 2 halves that to 16.
  float ppu = pixelsPerUnit() * (Positive(pixelsPerUnitMultiplier) ? pixelsPerUnitMultiplier : 1);
  RectTransform* rt = rectTransform();
  if (!rt) return;
  rt->anchorMax = rt->anchorMin;
  rt->sizeDelta = {sprite->rect.width / ppu, sprite->rect.height / ppu};
}

// ---------------------------------------------------------------- Button

bool Button::IsInteractable() const {
  return interactable && CanvasGroup::AllowsInteraction(gameObject());
}

bool Button::Click() {
  // Covers both the button's own state and the groups above it; on false no handler has run.
  if (!isActiveAndEnabled() || !IsInteractable()) return false;
  onClick.Invoke();
  return true;
}

}  // namespace sprout::engine
