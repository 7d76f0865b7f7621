/*
 * Turns pointer presses, moves and releases into handler calls on scene objects. Each input
 * updates the pointer's stored data, raycasts through the enabled canvases to find the front
 * graphic under it, and then sends the enter, exit, down, up, click and drag calls that follow
 * from the change. The state kept per pointer links a press to its later moves and release. Update
 * ends touches cancelled by a focus loss and then runs scripted steps that are due, which go
 * through the same Press, Move and Release as direct calls. Handlers may destroy objects or alter
 * the pointer, so state is checked again between calls.
 */
#include "sprout/engine/scene/event_system.h"

#include <algorithm>
#include <exception>
#include <tuple>
#include <unordered_map>

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/scene/input.h"
#include "sprout/engine/scene/rect_transform.h"
#include "sprout/engine/scene/sorting_layer.h"
#include "sprout/engine/scene/ui_elements.h"

namespace sprout::engine {

namespace {

EventSystem* g_current = nullptr;

// Exists only for its initializer, which registers the reset hook at start-up so that no pointer
// to an event system outlives the world.
const bool g_reset = [] {
  World::OnReset([] { g_current = nullptr; });
  return true;
}();

// Drawing order of every object: a pre-order walk of the scene, roots in order.
std::unordered_map<const GameObject*, int> DrawOrder() {
  // Roots and children are pushed in reverse so the first is popped first. A parent numbers below
  // its children and a later sibling above an earlier one: root A with children B and C gives 0,
  // 1, 2. The higher number is drawn later, on top.
  std::unordered_map<const GameObject*, int> order;
  int next = 0;
  std::vector<GameObject*> stack;
  auto roots = World::Roots();
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back(*it);
  while (!stack.empty()) {
    GameObject* o = stack.back();
    stack.pop_back();
    order[o] = next++;
    const auto& ch = o->children();
    for (auto it = ch.rbegin(); it != ch.rend(); ++it) stack.push_back(*it);
  }
  return order;
}

Vector3 ForwardOf(const Camera* cam) {
  Transform* t = cam ? Transform::Get(cam->gameObject()) : nullptr;
  return t ? t->forward() : Vector3::forward;
}

// Every object in the canvas's subtree whose graphics belong to it: a nested enabled Canvas
// takes its own subtree.
void CollectOwned(GameObject* o, const Canvas* canvas, std::vector<GameObject*>& out) {
  // Returning here drops the whole subtree, not just this object.
  if (!o->activeInHierarchy() || o->destroyed()) return;
  // Excluding `canvas` itself lets the walk start at its own object. A disabled nested canvas does
  // not stop the walk, so its graphics count for the outer one.
  if (Canvas* c = o->GetComponent<Canvas>(); c && c != canvas && c->enabled()) return;
  out.push_back(o);
  for (GameObject* ch : o->children()) CollectOwned(ch, canvas, out);
}

}  // namespace

namespace ExecuteEvents {
// Turns whatever the call throws into a log entry, so a failing handler does not cut short the
// event sequence around it.
void Guarded(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    Log::Exception(e);
  } catch (...) {
    Log::Exception("event handler: unknown exception");
  }
}
}  // namespace ExecuteEvents

// ---------------------------------------------------------------- GraphicRaycaster

Camera* GraphicRaycaster::eventCamera() const {
  Canvas* canvas = gameObject()->GetComponent<Canvas>();
  if (!canvas) return nullptr;
  // Render mode and camera come from the root canvas, so nested canvases are hit through the same
  // camera as their root.
  Canvas* root = canvas->rootCanvas();
  switch (root->renderMode) {
    case RenderMode::ScreenSpaceOverlay:
      return nullptr;
    case RenderMode::ScreenSpaceCamera:
      // May be null when no camera is assigned; Raycast and the sorting in RaycastAll then treat
      // the canvas like an overlay.
      return root->worldCamera.get();
    case RenderMode::WorldSpace:
      return root->worldCamera ? root->worldCamera.get() : Camera::main();
  }
  return nullptr;
}

