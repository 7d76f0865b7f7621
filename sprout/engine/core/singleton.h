// The long-lived manager pattern: Instance() creates the named object and its component on first
// use; the component claims the static slot in Awake, where a second instance destroys its own
// object; the slot is cleared when its owner is destroyed and on World::Reset, so each test
// starts from nothing. Main thread only.
#pragma once

#include <string>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"

SPROUT_API_BEGIN

namespace sprout::engine {

// The instance in `slot`, creating an object named `objectName` with a T when there is none.
template <class T>
T* GetOrCreateSingleton(T*& slot, const char* objectName) {
  if (!slot) GameObject::Create(objectName)->AddComponent<T>();
  return slot;
}

// Called from T::Awake. Returns false when another instance holds the slot (this object is then
// destroyed at the end of the frame); otherwise takes the slot, names the object `objectName`
// and keeps it across scene loads.
template <class T>
bool ClaimSingleton(T*& slot, T* self, const char* objectName) {
  if (slot && slot != self) {
    Destroy(self->gameObject());
    return false;
  }
  static const bool hooked = [&slot] {
    World::OnReset([&slot] { slot = nullptr; });
    return true;
  }();
  (void)hooked;
  slot = self;
  self->gameObject()->name = objectName;
  DontDestroyOnLoad(self->gameObject());
  return true;
}

}  // namespace sprout::engine

SPROUT_API_END
