// Pointer input: the event system, its hit test and the handler interfaces.
//
// A pointer (a finger, or the mouse) is driven through the script interface of EventSystem:
// press, move and release at screen points (pixels, origin bottom-left), at once or on given
// frames, and focus loss. Each step hit-tests the graphics under the point and dispatches:
//
//   press    the pointer enters the hit object (enter, innermost object first, then each parent
//            up to what it already hovered); the nearest object up the chain with a down handler
//            gets down and becomes the pressed object (or, with none, the nearest click
//            handler); the nearest drag handler becomes the drag object.
//   move     enter/exit follow the hit object (exits innermost first, up to the common parent);
//            while pressed, once the pointer is 10 px (pixelDragThreshold) from the press point
//            the drag object gets begin-drag, then drag on every move; when the drag object is
//            not the pressed one, the pressed one gets up at drag start and no click follows.
//   release  a move to the release point first when it differs; then up to the pressed object,
//            click when the release hits the same click handler that was pressed, end-drag to
//            the drag object if a drag began; then the pointer lifts: exit to everything it
//            hovered, innermost first.
//
// A move without a press hovers like a mouse (enter/exit only). A handler that sets the event's
// `dragging` flag during down (as drag-on-press components do) takes the place of begin-drag.
// Losing focus cancels the pointers that are down: each is released where it was, in the next
// frame, after every component heard of the focus loss; while unfocused, steps are ignored.
//
// Hit test: every enabled GraphicRaycaster tests the graphics whose nearest Canvas is its own:
// active and enabled, `raycastTarget`, inside the rectangle where the pointer's ray meets the
// graphic's plane, facing the camera, and not under a CanvasGroup that blocks no rays or has
// alpha 0. Hits are ordered top first: overlay canvases over camera and world ones, then by
// sorting layer, sorting order (Canvas::EffectiveSorting) and drawing order (later in the
// hierarchy is on top).
//
// Handlers are interfaces a component implements; every enabled component of an object that
// implements one gets the call, in component order. Main thread only.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/math.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/scene/camera.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class Canvas;
class GraphicRaycaster;

struct RaycastResult {
  Ref<GameObject> gameObject;
  Ref<GraphicRaycaster> module;
  float distance = 0;
  Vector3 worldPosition;
  Vector3 worldNormal;
  Vector2 screenPosition;
  int depth = 0;  // drawing order (higher is on top)
  int sortingLayer = 0;
  int sortingOrder = 0;
  bool isValid() const { return bool(gameObject); }
};

class PointerEventData {
 public:
  int pointerId = 0;
  Vector2 position;       // current screen point
  Vector2 delta;          // since the last step
  Vector2 pressPosition;  // where it went down
  bool dragging = false;
  bool eligibleForClick = false;
  bool useDragThreshold = true;
  int clickCount = 0;
  float clickTime = 0;  // unscaled time of the last press

  Ref<GameObject> pointerEnter;     // innermost hovered object
  Ref<GameObject> pointerPress;     // object that got down (or will get the click)
  Ref<GameObject> rawPointerPress;  // object hit at the press
  Ref<GameObject> pointerDrag;      // object that gets the drag events
  RaycastResult pointerCurrentRaycast;
  RaycastResult pointerPressRaycast;
  std::vector<Ref<GameObject>> hovered;  // every hovered object, innermost first

  bool IsPointerMoving() const { return delta.x != 0 || delta.y != 0; }
  // Whether the pointer is pressed.
  bool pressed() const { return pressed_; }

 private:
  friend class EventSystem;
  bool pressed_ = false;
  bool cancelPending_ = false;
  Ref<GameObject> lastPress_;  // for counting repeated clicks
};

struct IPointerEnterHandler {
  virtual ~IPointerEnterHandler() = default;
  virtual void OnPointerEnter(PointerEventData& eventData) = 0;
};
struct IPointerExitHandler {
  virtual ~IPointerExitHandler() = default;
  virtual void OnPointerExit(PointerEventData& eventData) = 0;
};
struct IPointerDownHandler {
  virtual ~IPointerDownHandler() = default;
  virtual void OnPointerDown(PointerEventData& eventData) = 0;
};
struct IPointerUpHandler {
  virtual ~IPointerUpHandler() = default;
  virtual void OnPointerUp(PointerEventData& eventData) = 0;
};
struct IPointerClickHandler {
  virtual ~IPointerClickHandler() = default;
  virtual void OnPointerClick(PointerEventData& eventData) = 0;
};
struct IBeginDragHandler {
  virtual ~IBeginDragHandler() = default;
  virtual void OnBeginDrag(PointerEventData& eventData) = 0;
};
struct IDragHandler {
  virtual ~IDragHandler() = default;
  virtual void OnDrag(PointerEventData& eventData) = 0;
};
struct IEndDragHandler {
  virtual ~IEndDragHandler() = default;
  virtual void OnEndDrag(PointerEventData& eventData) = 0;
};

