/*
 * Computes UI rectangles and positions from anchors, pivot and the parent's rectangle, and places
 * root screen-space canvases in the world. Nothing is cached: rect() asks ParentRect, which asks
 * the parent's rect(), and so on up to a screen canvas or an object without a RectTransform
 * parent. A change high in the tree therefore shows in every descendant at its next read.
 */
#include "sprout/engine/scene/rect_transform.h"

#include <cmath>

#include "sprout/engine/scene/camera.h"
#include "sprout/engine/scene/screen.h"
#include "sprout/engine/scene/ui_elements.h"

namespace sprout::engine {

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
    // A parent 200 wide with anchors 0 to 1 and a sizeDelta of -20 gives 180.
    size = Vector2::Scale(anchorMax - anchorMin, psize) + sizeDelta;
  }
  return Rect(-Vector2::Scale(pivot, size), size);
}

// The reference point lies between the anchors at the pivot's fraction. With a parent spanning
// -100 to 100, anchors 0 to 1 and pivot 0.5 it is 0, so an anchoredPosition of 10 gives 10.
Vector3 RectTransform::localPosition() const {
  Vector2 pmin, psize;
  ParentRect(&pmin, &psize);
  Vector2 anchorRef =
      pmin + Vector2::Scale(anchorMin + Vector2::Scale(anchorMax - anchorMin, pivot), psize);
  return Vector3(anchorRef + anchoredPosition, z_);
}

void RectTransform::set_localPosition(Vector3 p) {
  Vector2 pmin, psize;
  ParentRect(&pmin, &psize);
  Vector2 anchorRef =
      pmin + Vector2::Scale(anchorMin + Vector2::Scale(anchorMax - anchorMin, pivot), psize);
  // Exact inverse of localPosition; both must compute anchorRef the same way or a set followed by
  // a get would drift.
  anchoredPosition = p.xy() - anchorRef;
  z_ = p.z;
}

// With a parent 200 wide and anchors 0.25 to 0.75 the span is 100, so asking for 150 stores a
// sizeDelta of 50.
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

RectTransform* RectTransform::GetChild(int index) const {
  if (!gameObject()) return nullptr;
  const auto& ch = gameObject()->children();
  if (index < 0 || index >= int(ch.size())) return nullptr;
  return ch[std::size_t(index)]->GetComponent<RectTransform>();
}

bool RectTransform::DrivenWorldPose(Vector3* position, Vector3* euler, Vector3* scale) const {
  Canvas* canvas = gameObject() ? gameObject()->GetComponent<Canvas>() : nullptr;
  // Returning false leaves the outputs untouched.
  if (!canvas || canvas->renderMode == RenderMode::WorldSpace || !canvas->isRootCanvas())
    return false;
  float factor = canvas->EffectiveScaleFactor();
  float w = Screen::width > 0 ? float(Screen::width) : 0.0f;
  float h = Screen::height > 0 ? float(Screen::height) : 0.0f;
  Camera* cam =
      canvas->renderMode == RenderMode::ScreenSpaceCamera ? canvas->worldCamera.get() : nullptr;
  // The height check also keeps the division by h below from dividing by zero.
  if (!cam || h <= 0) {
    *position = {w / 2, h / 2, 0};
    *euler = Vector3::zero;
    *scale = {factor, factor, factor};
    return true;
  }
  Transform* ct = Transform::Get(cam->gameObject());
  Vector3 camPos = ct ? ct->position() : Vector3::zero;
  Vector3 forward = ct ? ct->forward() : Vector3::forward;
  float d = canvas->planeDistance;
  // An orthographic size of 5 gives a view 10 tall. With factor 2 and a screen 1000 high, s is 10
  // * 2 / 1000 = 0.02, and the 500-unit canvas spans 500 * 0.02 = 10.
  float viewHeight = cam->orthographic ? 2 * cam->orthographicSize
                                       : 2 * d * std::tan(cam->fieldOfView * 0.5f * Mathf::Deg2Rad);
  // The canvas rectangle is h / factor units tall; it has to span the view at its distance.
  float s = viewHeight * factor / h;
  *position = camPos + forward * d;
  *euler = ct ? ct->eulerAngles() : Vector3::zero;
  *scale = {s, s, s};
  return true;
}

RectTransform* RectTransform::Of(GameObject* obj) {
  if (!obj) return nullptr;
  // Looks for an existing component first, so repeated calls return the same one.
  if (auto* rt = obj->GetComponent<RectTransform>()) return rt;
  return obj->AddComponent<RectTransform>();
}

}  // namespace sprout::engine