void GraphicRaycaster::Raycast(const PointerEventData& e,
                               std::vector<RaycastResult>& results) const {
  Canvas* canvas = gameObject()->GetComponent<Canvas>();
  if (!canvas || !canvas->isActiveAndEnabled()) return;
  Camera* cam = eventCamera();
  // Without a camera, pixels are world units and the ray runs along +z from z = 0.
  Ray ray = cam ? cam->ScreenPointToRay(e.position) : Ray(Vector3(e.position), Vector3::forward);
  Vector3 viewForward = cam ? ForwardOf(cam) : Vector3::forward;
  Canvas::Sorting sorting = canvas->EffectiveSorting();
  auto drawOrder = DrawOrder();

  std::vector<GameObject*> owned;
  CollectOwned(gameObject(), canvas, owned);
  for (GameObject* o : owned) {
    Graphic* g = o->GetComponent<Graphic>();
    if (!g || !g->isActiveAndEnabled() || !g->raycastTarget) continue;
    if (!CanvasGroup::BlocksRaycasts(o) || CanvasGroup::EffectiveAlpha(o) <= 0) continue;
    RectTransform* rt = o->GetComponent<RectTransform>();
    if (!rt) continue;
    Vector3 normal = rt->forward();
    // Written as a negated comparison so that an edge-on graphic, with a dot product of 0, is
    // skipped along with those facing away.
    if (ignoreReversedGraphics && !(Dot(viewForward, normal) > 0)) continue;
    float enter = 0;
    // The last argument is true only without a camera: overlay graphics may then lie at negative
    // z, behind the ray's start.
    if (!Plane(normal, rt->position()).Raycast(ray, &enter, cam == nullptr)) continue;
    Vector3 world = ray.GetPoint(enter);
    Vector3 local = rt->InverseTransformPoint(world);
    if (!rt->rect().Contains(local.xy())) continue;
    RaycastResult r;
    r.gameObject = o;
    r.module = const_cast<GraphicRaycaster*>(this);
    r.distance = enter;
    r.worldPosition = world;
    // The graphic's forward axis points away from the viewer, so the reported normal is turned
    // back towards them.
    r.worldNormal = -normal;
    r.screenPosition = e.position;
    r.depth = drawOrder.count(o) ? drawOrder[o] : 0;
    r.sortingLayer = sorting.layerID;
    r.sortingOrder = sorting.order;
    results.push_back(r);
  }
}

// ---------------------------------------------------------------- EventSystem

EventSystem* EventSystem::current() { return g_current; }

// The system enabled last becomes current. Disabling an older one leaves the newer in place,
// because OnDisable clears the pointer only when it is its own.
void EventSystem::OnEnable() { g_current = this; }
void EventSystem::OnDisable() {
  if (g_current == this) g_current = nullptr;
}

void EventSystem::RaycastAll(const PointerEventData& e, std::vector<RaycastResult>& results) const {
  // Each raycaster only appends, so old results must go first.
  results.clear();
  for (const auto& c : World::LiveComponents())
    if (auto* r = dynamic_cast<GraphicRaycaster*>(c); r && r->isActiveAndEnabled())
      r->Raycast(e, results);
  // Compared element by element with the greatest first: overlays, then sorting layer, sorting
  // order and drawing order. An overlay of order 0 thus beats a camera canvas of order 100.
  // Distance is negated so that the nearer hit wins, and it decides only when all else is equal.
  auto key = [](const RaycastResult& r) {
    bool overlay = r.module && !r.module->eventCamera();
    return std::make_tuple(overlay ? 1 : 0, SortingLayer::GetLayerValueFromID(r.sortingLayer),
                           r.sortingOrder, r.depth, -r.distance);
  };
  std::stable_sort(results.begin(), results.end(),
                   [&](const RaycastResult& a, const RaycastResult& b) { return key(a) > key(b); });
}

const PointerEventData* EventSystem::pointer(int pointerId) const {
  auto it = pointers_.find(pointerId);
  return it == pointers_.end() ? nullptr : &it->second;
}

