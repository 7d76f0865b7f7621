#include "sprout/engine/scene/input.h"

#include <map>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/object.h"

namespace sprout::engine {

namespace {

// The frames in which a key last went down and up (-1: never). A change reported during frame N
// is stamped N+1.
struct KeyState {
  long down = -1, up = -1;
};

struct State {
  bool multiTouch = true;
  std::map<KeyCode, KeyState> keys;
  std::string text;
  long textFrame = -1;
};

State g_state;
const bool g_reset = [] {
  World::OnReset([] { g_state = State{}; });
  return true;
}();

long Now() { return Time::frameCount(); }

// Held in frame `at`: went down at or before it, and did not come up since.
bool HeldAt(const KeyState& k, long at) {
  return k.down >= 0 && k.down <= at && !(k.up >= k.down && k.up <= at);
}

}  // namespace

bool Input::multiTouchEnabled() { return g_state.multiTouch; }
void Input::setMultiTouchEnabled(bool on) { g_state.multiTouch = on; }

bool Input::GetKey(KeyCode key) {
  auto it = g_state.keys.find(key);
  return it != g_state.keys.end() && HeldAt(it->second, Now());
}

bool Input::GetKeyDown(KeyCode key) {
  auto it = g_state.keys.find(key);
  return it != g_state.keys.end() && it->second.down == Now();
}

bool Input::GetKeyUp(KeyCode key) {
  auto it = g_state.keys.find(key);
  return it != g_state.keys.end() && it->second.up == Now();
}

bool Input::anyKey() {
  for (auto& [key, k] : g_state.keys)
    if (HeldAt(k, Now())) return true;
  return false;
}

std::string Input::inputString() { return g_state.textFrame == Now() ? g_state.text : ""; }

void Input::PressKey(KeyCode key) {
  if (key == KeyCode::None) return;
  KeyState& k = g_state.keys[key];
  const long next = Now() + 1;
  // A repeat: already held, or already pressed for the next frame.
  if (HeldAt(k, next) || k.down == next) return;
  k.down = next;
}

void Input::ReleaseKey(KeyCode key) {
  auto it = g_state.keys.find(key);
  if (it == g_state.keys.end()) return;
  KeyState& k = it->second;
  const long next = Now() + 1;
  if (k.down == next || HeldAt(k, next)) k.up = next;
}

void Input::AddText(std::string_view utf8) {
  const long next = Now() + 1;
  if (g_state.textFrame != next) g_state.text.clear(), g_state.textFrame = next;
  // A flood between two frames is cut at a character boundary.
  std::size_t room = kMaxTextPerFrame - std::min(kMaxTextPerFrame, g_state.text.size());
  if (utf8.size() > room) {
    while (room > 0 && (static_cast<unsigned char>(utf8[room]) & 0xC0) == 0x80) --room;
    utf8 = utf8.substr(0, room);
  }
  g_state.text.append(utf8);
}

}  // namespace sprout::engine
