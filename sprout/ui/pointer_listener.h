// IPointerListener: the pointer events of one UI object as six subscribable events, so code can
// react to taps and drags on any object without writing a component of its own.
//
//   IPointerListener::Get(button)->OnClick += [](engine::GameObject* go, engine::PointerEventData&
//   e) { ... };
//
// Each event receives the object that got the pointer event and the event itself. The listener
// keeps no state; an event without subscribers is skipped. Main thread only.
#pragma once

#include <functional>

#include "sprout/engine/core/event.h"
#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/scene/event_system.h"

SPROUT_API_BEGIN

namespace sprout {

class IPointerListener : public engine::Component,
                         public engine::IPointerClickHandler,
                         public engine::IPointerDownHandler,
                         public engine::IPointerEnterHandler,
                         public engine::IPointerExitHandler,
                         public engine::IPointerUpHandler,
                         public engine::IDragHandler {
 public:
  using DelegateCallback =
      std::function<void(engine::GameObject* go, engine::PointerEventData& eventData)>;
  using PointerEvent = engine::Event<engine::GameObject*, engine::PointerEventData&>;

  PointerEvent OnClick;
  PointerEvent OnDown;
  PointerEvent OnEnter;
  PointerEvent OnExit;
  PointerEvent OnUp;
  PointerEvent OnDragging;

  // The listener of `go`, adding one when it has none. Null for a null object.
  static IPointerListener* Get(engine::GameObject* go);

  void OnPointerClick(engine::PointerEventData& e) override { Raise(OnClick, e); }
  void OnPointerDown(engine::PointerEventData& e) override { Raise(OnDown, e); }
  void OnPointerEnter(engine::PointerEventData& e) override { Raise(OnEnter, e); }
  void OnPointerExit(engine::PointerEventData& e) override { Raise(OnExit, e); }
  void OnPointerUp(engine::PointerEventData& e) override { Raise(OnUp, e); }
  void OnDrag(engine::PointerEventData& e) override { Raise(OnDragging, e); }

 private:
  void Raise(const PointerEvent& ev, engine::PointerEventData& e) {
    if (!ev.Empty()) ev.Invoke(gameObject(), e);
  }
};

}  // namespace sprout

SPROUT_API_END