bool EventSystem::IsPointerOverGameObject(int pointerId) const {
  const PointerEventData* p = pointer(pointerId);
  return p && p->pointerCurrentRaycast.isValid();
}

PointerEventData& EventSystem::Pointer(int id) {
  // An entry is made on first use and stays after release, which lets ProcessPress compare a new
  // press with the previous one.
  auto [it, fresh] = pointers_.try_emplace(id);
  if (fresh) it->second.pointerId = id;
  return it->second;
}

// With multi-touch off, one pressed pointer shuts out the others: while 0 is down, input from 1 is
// dropped. The pointer's own press is not counted, so the held one can go on moving.
bool EventSystem::Accepts(int pointerId) const {
  if (Input::multiTouchEnabled()) return true;
  for (const auto& [id, p] : pointers_)
    if (id != pointerId && p.pressed_) return false;
  return true;
}

void EventSystem::Hit(PointerEventData& e) {
  std::vector<RaycastResult> hits;
  RaycastAll(e, hits);
  // With no hit a default result replaces the old one, so a stale target cannot receive events.
  e.pointerCurrentRaycast = hits.empty() ? RaycastResult() : hits.front();
}

void EventSystem::HandleExitAndEnter(PointerEventData& e, GameObject* newEnter) {
  using namespace ExecuteEvents;
  if (!newEnter || !e.pointerEnter) {
    // The list is moved out before the handlers run, so the loop does not walk a list they might
    // change through the pointer data.
    auto hovered = std::move(e.hovered);
    e.hovered.clear();
    for (auto& h : hovered)
      if (h) Execute<IPointerExitHandler>(h.get(), e, &IPointerExitHandler::OnPointerExit);
    if (!newEnter) {
      e.pointerEnter = nullptr;
      return;
    }
  }
  if (e.pointerEnter && e.pointerEnter.get() == newEnter) return;

  // The innermost object both chains share stays hovered.
  GameObject* common = nullptr;
  // Moving from a label to an icon under the same button makes the button the common object: the
  // label exits, the icon enters and the button hears nothing.
  for (GameObject* a = e.pointerEnter.get(); a && !common; a = a->parent())
    for (GameObject* b = newEnter; b; b = b->parent())
      if (a == b) {
        common = a;
        break;
      }
  // Both chains are gathered before any handler runs, so reparenting in a handler cannot change
  // who is told.
  std::vector<Ref<GameObject>> leaving, entering;
  for (GameObject* t = e.pointerEnter.get(); t && t != common; t = t->parent())
    leaving.emplace_back(t);
  for (GameObject* t = newEnter; t && t != common; t = t->parent()) entering.emplace_back(t);
  for (auto& t : leaving) {
    if (!t) continue;
    Execute<IPointerExitHandler>(t.get(), e, &IPointerExitHandler::OnPointerExit);
    std::erase(e.hovered, t);
  }
  e.pointerEnter = newEnter;
  // Entered objects go in front, so `hovered` stays innermost first.
  std::size_t at = 0;
  for (auto& t : entering) {
    if (!t) continue;
    Execute<IPointerEnterHandler>(t.get(), e, &IPointerEnterHandler::OnPointerEnter);
    // With [Button] hovered and Icon, then its parent Panel, entering, the inserts at 0 and 1 give
    // [Icon, Panel, Button]. The min keeps the position valid if a handler shortened the list.
    e.hovered.insert(e.hovered.begin() + std::ptrdiff_t(std::min(at++, e.hovered.size())), t);
  }
}

