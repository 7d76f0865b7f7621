// UIDrag: drag-and-drop for a UI element, with drop targets found by 2D overlap.
//
// While dragged, the target is lifted under a dragging parent (the object named
// `dragingParent`, "Canvas" unless set), follows the pointer with an easing that tightens each
// frame (the follow fraction starts at 0.31 and grows by 0.01 a frame in float arithmetic, so the
// target sits on its goal from the 71st frame), and may grow and turn. A trigger area around
// `triggerPos` (a point, a circle or a turned rectangle, in world units) is tested against the
// 2D colliders on `rayCastMask` within +-`raycastDepth` of z; hover, hover-out and drop are
// reported through the events below or, when nobody subscribed, as named messages (the
// colliders' objects get the target's object as argument, the component's own object the whole
// collider array). On release the target may go back home with one of the DragBackEffect
// returns, animated with engine::tween.
//
// Driven by the event system (pointer down, begin drag, drag, end drag, pointer up; pointer up
// and end drag both end the gesture, whichever comes first) and by its per-frame step. The
// target's hit test is off while it is dragged and is switched back on when the gesture ends,
// also when the drag was abandoned (`canDrag` set false, the component disabled).
//
// With no camera (none set and no main camera) screen points are taken as world points
// (the overlay convention), with a warning the first time. A component with no target (none set
// and not itself on a UI element) disables itself with a warning at start. A pointer ray that
// runs parallel to the target's plane gives no world point: that move is ignored.
//
// Main thread only; every callback, tween completion and message runs there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sprout/engine/core/event.h"
#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/scene/camera.h"
#include "sprout/engine/scene/event_system.h"
#include "sprout/engine/scene/physics2d.h"
#include "sprout/engine/scene/rect_transform.h"
#include "sprout/engine/scene/tween.h"
#include "sprout/engine/scene/ui_elements.h"

SPROUT_API_BEGIN

namespace sprout {

enum class DragBackEffect {
  None = 0,            // put back at once
  Immediately = 1,     // same as None
  TweenPosition = 2,   // animate rotation, scale and position back
  TweenScale = 3,      // reappear at home, scale growing from zero
  ScaleDestroy = 4,    // shrink to zero, then destroy
  FadeOutDestroy = 5,  // fade out, then destroy
  Destroy = 6,         // destroy at once
  Keep = 7,            // stay where dropped
};

enum class TriggerType {
  Point = 0,   // the trigger node's position
  Circle = 1,  // radius triggerRadius around it
  Range = 2,   // rectangle of half-size triggerRange, turned with the trigger node about z
};

// Whether a drag may start. Every subscriber is asked, in subscription order; the last answer
// decides.
class DragValidCheck {
 public:
  using Handler = std::function<bool(engine::PointerEventData*)>;
  using Id = std::uint64_t;

  Id Subscribe(Handler h);
  Id operator+=(Handler h) { return Subscribe(std::move(h)); }
  void Unsubscribe(Id id);
  void Clear() { subs_.clear(); }
  bool Empty() const { return subs_.empty(); }
  // REQUIRES: not Empty().
  bool Invoke(engine::PointerEventData* eventData) const;

