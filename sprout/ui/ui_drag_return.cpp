// UIDrag: the return effects (BackPosition), Keep on top and the finish step.
#include "sprout/engine/scene/event_system.h"
#include "sprout/ui/ui_drag.h"

namespace sprout {

using sprout::engine::Ref;
using sprout::engine::Transform;
using sprout::engine::Vector3;
namespace tween = sprout::engine::tween;

void UIDrag::BackPosition() { BackPosition(backEffect); }

void UIDrag::BackPosition(DragBackEffect effect) {
  engine::RectTransform* t = Target();
  // Keep leaves before OnTweenStartAction, so it raises neither return event.
  if (!t || effect == DragBackEffect::Keep) return;
  Ref<UIDrag> self(this);
  Ref<engine::RectTransform> target(t);
  OnTweenStartAction.Invoke(this);
  if (!self || !target) return;
  // Null before the first drag or when the old parent is gone; the target then stays under its
  // current parent.
  Transform* home = m_parent ? Transform::Of(m_parent.get()) : nullptr;

  switch (effect) {
    case DragBackEffect::None:
    case DragBackEffect::Immediately: {
      // The cached values are local to the home parent, so the parent changes first. The sibling
      // index must follow it as well, or it would order the target among the wrong children.
      if (home) t->SetParent(home, false);
      t->set_localPosition(m_cachePosition);
      t->localScale = m_cacheScale;
      t->localEulerAngles = m_cacheRotation;
      t->SetSiblingIndex(m_cacheIndex);
      // Resetting the flags lets a direct call to BackPosition also finish a drag still in
      // progress.
      m_canDrag = true;
      m_isDown = false;
      SetDragging(false);
      engine::Canvas* layer = t->gameObject()->GetComponent<engine::Canvas>();
      // A canvas without a raycaster is taken for a drawing layer and removed; one with a
      // raycaster stays.
      if (layer && !t->gameObject()->GetComponent<engine::GraphicRaycaster>())
        engine::Destroy(layer);
      return;
    }
    case DragBackEffect::TweenPosition: {
      // While the component is off, DragBegin refuses new presses, so the flight cannot be
      // interrupted by a pick-up. FinishReturn switches it on again.
      set_enabled(false);
      m_canDrag = false;
      // Keeps the world placement, so the flight starts at the drop point. TweenScale passes false
      // instead because it appears at home straight away.
      if (home) t->SetParent(home, true);
      tween::LocalRotate(t, m_cacheRotation, backDuring, tween::RotateMode::Fast)
          .SetEase(tweenEase);
      tween::Scale(t, m_cacheScale, backDuring).SetEase(tweenEase);
      KeepOnTop();
      // Only the move reports completion; the rotation and scale run for the same backDuring. The
      // callback holds a Ref, as the component may be gone by then.
      tween::LocalMove(t, m_cachePosition, backDuring).SetEase(tweenEase).OnComplete([self] {
        if (self) self->FinishReturn();
      });
      return;
    }
    case DragBackEffect::TweenScale: {
      set_enabled(false);
      m_canDrag = false;
      if (home) t->SetParent(home, false);
      t->set_localPosition(m_cachePosition);
      t->localScale = Vector3::zero;
      t->localEulerAngles = m_cacheRotation;
      KeepOnTop();
      tween::Scale(t, m_cacheScale, backDuring).SetEase(tweenEase).OnComplete([self] {
        if (self) self->FinishReturn();
      });
      return;
    }
    case DragBackEffect::ScaleDestroy: {
      // The target shrinks where it was dropped, without changing parent, and the component is not
      // switched on again.
      set_enabled(false);
      m_canDrag = false;
      tween::Scale(t, Vector3::zero, backDuring).SetEase(tweenEase).OnComplete([self] {
        if (self) self->DestroyTargetThenReport();
      });
      return;
    }
    case DragBackEffect::FadeOutDestroy: {
      set_enabled(false);
      m_canDrag = false;
      engine::GameObject* obj = t->gameObject();
      engine::CanvasGroup* group = obj->GetComponent<engine::CanvasGroup>();
      if (!group) group = obj->AddComponent<engine::CanvasGroup>();
      // Lets hits pass to what lies behind while the target is still visible.
      group->blocksRaycasts = false;
      tween::Fade(group, 0, backDuring).SetEase(tweenEase).OnComplete([self] {
        if (self) self->DestroyTargetThenReport();
      });
      return;
    }
    case DragBackEffect::Destroy:
      // No tween runs, so OnTweenOverAction is not raised for this effect.
      engine::Destroy(t->gameObject());
      return;
    case DragBackEffect::Keep:
      return;
  }
}

void UIDrag::DestroyTargetThenReport() {
  if (engine::RectTransform* t = Target()) engine::Destroy(t->gameObject());
  OnTweenOverAction.Invoke(this);
}

void UIDrag::KeepOnTop() {
  if (!backKeepTop) return;
  engine::RectTransform* t = Target();
  engine::Canvas* layer = t->gameObject()->GetComponent<engine::Canvas>();
  if (!layer) layer = t->gameObject()->AddComponent<engine::Canvas>();
  layer->overrideSorting = true;
  // A layer that is its own root has nothing above it to stay on top of (and raising its own
  // order each return would only creep).
  engine::Canvas* root = layer->rootCanvas();
  if (root && root != layer) {
    layer->sortingLayerID = root->sortingLayerID;
    // One above the root canvas: a root at order 4 puts the target at 5, within the same sorting
    // layer.
    layer->sortingOrder = root->sortingOrder + 1;
  }
  m_keepTopLayer = layer;
}

void UIDrag::FinishReturn() {
  engine::RectTransform* t = Target();
  if (m_keepTopLayer && t && !t->gameObject()->GetComponent<engine::GraphicRaycaster>())
    engine::Destroy(m_keepTopLayer.get());
  m_keepTopLayer = nullptr;
  // The component is usable and the index restored before the event, so a subscriber to
  // OnTweenOverAction sees the finished state.
  set_enabled(true);
  m_canDrag = true;
  if (t) t->SetSiblingIndex(m_cacheIndex);
  OnTweenOverAction.Invoke(this);
}

}  // namespace sprout