void EventSystem::ProcessPress(PointerEventData& e) {
  using namespace ExecuteEvents;
  e.pressed_ = true;
  e.eligibleForClick = true;
  e.delta = Vector2::zero;
  e.dragging = false;
  e.useDragThreshold = true;
  e.pressPosition = e.position;
  e.pointerPressRaycast = e.pointerCurrentRaycast;
  Ref<GameObject> over = e.pointerCurrentRaycast.gameObject;
  // Hover is brought up to date before the press, so an object gets its enter call ahead of
  // OnPointerDown even if no move came first.
  if (!(e.pointerEnter == over.get())) HandleExitAndEnter(e, over.get());

  Ref<GameObject> pressed =
      ExecuteHierarchy<IPointerDownHandler>(over.get(), e, &IPointerDownHandler::OnPointerDown);
  // An object that handles only clicks takes no pointer-down, so it is looked up here;
  // ProcessRelease needs it in pointerPress to send the click.
  if (!pressed) pressed = GetEventHandler<IPointerClickHandler>(over.get());
  float now = Time::unscaledTime();
  // The time runs from press to press on the same object: presses at 1.0 and 1.2 s count 1 and 2,
  // and one at 1.6 s starts again at 1.
  if (pressed && pressed == e.lastPress_.get() && now - e.clickTime < 0.3f)
    ++e.clickCount;
  else
    e.clickCount = 1;
  e.clickTime = now;
  e.lastPress_ = pressed;
  e.pointerPress = pressed;
  e.rawPointerPress = over;
  // Only remembered here; ProcessDrag begins the drag once the pointer has moved far enough.
  e.pointerDrag = GetEventHandler<IDragHandler>(over.get());
}

void EventSystem::ProcessRelease(PointerEventData& e) {
  using namespace ExecuteEvents;
  e.pressed_ = false;
  Ref<GameObject> over = e.pointerCurrentRaycast.gameObject;
  Ref<GameObject> press = e.pointerPress;
  Execute<IPointerUpHandler>(press.get(), e, &IPointerUpHandler::OnPointerUp);
  // Looked up again from what is under the pointer now: the click is sent only if that leads to
  // the object that was pressed, so sliding off a button before lifting cancels it.
  GameObject* clickHandler = GetEventHandler<IPointerClickHandler>(over.get());
  if (press && press.get() == clickHandler && e.eligibleForClick)
    Execute<IPointerClickHandler>(press.get(), e, &IPointerClickHandler::OnPointerClick);
  e.eligibleForClick = false;
  e.pointerPress = nullptr;
  e.rawPointerPress = nullptr;
  // `dragging` is set only after OnBeginDrag, so the end call is sent only for a drag that began.
  if (e.pointerDrag && e.dragging)
    Execute<IEndDragHandler>(e.pointerDrag.get(), e, &IEndDragHandler::OnEndDrag);
  e.dragging = false;
  e.pointerDrag = nullptr;
  // The finger lifts: it hovers nothing any more.
  HandleExitAndEnter(e, nullptr);
}

void EventSystem::ProcessDrag(PointerEventData& e) {
  using namespace ExecuteEvents;
  if (!e.pressed_ || !e.IsPointerMoving() || !e.pointerDrag) return;
  if (!e.dragging) {
    Vector2 d = e.pressPosition - e.position;
    float threshold = float(pixelDragThreshold);
    // Compares squares to avoid a root, and reaching the threshold is enough: with a threshold of
    // 10, a move of (6, 8) gives 36 + 64 = 100 and starts the drag.
    if (!e.useDragThreshold || Dot(d, d) >= threshold * threshold) {
      Execute<IBeginDragHandler>(e.pointerDrag.get(), e, &IBeginDragHandler::OnBeginDrag);
      e.dragging = true;
    }
  }
  // Tested again because the OnBeginDrag handler may have ended the drag or destroyed its object.
  if (!e.dragging || !e.pointerDrag) return;
  // An object that is both pressed and dragged keeps its press, so a release over it can still
  // give a click before OnEndDrag.
  if (!(e.pointerPress == e.pointerDrag.get())) {
    // Someone else takes the gesture over: the pressed object lets go and gets no click.
    Execute<IPointerUpHandler>(e.pointerPress.get(), e, &IPointerUpHandler::OnPointerUp);
    e.eligibleForClick = false;
    e.pointerPress = nullptr;
    e.rawPointerPress = nullptr;
  }
  Execute<IDragHandler>(e.pointerDrag.get(), e, &IDragHandler::OnDrag);
}

