/*
 * Works out a UI rectangle's size and position on demand from its anchors, pivot, size delta and
 * parent rectangle. No result is stored here, so rect() climbs through the parents on each call
 * until it meets a root screen canvas or runs out of RectTransform parents. The position getter
 * and setter share one anchor reference point and undo each other, so their formulas must change
 * together. The hierarchy methods forward to the GameObject and tolerate its absence.
 */
#include "engine/rect_transform.h"

#include "engine/screen.h"
#include "engine/ui_elements.h"

namespace engine {

// With no parent RectTransform both outputs stay zero, so anchors add nothing and the size is
// sizeDelta alone.
void RectTransform::ParentRect(Vector2* min, Vector2* size) const {
  *min = Vector2::zero;
  *size = Vector2::zero;
  if (RectTransform* p = parent()) {
    Rect r = p->rect();
    *min = r.position();
    *size = r.size();
  }
}

Rect RectTransform::rect() const {
  Vector2 size;
  // A root screen-space canvas is sized by the screen, whatever its own fields say: that is what
  // every stretched child of the launch page lays out against.
  Canvas* canvas = gameObject() ? gameObject()->GetComponent<Canvas>() : nullptr;
  if (canvas && canvas->renderMode != RenderMode::WorldSpace && canvas->isRootCanvas()) {
    float scale = canvas->EffectiveScaleFactor();
    size = {Screen::width > 0 ? Screen::width / scale : 0.0f,
            Screen::height > 0 ? Screen::height / scale : 0.0f};
  } else {
    Vector2 pmin, psize;
    ParentRect(&pmin, &psize);
    // Anchors are fractions of the parent: spanning 0 to 1 in an 800 wide parent with sizeDelta.x
    // of -20 gives 780.
    size = Vector2::Scale(anchorMax - anchorMin, psize) + sizeDelta;
  }
  // The rectangle is relative to its own pivot: size 100 by 40 with a centred pivot starts at
  // (-50, -20).
  return Rect(-Vector2::Scale(pivot, size), size);
}

Vector3 RectTransform::localPosition() const {
  Vector2 pmin, psize;
  ParentRect(&pmin, &psize);
  // The reference lies between the anchors at the pivot's fraction. With a parent from -400, 800
  // wide, anchors 0 to 1 and pivot 0.5, x is -400 + 0.5 * 800 = 0.
  Vector2 anchorRef =
      pmin + Vector2::Scale(anchorMin + Vector2::Scale(anchorMax - anchorMin, pivot), psize);
  return Vector3(anchorRef + anchoredPosition, z_);
}

void RectTransform::set_localPosition(Vector3 p) {
  Vector2 pmin, psize;
  ParentRect(&pmin, &psize);
  Vector2 anchorRef =
      pmin + Vector2::Scale(anchorMin + Vector2::Scale(anchorMax - anchorMin, pivot), psize);
  anchoredPosition = p.xy() - anchorRef;
  z_ = p.z;
}

// Solves rect()'s size formula for sizeDelta: to be 500 wide in an 800 wide parent with anchors
// 0.25 to 0.75, it stores 500 - 400 = 100.
void RectTransform::SetSizeWithCurrentAnchors(Axis axis, float size) {
  Vector2 pmin, psize;
  ParentRect(&pmin, &psize);
  if (axis == Axis::Horizontal)
    sizeDelta.x = size - psize.x * (anchorMax.x - anchorMin.x);
  else
    sizeDelta.y = size - psize.y * (anchorMax.y - anchorMin.y);
}

RectTransform* RectTransform::parent() const {
  GameObject* go = gameObject();
  GameObject* p = go ? go->parent() : nullptr;
  return p ? p->GetComponent<RectTransform>() : nullptr;
}

void RectTransform::SetParent(RectTransform* p) {
  if (GameObject* go = gameObject()) go->SetParent(p ? p->gameObject() : nullptr);
}

int RectTransform::childCount() const {
  return gameObject() ? int(gameObject()->children().size()) : 0;
}

RectTransform* RectTransform::GetChild(int index) const {
  if (!gameObject()) return nullptr;
  const auto& ch = gameObject()->children();
  if (index < 0 || index >= int(ch.size())) return nullptr;
  return ch[std::size_t(index)]->GetComponent<RectTransform>();
}

int RectTransform::GetSiblingIndex() const {
  return gameObject() ? gameObject()->GetSiblingIndex() : 0;
}
void RectTransform::SetSiblingIndex(int index) {
  if (gameObject()) gameObject()->SetSiblingIndex(index);
}
void RectTransform::SetAsFirstSibling() {
  if (gameObject()) gameObject()->SetAsFirstSibling();
}
void RectTransform::SetAsLastSibling() {
  if (gameObject()) gameObject()->SetAsLastSibling();
}

RectTransform* RectTransform::Of(GameObject* obj) {
  if (!obj) return nullptr;
  if (auto* rt = obj->GetComponent<RectTransform>()) return rt;
  return obj->AddComponent<RectTransform>();
}

}  // namespace engine
