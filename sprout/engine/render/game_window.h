// GameWindow: the UI live in a desktop window, driven by the mouse and the keyboard.
//
// Every frame, at its end, the scene is rendered and shown. Mouse presses, moves and releases
// of the left button become pointer events of the event system (EventSystem::current(); one is
// created, as "[EventSystem]", when the scene has none), at the matching screen point. Keys and
// typed text go to Input (scene/input.h). While an input field has focus, the window asks for
// text and hands what is typed to the field (Backspace deletes, held it repeats; Return ends the
// edit). Escape ends the edit of a focused field, as a phone's back key drops its keyboard;
// with none focused it closes the window. Closing the window calls onClose; without one it quits
// the application (Application::Quit(0)).
//
// A window wants every frame, so the frame loop runs at its frame rate while one is open;
// programs cap the rate (Application::targetFrameRate) rather than spin. The object
// ("[GameWindow]") is kept across scenes. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/render/canvas_renderer.h"
#include "sprout/engine/render/window_backend.h"

SPROUT_API_BEGIN

namespace sprout::engine::render {

class GameWindow : public Component {
 public:
  // Opens a window of width x height surface pixels (the screen size); `backend` null loads the
  // SDL module. An error, and no object, when the window cannot be opened (no display, ...).
  static Status Open(const std::string& title, int width, int height, GameWindow** out,
                     std::unique_ptr<WindowBackend> backend = nullptr);

  // The open window, or null (a game may stay while a person looks, and quit when there is none).
  static GameWindow* current();

  std::function<void()> onClose;
  CanvasRenderer renderer;
  long framesShown() const { return frames_; }
  // Input passed on: pointer presses, moves and releases, key presses and pieces of text.
  long inputSteps() const { return steps_; }

  void Start() override;
  void Update() override;

 private:
  Task<> PresentLoop();
  void Dispatch(const WindowEvent& e);

  std::unique_ptr<WindowBackend> backend_;
  Surface surface_;
  void Key(const WindowEvent& e, bool* close);
  void Close();

  long frames_ = 0, steps_ = 0;
  bool pressed_ = false;
  bool textInput_ = false;
};

}  // namespace sprout::engine::render

SPROUT_API_END