void EventSystem::MoveTo(PointerEventData& e, Vector2 p) {
  // The delta needs the old position, and the raycast and handlers after it need the new one, so
  // the order matters.
  e.delta = p - e.position;
  e.position = p;
  Hit(e);
  HandleExitAndEnter(e, e.pointerCurrentRaycast.gameObject.get());
  ProcessDrag(e);
}

void EventSystem::Press(Vector2 p, int pointerId) {
  if (!Application::isFocused() || !Accepts(pointerId)) return;
  PointerEventData& e = Pointer(pointerId);
  // A second press without a release counts as a move, so OnPointerDown is not sent twice for one
  // touch.
  if (e.pressed_) {
    MoveTo(e, p);
    return;
  }
  e.position = p;
  e.delta = Vector2::zero;
  Hit(e);
  ProcessPress(e);
}

void EventSystem::Move(Vector2 p, int pointerId) {
  if (!Application::isFocused() || !Accepts(pointerId)) return;
  MoveTo(Pointer(pointerId), p);
}

void EventSystem::Release(Vector2 p, int pointerId) {
  if (!Application::isFocused()) return;
  auto it = pointers_.find(pointerId);
  if (it == pointers_.end() || !it->second.pressed_) return;
  PointerEventData& e = it->second;
  // Ending somewhere new is first played as a move, so hover and drag handlers see the final
  // position before the release.
  if (!(p == e.position)) MoveTo(e, p);
  if (!e.pressed_) return;  // a handler let go of it meanwhile
  // The move's handlers may have changed the scene, so the target is looked up once more.
  Hit(e);
  ProcessRelease(e);
}

void EventSystem::Schedule(const Step& step) { script_.push_back(step); }
void EventSystem::Schedule(const std::vector<Step>& steps) {
  for (const Step& s : steps) script_.push_back(s);
}

// True exactly when Update has something to do: scripted steps left, even for later frames, or a
// touch to cancel.
bool EventSystem::wantsUpdate() const {
  if (!script_.empty()) return true;
  for (const auto& [id, p] : pointers_)
    if (p.cancelPending_) return true;
  return false;
}

void EventSystem::OnApplicationFocus(bool focus) {
  if (focus) return;
  // Only marks the touches; the next Update releases them. Release ignores input while unfocused,
  // so a held pointer would otherwise stay pressed.
  for (auto& [id, p] : pointers_)
    if (p.pressed_) p.cancelPending_ = true;
}

void EventSystem::RunStep(const Step& s) {
  switch (s.action) {
    case Action::FocusLost:
      Application::SetFocus(false);
      return;
    case Action::FocusGained:
      Application::SetFocus(true);
      return;
    case Action::Press:
      Press(s.position, s.pointerId);
      return;
    case Action::Move:
      Move(s.position, s.pointerId);
      return;
    case Action::Release:
      Release(s.position, s.pointerId);
      return;
  }
}

void EventSystem::Update() {
  // Touches the focus loss cancelled end first, where they were.
  for (auto& [id, p] : pointers_) {
    if (!p.cancelPending_) continue;
    // Cleared before the handlers run, so each focus loss ends a touch once.
    p.cancelPending_ = false;
    if (p.pressed_) {
      Hit(p);
      ProcessRelease(p);
    }
  }
  long now = Time::frameCount();
  // Due steps leave the script before any runs, so a handler may schedule more without disturbing
  // the loop; those wait for a later Update. Steps that are due together run in the order they
  // were scheduled, not by frame number.
  std::vector<Step> due;
  for (auto it = script_.begin(); it != script_.end();) {
    if (it->frame <= now) {
      due.push_back(*it);
      it = script_.erase(it);
    } else {
      ++it;
    }
  }
  // A step's handlers may destroy this event system; the reference then reads as null and the
  // remaining steps are dropped.
  Ref<EventSystem> self(this);
  for (const Step& s : due) {
    if (!self) return;
    RunStep(s);
  }
}

}  // namespace sprout::engine
