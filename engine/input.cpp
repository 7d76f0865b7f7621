/*
 * Holds one process-wide multi-touch switch that starts on and is turned back on by each World
 * reset.
 */
#include "engine/input.h"

#include "engine/object.h"

namespace engine {

namespace {
bool g_multi_touch = true;
const bool g_reset = [] {
  World::OnReset([] { g_multi_touch = true; });
  return true;
}();
}  // namespace

bool Input::multiTouchEnabled() { return g_multi_touch; }
void Input::setMultiTouchEnabled(bool on) { g_multi_touch = on; }

}  // namespace engine
