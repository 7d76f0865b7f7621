// One T per world: made on first use and dropped on a World reset, so each test (and each
// embedding that resets its world) starts from nothing. For the system's static state that is
// not a component.
// REQUIRES: main thread only.
#pragma once

#include <memory>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"

SPROUT_API_BEGIN

namespace sprout {

template <class T>
T& WorldSingleton() {
  static std::unique_ptr<T>* slot = [] {
    static std::unique_ptr<T> storage;
    engine::World::OnReset([] { storage.reset(); });
    return &storage;
  }();
  if (!*slot) *slot = std::make_unique<T>();
  return **slot;
}

}  // namespace sprout

SPROUT_API_END
