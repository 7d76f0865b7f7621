// The seam between the game window and the desktop's windowing library.
//
// The SDL2 implementation lives in its own module (libsprout_window.so, engine/render/sdl/),
// loaded only when a window is asked for: a program that never opens one does not even load
// SDL and the desktop libraries behind it. Tests may hand GameWindow a stand-in instead.
#pragma once

#include <memory>
#include <string>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/status.h"
#include "sprout/engine/render/surface.h"
#include "sprout/engine/scene/input.h"

SPROUT_API_BEGIN

namespace sprout::engine::render {

struct WindowEvent {
  enum class Kind { Press, Move, Release, Close, KeyDown, KeyUp, Text };
  WindowEvent() = default;
  WindowEvent(Kind k, float px, float py) : kind(k), x(px), y(py) {}
  WindowEvent(Kind k, KeyCode code, bool repeated = false) : kind(k), key(code), repeat(repeated) {}
  Kind kind = Kind::Move;
  // Surface pixels (x right, y down), whatever the window's own size is.
  float x = 0, y = 0;
  KeyCode key = KeyCode::None;  // KeyDown, KeyUp; None for a key the system has no name for
  bool repeat = false;          // KeyDown sent again while the key is held
  std::string text;             // Text: what was typed, UTF-8
};

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  // Opens a window showing surfaces of width x height (scaled down when the display is
  // smaller). An error when there is no display or the library refuses.
  virtual Status Open(const std::string& title, int width, int height) = 0;
  virtual void Present(const Surface& frame) = 0;
  // The next pending event; false when there is none.
  virtual bool Poll(WindowEvent* event) = 0;
  // Whether typed text is wanted (an on-screen keyboard or input method may show meanwhile).
  virtual void SetTextInput(bool on) { (void)on; }
};

// The module's entry point.
extern "C" {
using CreateWindowBackendFn = WindowBackend* (*)();
}
inline constexpr const char* kCreateWindowBackendSymbol = "sprout_create_window_backend";

// Loads the SDL module and makes a backend. The module is the file named by the environment
// variable SPROUT_WINDOW_MODULE, else libsprout_window.so in the program's module places
// (engine/program_dir.h), else that name on dlopen's search path.
Status LoadWindowBackend(std::unique_ptr<WindowBackend>* out);

}  // namespace sprout::engine::render

SPROUT_API_END
