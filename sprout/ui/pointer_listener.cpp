/*
 * Finds an object's listener or adds one, so repeated calls share its subscribers.
 */
#include "sprout/ui/pointer_listener.h"

namespace sprout {

IPointerListener* IPointerListener::Get(engine::GameObject* go) {
  if (!go) return nullptr;
  if (auto* l = go->GetComponent<IPointerListener>()) return l;
  return go->AddComponent<IPointerListener>();
}

}  // namespace sprout
