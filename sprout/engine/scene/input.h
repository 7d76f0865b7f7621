// Input switches the system sets, and the keyboard; pointer events come with the event system.
//
// Keys and typed text reach Input from the window (render/game_window.h) or a test, between two
// frames: what arrives during frame N is what frame N+1 sees, the whole of that frame long, so
// every component reads the same state whatever its update order. GetKeyDown / GetKeyUp hold for
// the one frame after the change, GetKey while the key is held; a key the system repeats while
// held is not pressed again. inputString is the text typed for that frame (UTF-8, capped).
#pragma once

#include <string>
#include <string_view>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::engine {

// The keys a desktop keyboard reports that the system knows by name; the values are those of the
// engine's vocabulary (ASCII for the printable ones).
enum class KeyCode : int {
  None = 0,
  Backspace = 8,
  Tab = 9,
  Return = 13,
  Escape = 27,
  Space = 32,
  Alpha0 = 48,
  Alpha1,
  Alpha2,
  Alpha3,
  Alpha4,
  Alpha5,
  Alpha6,
  Alpha7,
  Alpha8,
  Alpha9,
  A = 97,
  B,
  C,
  D,
  E,
  F,
  G,
  H,
  I,
  J,
  K,
  L,
  M,
  N,
  O,
  P,
  Q,
  R,
  S,
  T,
  U,
  V,
  W,
  X,
  Y,
  Z,
  Delete = 127,
  KeypadEnter = 271,
  UpArrow = 273,
  DownArrow = 274,
  RightArrow = 275,
  LeftArrow = 276,
  Home = 278,
  End = 279,
};

class Input {
 public:
  static bool multiTouchEnabled();
  static void setMultiTouchEnabled(bool on);

  static bool GetKey(KeyCode key);
  static bool GetKeyDown(KeyCode key);
  static bool GetKeyUp(KeyCode key);
  // Whether any key is held.
  static bool anyKey();
  static std::string inputString();

  // What the window (or a test) reports; seen from the next frame on.
  static void PressKey(KeyCode key);
  static void ReleaseKey(KeyCode key);
  static void AddText(std::string_view utf8);

  static constexpr std::size_t kMaxTextPerFrame = 1024;
};

}  // namespace sprout::engine

SPROUT_API_END