 private:
  std::vector<std::pair<Id, Handler>> subs_;
  Id next_ = 0;
};

class UIDrag : public engine::Component,
               public engine::IPointerDownHandler,
               public engine::IPointerUpHandler,
               public engine::IBeginDragHandler,
               public engine::IDragHandler,
               public engine::IEndDragHandler {
 public:
  using Colliders = std::vector<engine::Collider2D*>;

  // ---- settings
  // The element that moves; unset at start: this object's own UI element.
  engine::Ref<engine::RectTransform> dragTarget;
  // Turns screen points into world points; unset at start: the main camera.
  engine::Ref<engine::Camera> rayCastCamera;
  engine::LayerMask rayCastMask;  // no layers
  float raycastDepth = 100;
  // true: the target's position follows the pointer point itself; false: it keeps its offset
  // from the pointer at drag start.
  bool isDragOriginPoint = false;
  // Extra goal offset in hundredths of a world unit.
  engine::Vector2 dragOffset;
  // Lift in world z during the drag.
  float dragOffsetZ = 0;
  // Scale factor during the drag; 0 switches scaling off.
  float dragChangeScale = 1;
  // Degrees added to the local z rotation during the drag; 0 switches it off.
  float dragChangeRotate = 0;
  engine::Ref<engine::Transform> dragingParentNode;
  // Name of the parent object while dragging when dragingParentNode is unset; "": none.
  std::string dragingParent = "Canvas";
  bool dragOnPointerDown = true;
  // Centre of the trigger area; unset at start: the drag target.
  engine::Ref<engine::Transform> triggerPos;
  TriggerType triggerType = TriggerType::Point;
  float triggerRadius = 1;
  engine::Vector2 triggerRange{1, 1};
  bool sendHoverEvent = false;
  std::string onHoverMethodName = "OnHover";
  std::string onHoverOutMethodName = "OnHoverOut";
  std::string onDropMethodName = "OnDrop";
  bool releaseAutoBack = false;
  DragBackEffect backEffect = DragBackEffect::None;
  float backDuring = 0.5f;
  engine::tween::Ease tweenEase = engine::tween::Ease::Linear;
  bool backKeepTop = true;
  bool endDragBeforeBack = false;

  // ---- events (the pointer event is null when focus loss ended the drag)
  engine::Event<UIDrag*, engine::PointerEventData*> OnPrevBeginDragAction;
  engine::Event<UIDrag*, engine::PointerEventData*> OnBeginDragAction;
  engine::Event<UIDrag*, engine::PointerEventData*> OnDragAction;
  engine::Event<UIDrag*> OnDragTargetMoveAction;
  engine::Event<UIDrag*, engine::PointerEventData*> OnEndDragAction;
  engine::Event<UIDrag*, engine::PointerEventData*> OnPrevEndDragAction;
  engine::Event<UIDrag*> OnTweenStartAction;
  engine::Event<UIDrag*> OnTweenOverAction;
  DragValidCheck DragValidCheckEvent;
  engine::Event<UIDrag*, const Colliders&> OnHoverColliderAction;
  engine::Event<UIDrag*, const Colliders&> OnDropColliderAction;
  engine::Event<UIDrag*> OnHoverColliderOutAction;

  // ---- properties
  engine::Transform* prevParent() const { return engine::Transform::Get(m_parent.get()); }
  bool isDragging() const { return m_isDragging && m_isDown; }
  bool canDrag() const { return m_canDrag; }
  // false also abandons the drag in progress.
  void set_canDrag(bool value);
  engine::Vector3 dragTargetWorldPos() const { return m_worldPos; }
  void set_dragTargetWorldPos(engine::Vector3 p) { m_worldPos = p; }
  // The target's world position minus the trigger node's.
  engine::Vector3 orginToTriggerOffset() const;

  // ---- operations
  void SetDefaultPosition();
  void SetDefaultRotation();
  void SetDefaultScale();
  void SetDefaultIndex();
  // The colliders in the trigger area, in creation order; empty (never null) when none.
  Colliders GetRangeColliders() const;
  // For each collider of GetRangeColliders, in order, its object's T where it has one.
  template <class T>
  std::vector<T*> FindInRangeComponents() const {
    std::vector<T*> out;
    for (engine::Collider2D* c : GetRangeColliders())
      if (T* t = c->gameObject()->GetComponent<T>()) out.push_back(t);
    return out;
  }
  // Whether `collider` lies in the trigger area (same shape, layers and depth range).
  bool IsInRange(engine::Collider2D* collider) const;
  // Runs the return effect backEffect.
  void BackPosition();
  // Runs `effect` once; backEffect keeps its value.
  void BackPosition(DragBackEffect effect);

  // ---- engine steps. Start is the one step a subclass may extend.
  void Start() override;
  void OnEnable() final;
  void OnDisable() final;
  void Update() final;
  void OnApplicationFocus(bool focus) final;
  void OnPointerDown(engine::PointerEventData& eventData) final;
  void OnBeginDrag(engine::PointerEventData& eventData) final;
  void OnDrag(engine::PointerEventData& eventData) final;
  void OnEndDrag(engine::PointerEventData& eventData) final;
  void OnPointerUp(engine::PointerEventData& eventData) final;

 private:
  engine::RectTransform* Target() const { return dragTarget.get(); }
  void DragBegin(engine::PointerEventData* e);
  void DragMove(engine::PointerEventData* e);
  void DragEnd(engine::PointerEventData* e);
  void SetDragging(bool on);
  bool PointerWorldPoint(const engine::PointerEventData* e, engine::Vector3* out);
  engine::Vector3 Goal(engine::Vector3 point) const;
  void KeepUnderDraggingParent();
  void SendColliderMessages(const std::string& name, const Colliders& colliders);
  void RaycastSwitch(bool on);
  void RestoreAbandonedRaycast();
  void KeepOnTop();
  void FinishReturn();
  void DestroyTargetThenReport();

  engine::Vector3 m_cachePosition;
  engine::Vector3 m_cacheScale;
  engine::Vector3 m_cacheRotation;
  int m_cacheIndex = 0;
  engine::Vector3 m_defaultPosition;
  engine::Vector3 m_defaultScale;
  engine::Vector3 m_defaultRotation;
  int m_defaultIndex = 0;
  float m_dragMoveDamp = 0;
  engine::Vector3 m_worldPos;
  engine::Vector3 m_touchDownTargetOffset;
  engine::Ref<engine::GameObject> m_parent;
  bool m_isDown = false;
  bool m_isDragging = false;
  bool m_canDrag = true;

  // The graphic whose hit test this component switched off and has not switched back on.
  engine::Ref<engine::Graphic> m_raycastOff;
  // The drawing layer Keep on top created or used, for the finish step.
  engine::Ref<engine::Canvas> m_keepTopLayer;
  bool m_warnedNoCamera = false;
};

}  // namespace sprout

SPROUT_API_END
