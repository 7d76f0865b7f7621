// UIDrag: the gesture (start, pointer handlers, drag begin, move, per-frame following, end) and
// the trigger area. The return effects live in ui_drag_return.cpp.
#include "sprout/ui/ui_drag.h"

#include <algorithm>

#include "sprout/engine/core/log.h"

namespace sprout {

using sprout::engine::GameObject;
using sprout::engine::PointerEventData;
using sprout::engine::Ref;
using sprout::engine::Transform;
using sprout::engine::Vector2;
using sprout::engine::Vector3;

// ---------------------------------------------------------------- DragValidCheck

DragValidCheck::Id DragValidCheck::Subscribe(Handler h) {
  // Ids start at 1 and are not reused after Unsubscribe, so an old id cannot remove a newer
  // handler.
  subs_.emplace_back(++next_, std::move(h));
  return next_;
}

void DragValidCheck::Unsubscribe(Id id) {
  std::erase_if(subs_, [id](const auto& s) { return s.first == id; });
}

bool DragValidCheck::Invoke(PointerEventData* eventData) const {
  // Stays true when the handlers held are all empty functions, since those are skipped. Iterating
  // over the copy also means a handler removed during the round is still asked in that round.
  bool answer = true;
  auto snapshot = subs_;  // a check may unsubscribe itself
  for (auto& [id, h] : snapshot)
    if (h) answer = h(eventData);
  return answer;
}

// ---------------------------------------------------------------- start, enable, properties

void UIDrag::Start() {
  // The target is settled first because the defaults, the trigger fallback and the plane for
  // pointer points all depend on it.
  if (!dragTarget) dragTarget = gameObject()->GetComponent<engine::RectTransform>();
  engine::RectTransform* t = Target();
  if (!t) {
    engine::Log::Warning("UIDrag: '" + gameObject()->name +
                         "' has no drag target and is not on a UI element; it is switched off");
    set_enabled(false);
    return;
  }
  // Taken once, before any drag. The SetDefault... methods use these, while the m_cache... values
  // are taken anew at each drag begin.
  m_defaultScale = t->localScale;
  m_defaultRotation = t->localEulerAngles;
  m_defaultPosition = t->localPosition();
  m_defaultIndex = t->GetSiblingIndex();
  if (!triggerPos) triggerPos = t;
  if (!rayCastCamera) rayCastCamera = engine::Camera::main();
  // No per-frame step is needed until SetDragging(true) asks for one.
  SetWantsUpdate(false);
}

void UIDrag::OnEnable() {
  m_isDown = false;
  SetDragging(false);
}

void UIDrag::OnDisable() {
  // Cleared before RestoreAbandonedRaycast, which does nothing while m_isDown is set.
  m_isDown = false;
  SetDragging(false);
  // A disabled component hears no pointer-up, so a drag cut short here would leave the element
  // unable to catch the next press.
  RestoreAbandonedRaycast();
}

// Abandoning a drag this way only drops the flags: the target is not moved back and no end event
// is raised. The hit test comes back at the next pointer-up or end drag, when DragEnd takes its
// early exit.
void UIDrag::set_canDrag(bool value) {
  m_canDrag = value;
  if (!value) {
    m_isDown = false;
    SetDragging(false);
  }
}

void UIDrag::SetDragging(bool on) {
  // Only switching on happens here. Update switches itself off the next time it runs and finds
  // nothing to follow.
  m_isDragging = on;
  // The per-frame step has work only while following the pointer; otherwise the loop may idle.
  if (on) SetWantsUpdate(true);
}

Vector3 UIDrag::orginToTriggerOffset() const {
  Transform* trigger = triggerPos.get();
  if (!Target() || !trigger) return Vector3::zero;
  return Target()->position() - trigger->position();
}

// The stored position is local, so it gives the starting place only under the parent the target
// had at Start, not while it is lifted under the dragging parent.
void UIDrag::SetDefaultPosition() {
  if (auto* t = Target()) t->set_localPosition(m_defaultPosition);
}
void UIDrag::SetDefaultRotation() {
  if (auto* t = Target()) t->localEulerAngles = m_defaultRotation;
}
void UIDrag::SetDefaultScale() {
  if (auto* t = Target()) t->localScale = m_defaultScale;
}
void UIDrag::SetDefaultIndex() {
  if (auto* t = Target()) t->SetSiblingIndex(m_defaultIndex);
}

// ---------------------------------------------------------------- trigger area

UIDrag::Colliders UIDrag::GetRangeColliders() const {
  Transform* trigger = triggerPos.get();
  if (!trigger) return {};
  Vector2 centre = trigger->position().xy();
  int mask = rayCastMask.value;
  // With the default rayCastMask, which holds no layers, no shape finds anything. The depth range
  // is measured from world z 0, not from the trigger node.
  switch (triggerType) {
    case TriggerType::Point:
      return engine::Physics2D::OverlapPoint(centre, mask, -raycastDepth, raycastDepth);
    case TriggerType::Circle:
      return engine::Physics2D::OverlapCircle(centre, triggerRadius, mask, -raycastDepth,
                                              raycastDepth);
    case TriggerType::Range:
      // OverlapBox takes a full size, so the half-size is doubled: triggerRange (1, 1) tests a 2x2
      // box.
      return engine::Physics2D::OverlapBox(centre, triggerRange * 2.0f, trigger->eulerAngles().z,
                                           mask, -raycastDepth, raycastDepth);
  }
  return {};
}

bool UIDrag::IsInRange(engine::Collider2D* collider) const {
  if (!collider) return false;
  Colliders hits = GetRangeColliders();
  // Runs a fresh overlap query per call; when testing many colliders, call GetRangeColliders once
  // and search its result.
  return std::find(hits.begin(), hits.end(), collider) != hits.end();
}

// ---------------------------------------------------------------- pointer handlers

void UIDrag::OnPointerDown(PointerEventData& e) {
  if (!dragOnPointerDown) return;
  // A refusal here returns before DragBegin and leaves m_canDrag as it was. When the press goes
  // on, DragBegin asks the subscribers again, so a check must bear being called twice for one
  // press.
  if (!DragValidCheckEvent.Empty() && !DragValidCheckEvent.Invoke(&e)) return;
  Ref<UIDrag> self(this);
  DragBegin(&e);
  // The handlers raised inside DragBegin may destroy this component, so it is tested before any
  // member is used again.
  if (!self) return;
  // DragMove moves the goal only for an event marked as dragging. Without this a plain press would
  // just raise OnDragAction.
  e.dragging = true;
  DragMove(&e);
}

void UIDrag::OnBeginDrag(PointerEventData& e) { DragBegin(&e); }
void UIDrag::OnDrag(PointerEventData& e) { DragMove(&e); }
void UIDrag::OnEndDrag(PointerEventData& e) { DragEnd(&e); }
void UIDrag::OnPointerUp(PointerEventData& e) { DragEnd(&e); }

void UIDrag::OnApplicationFocus(bool focus) {
  // There is no pointer event to pass on, so subscribers to the end events must accept null.
  if (!focus && m_canDrag && m_isDragging) DragEnd(nullptr);
}

// ---------------------------------------------------------------- the gesture

bool UIDrag::PointerWorldPoint(const PointerEventData* e, Vector3* out) {
  if (!e || !Target()) return false;
  engine::Camera* cam = rayCastCamera.get();
  if (!cam && !m_warnedNoCamera) {
    m_warnedNoCamera = true;
    engine::Log::Warning("UIDrag: '" + gameObject()->name +
                         "' has no camera; screen points are taken as world points");
  }
  // A null camera is passed on deliberately; the warning above is given once per component.
  return engine::ScreenPointToWorldPointInPlane(Target(), e->position, cam, out);
}

Vector3 UIDrag::Goal(Vector3 point) const {
  Vector3 goal = point;
  // The offset keeps the grabbed spot under the pointer. An item at (200, 300) grabbed at (210,
  // 305) has offset (-10, -5), so a pointer at (510, 105) gives the goal (500, 100).
  if (!isDragOriginPoint) goal = goal + m_touchDownTargetOffset;
  // For example, dragOffset (50, -20) shifts the goal by (0.5, -0.2).
  return goal + Vector3(dragOffset.x * 0.01f, dragOffset.y * 0.01f, 0);
}

void UIDrag::DragBegin(PointerEventData* e) {
  engine::RectTransform* t = Target();
  // m_isDown makes this idempotent: when a press has already begun the drag, the begin-drag event
  // that follows it is ignored.
  if (!isActiveAndEnabled() || m_isDown || !t) return;
  Ref<UIDrag> self(this);
  if (!DragValidCheckEvent.Empty() && !DragValidCheckEvent.Invoke(e)) {
    // Holds until a later DragBegin is accepted, which sets it true again, or until set_canDrag or
    // a return effect does.
    m_canDrag = false;
    return;
  }
  OnPrevBeginDragAction.Invoke(this, e);
  // A subscriber may have destroyed the component or the target, or changed dragTarget, so the
  // pointer is read again.
  if (!self || !(t = Target())) return;

  m_dragMoveDamp = 0.3f;
  m_isDown = true;
  m_canDrag = true;
  // Stops tweens left from an earlier drag or return, which would otherwise go on changing the
  // values cached below.
  engine::tween::Kill(t);
  SetDragging(true);
  RaycastSwitch(false);

  // Cached before the lift and the change of parent, so these local values and the index belong to
  // the home parent. The return effects rely on that.
  m_cachePosition = t->localPosition();
  m_cacheScale = t->localScale;
  m_cacheRotation = t->localEulerAngles;
  m_cacheIndex = t->GetSiblingIndex();
  if (dragChangeScale != 0) engine::tween::Scale(t, m_cacheScale * dragChangeScale, 0.4f);
  if (dragChangeRotate != 0)
    engine::tween::LocalRotate(
        t, {m_cacheRotation.x, m_cacheRotation.y, m_cacheRotation.z + dragChangeRotate}, 0.4f,
        engine::tween::RotateMode::Fast);

  // The lift comes before the pointer is projected, so the offset is measured on the plane through
  // the lifted target, the same one later moves use.
  Vector3 lifted = t->position();
  lifted.z += dragOffsetZ;
  t->set_position(lifted);
  Vector3 point;
  if (PointerWorldPoint(e, &point)) {
    m_touchDownTargetOffset = t->position() - point;
    m_worldPos = Goal(point);
  } else {
    // No point to measure from: the target holds still until a move finds one.
    m_touchDownTargetOffset = Vector3::zero;
    m_worldPos = t->position();
  }

  // Recorded before the target is moved to the dragging parent. DragEnd, BackPosition and
  // prevParent() read it as the way home.
  m_parent = t->gameObject()->parent();
  if (Transform* node = dragingParentNode.get()) {
    // The second argument keeps the world placement, so the target does not jump when its parent
    // changes.
    t->SetParent(node, true);
  } else if (!dragingParent.empty()) {
    if (GameObject* p = GameObject::Find(dragingParent)) t->SetParent(Transform::Of(p), true);
  }
  OnBeginDragAction.Invoke(this, e);
}

void UIDrag::KeepUnderDraggingParent() {
  engine::RectTransform* t = Target();
  GameObject* current = t->gameObject()->parent();
  // Repeats the choice made in DragBegin, in case something moved the target during the drag. The
  // search by name runs only when the current parent has a different name.
  if (Transform* node = dragingParentNode.get()) {
    if (node->gameObject() != current) t->SetParent(node, true);
  } else if (!dragingParent.empty() && (!current || current->name != dragingParent)) {
    if (GameObject* p = GameObject::Find(dragingParent)) t->SetParent(Transform::Of(p), true);
  }
}

void UIDrag::DragMove(PointerEventData* e) {
  if (!isActiveAndEnabled() || !m_canDrag || !m_isDown || !Target()) return;
  Ref<UIDrag> self(this);
  KeepUnderDraggingParent();
  if (e && e->dragging) {
    Vector3 point;
    // Leaves before OnDragAction too, so such a move raises no event at all.
    if (!PointerWorldPoint(e, &point)) return;  // parallel to the plane: nowhere to go
    SetDragging(true);
    m_worldPos = Goal(point);
    if (sendHoverEvent) {
      Colliders hits = GetRangeColliders();
      // Reported on each move, not just on entering or leaving: a pointer moving over empty space
      // sends hover-out again and again. Messages go out only while the matching event has no
      // subscriber.
      if (!hits.empty()) {
        if (!OnHoverColliderAction.Empty())
          OnHoverColliderAction.Invoke(this, hits);
        else
          SendColliderMessages(onHoverMethodName, hits);
      } else if (!OnHoverColliderOutAction.Empty()) {
        OnHoverColliderOutAction.Invoke(this);
      } else {
        gameObject()->SendMessage(onHoverOutMethodName);
      }
      if (!self) return;
    }
  }
  OnDragAction.Invoke(this, e);
}

void UIDrag::Update() {
  engine::RectTransform* t = Target();
  if (!m_canDrag || !m_isDragging || !t) {
    SetWantsUpdate(false);
    return;
  }
  // Raised before use. With 100 units to go, the first frame covers 31 and leaves 69; the second
  // takes 0.32 of that and leaves 46.92.
  if (m_dragMoveDamp < 1) m_dragMoveDamp += 0.01f;
  Vector3 next = Vector3::Lerp(t->position(), m_worldPos, engine::Mathf::Clamp01(m_dragMoveDamp));
  t->set_position(next);
  // Raised only while the target is still short of its goal in x and y; a difference in z alone
  // does not count.
  if (Vector2::Distance(next.xy(), m_worldPos.xy()) > 0.001f) OnDragTargetMoveAction.Invoke(this);
}

void UIDrag::SendColliderMessages(const std::string& name, const Colliders& colliders) {
  Ref<UIDrag> self(this);
  GameObject* own = gameObject();
  GameObject* targetObject = Target() ? Target()->gameObject() : nullptr;
  // Held as Refs because a message handler may destroy objects further down the list; those are
  // then skipped. The own object is left out of the loop since it gets the whole list at the end.
  std::vector<Ref<GameObject>> receivers;
  for (engine::Collider2D* c : colliders) receivers.emplace_back(c->gameObject());
  for (auto& r : receivers) {
    if (!r || r.get() == own) continue;
    r->SendMessage(name, targetObject);
    if (!self) return;
  }
  own->SendMessage(name, colliders);
}

void UIDrag::DragEnd(PointerEventData* e) {
  engine::RectTransform* t = Target();
  if (!isActiveAndEnabled() || !m_canDrag || !m_isDown || !t) {
    // Reached by the second of pointer-up and end drag, and after an abandoned drag, where the hit
    // test may still be off.
    RestoreAbandonedRaycast();
    return;
  }
  Ref<UIDrag> self(this);
  // Cleared before any event is raised, so a handler that causes another end lands in the early
  // exit above.
  m_isDown = false;
  SetDragging(false);
  OnPrevEndDragAction.Invoke(this, e);
  if (!self || !(t = Target())) return;

  // The pick-up tweens last 0.4 seconds and may still be running after a short drag; they must not
  // compete with the ones started here.
  engine::tween::Kill(t);
  if (dragChangeScale != 0)
    engine::tween::Scale(t, dragChangeScale == 1.7f ? m_cacheScale * 1.7f : m_cacheScale, 0.25f);
  if (dragChangeRotate != 0)
    engine::tween::LocalRotate(t, m_cacheRotation, 0.25f, engine::tween::RotateMode::Fast);

  if (sendHoverEvent) {
    Colliders hits = GetRangeColliders();
    // Unlike hover, a drop is reported even when nothing was hit, with an empty list.
    if (!OnDropColliderAction.Empty())
      OnDropColliderAction.Invoke(this, hits);
    else
      SendColliderMessages(onDropMethodName, hits);
    if (!self) return;
  }
  if (endDragBeforeBack) {
    OnEndDragAction.Invoke(this, e);
    if (!self) return;
  }
  if (releaseAutoBack) {
    BackPosition();
    if (!self) return;
  } else if ((t = Target())) {
    // Undoes the lift, then goes back under the old parent at the drop point. The sibling index is
    // set last because it counts among that parent's children.
    Vector3 p = t->position();
    p.z -= dragOffsetZ;
    t->set_position(p);
    if (m_parent) t->SetParent(Transform::Of(m_parent.get()), true);
    t->SetSiblingIndex(m_cacheIndex);
    m_canDrag = true;
  }
  if (!endDragBeforeBack) {
    OnEndDragAction.Invoke(this, e);
    if (!self) return;
  }
  // Left until after the events and the return, so the element does not catch hits while the drop
  // handlers run.
  RaycastSwitch(true);
}

// ---------------------------------------------------------------- raycast switch

void UIDrag::RaycastSwitch(bool on) {
  GameObject* element = gameObject();
  // For objects with "_model_" in their name the graphic is looked up on the child "drag" when
  // there is one, otherwise on the object itself.
  if (element->name.find("_model_") != std::string::npos)
    if (GameObject* child = element->FindChild("drag")) element = child;
  engine::Graphic* g = element->GetComponent<engine::Graphic>();
  if (!g) return;
  g->raycastTarget = on;
  // Remembers the graphic itself, so RestoreAbandonedRaycast needs no second lookup by name.
  m_raycastOff = on ? nullptr : g;
}

void UIDrag::RestoreAbandonedRaycast() {
  // Only once no gesture holds it off any more.
  if (m_isDown || !m_raycastOff) return;
  m_raycastOff->raycastTarget = true;
  m_raycastOff = nullptr;
}

}  // namespace sprout