// Dispatch helpers. A handler may destroy objects or disable components; dispatch re-checks
// each receiver before calling it. An exception escaping a handler is logged and the rest go on.
namespace ExecuteEvents {

// Components of `target` that implement H and may receive events (active and enabled).
template <class H>
std::vector<Ref<Component>> Receivers(const GameObject* target) {
  std::vector<Ref<Component>> out;
  if (!target || target->destroyed()) return out;
  for (auto& c : target->components())
    if (dynamic_cast<H*>(c.get()) && c->isActiveAndEnabled()) out.emplace_back(c.get());
  return out;
}

void Guarded(const std::function<void()>& call);

// Calls `fn` on every receiver of `target`; false when there was none.
template <class H>
bool Execute(GameObject* target, PointerEventData& e, void (H::*fn)(PointerEventData&)) {
  auto receivers = Receivers<H>(target);
  for (auto& r : receivers) {
    if (!r || !r->isActiveAndEnabled()) continue;
    H* h = dynamic_cast<H*>(r.get());
    Guarded([&] { (h->*fn)(e); });
  }
  return !receivers.empty();
}

// The nearest object from `root` up its parents with a receiver of H, or null.
template <class H>
GameObject* GetEventHandler(GameObject* root) {
  for (GameObject* o = root; o; o = o->parent())
    if (!Receivers<H>(o).empty()) return o;
  return nullptr;
}

// Executes on the nearest handler up the chain; returns it (null when there was none or the
// handler destroyed it).
template <class H>
Ref<GameObject> ExecuteHierarchy(GameObject* root, PointerEventData& e,
                                 void (H::*fn)(PointerEventData&)) {
  Ref<GameObject> h = GetEventHandler<H>(root);
  if (h) Execute<H>(h.get(), e, fn);
  return h;
}

}  // namespace ExecuteEvents

// Tests the graphics of the Canvas on its object (see the top of this file).
class GraphicRaycaster : public Component {
 public:
  // Skip graphics turned away from the viewer.
  bool ignoreReversedGraphics = true;

  // The camera that sees this canvas: none for an overlay (screen x and y are world x and y),
  // the canvas's worldCamera otherwise (for a world canvas the main camera when unset).
  Camera* eventCamera() const;
  // Appends this canvas's hits for the pointer's position, unsorted.
  void Raycast(const PointerEventData& e, std::vector<RaycastResult>& results) const;
};

class EventSystem : public Component {
 public:
  enum class Action { Press, Move, Release, FocusLost, FocusGained };
  struct Step {
    long frame = 0;  // Time::frameCount() of the frame that runs it; 0: the next frame
    Action action = Action::Move;
    Vector2 position;
    int pointerId = 0;
  };

  // The enabled event system most recently enabled, or null.
  static EventSystem* current();

  int pixelDragThreshold = 10;

  // The script interface. These act at once.
  void Press(Vector2 screenPoint, int pointerId = 0);
  void Move(Vector2 screenPoint, int pointerId = 0);
  void Release(Vector2 screenPoint, int pointerId = 0);
  // Queues steps for their frames; each frame runs its due steps in the order queued, at the
  // start of this component's Update.
  void Schedule(const Step& step);
  void Schedule(const std::vector<Step>& steps);
  // Steps queued and not yet run.
  std::size_t pendingSteps() const { return script_.size(); }

  // All hits under the event's position, top first.
  void RaycastAll(const PointerEventData& e, std::vector<RaycastResult>& results) const;
  // The pointer's state, or null when it never appeared.
  const PointerEventData* pointer(int pointerId) const;
  bool IsPointerOverGameObject(int pointerId = 0) const;

  void OnEnable() override;
  void OnDisable() override;
  void Update() override;
  void OnApplicationFocus(bool focus) override;
  bool wantsUpdate() const override;

 private:
  PointerEventData& Pointer(int id);
  bool Accepts(int pointerId) const;
  void Hit(PointerEventData& e);
  void HandleExitAndEnter(PointerEventData& e, GameObject* newEnter);
  void ProcessPress(PointerEventData& e);
  void ProcessRelease(PointerEventData& e);
  void ProcessDrag(PointerEventData& e);
  void MoveTo(PointerEventData& e, Vector2 p);
  void RunStep(const Step& s);

  std::map<int, PointerEventData> pointers_;
  std::deque<Step> script_;
};

}  // namespace sprout::engine

SPROUT_API_END
