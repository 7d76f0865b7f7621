#include "sprout/engine/scene/input.h"

#include "sprout/engine/core/object.h"

namespace sprout::engine {

namespace {
bool g_multi_touch = true;
const bool g_reset = [] {
  World::OnReset([] { g_multi_touch = true; });
  return true;
}();
}  // namespace

bool Input::multiTouchEnabled() { return g_multi_touch; }
void Input::setMultiTouchEnabled(bool on) { g_multi_touch = on; }

}  // namespace sprout::engine
