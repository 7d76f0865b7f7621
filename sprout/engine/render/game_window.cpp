/*
 * Connects a window backend to the engine: Open creates the backend, the kept object and the
 * surface, Update drains the input queue once a frame, and a coroutine renders and presents at the
 * frame's end. Key and Dispatch pass events on to Input, the focused InputField and the
 * EventSystem. A close request met while draining is only noted, and acted on after the queue is
 * empty.
 */
#include "sprout/engine/render/game_window.h"

#include <optional>

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/event.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/program_dir.h"
#include "sprout/engine/scene/event_system.h"
#include "sprout/engine/scene/input_field.h"
#include "sprout/engine/scene/screen.h"

namespace sprout::engine::render {

namespace {

constexpr const char* kWindowModuleFile = "libsprout_window.so";

Ref<GameWindow> g_current;
const bool g_current_reset = [] {
  World::OnReset([] { g_current = nullptr; });
  return true;
}();

}  // namespace

Status LoadWindowBackend(std::unique_ptr<WindowBackend>* out) {
  return LoadProgramModuleObject(kWindowModuleFile, "SPROUT_WINDOW_MODULE",
                                 kCreateWindowBackendSymbol, "the window module", out);
}

Status GameWindow::Open(const std::string& title, int width, int height, GameWindow** out,
                        std::unique_ptr<WindowBackend> backend) {
  *out = nullptr;
  if (width < 1 || height < 1 || width > Surface::kMaxSide || height > Surface::kMaxSide)
    return Status::Error(Status::Kind::Refused, "a window size must be 1 to 8192 pixels a side");
  if (!backend)
    if (Status st = LoadWindowBackend(&backend); !st) return st;
  // The backend opens before any object is made, so a failure returns with `*out` null and nothing
  // left in the scene.
  if (Status st = backend->Open(title, width, height); !st) return st;
  GameObject* go = GameObject::Create("[GameWindow]");
  DontDestroyOnLoad(go);
  auto* w = go->AddComponent<GameWindow>();
  // Update and PresentLoop use backend_ without a null check, so it must be in place before the
  // first frame runs.
  w->backend_ = std::move(backend);
  w->surface_ = Surface(width, height);
  g_current = w;
  *out = w;
  return Status::Ok();
}

GameWindow* GameWindow::current() { return g_current.get(); }

void GameWindow::Start() { StartCoroutine(PresentLoop()); }

Task<> GameWindow::PresentLoop() {
  for (;;) {
    co_await EndOfFrame();
    renderer.Render(surface_);
    backend_->Present(surface_);
    ++frames_;
  }
}

void GameWindow::Update() {
  // Moves are many between two frames; only the last one before each button change matters.
  std::optional<WindowEvent> move;
  WindowEvent e;
  bool closed = false;
  while (backend_->Poll(&e)) {
    if (e.kind == WindowEvent::Kind::Move) {
      move = e;
      continue;
    }
    // A held-back move goes out before any other kind of event, which keeps the order: Move 201,
    // Move 202, Release 202 becomes one move to 202, then the release.
    if (move) Dispatch(*move), move.reset();
    if (e.kind == WindowEvent::Kind::Close)
      closed = true;
    else if (e.kind == WindowEvent::Kind::KeyDown || e.kind == WindowEvent::Kind::KeyUp)
      Key(e, &closed);
    else if (e.kind == WindowEvent::Kind::Text) {
      ++steps_;
      Input::AddText(e.text);
      if (InputField* field = InputField::focused()) field->Type(e.text);
    } else
      Dispatch(e);
  }
  if (move) Dispatch(*move);
  // Text is asked for only while a field can take it.
  const bool wantText = InputField::focused() != nullptr;
  // The backend is told only of changes; the assignment inside the call keeps textInput_ in step
  // with what it was told.
  if (wantText != textInput_) backend_->SetTextInput(textInput_ = wantText);
  if (closed) Close();
}

void GameWindow::Key(const WindowEvent& e, bool* close) {
  if (e.kind == WindowEvent::Kind::KeyUp) {
    Input::ReleaseKey(e.key);
    return;
  }
  // A repeat is no new press for Input, but it still reaches the switch below, which is how a held
  // Backspace goes on deleting.
  if (!e.repeat) Input::PressKey(e.key), ++steps_;
  InputField* field = InputField::focused();
  switch (e.key) {
    case KeyCode::Backspace:
      if (field) field->Backspace();
      break;
    case KeyCode::Return:
    case KeyCode::KeypadEnter:
      if (field && !e.repeat) field->DeactivateInputField();
      break;
    case KeyCode::Escape:
      // Without this, holding Escape would end the edit and its next repeat, finding no focused
      // field, would close the window.
      if (e.repeat) break;
      if (field)
        field->DeactivateInputField();
      else
        *close = true;
      break;
    default:
      break;
  }
}

void GameWindow::Close() {
  Log::Info("GameWindow>>> closed");
  if (onClose)
    Invoke(onClose);
  else
    Application::Quit(0);
}

void GameWindow::Dispatch(const WindowEvent& e) {
  EventSystem* es = EventSystem::current();
  if (!es) {
    GameObject* go = GameObject::Create("[EventSystem]");
    DontDestroyOnLoad(go);
    es = go->AddComponent<EventSystem>();
  }
  // Window pixels (y down) to screen points (y up).
  const float sx = surface_.width() > 0 ? float(Screen::width) / float(surface_.width()) : 1.0f;
  const float sy = surface_.height() > 0 ? float(Screen::height) / float(surface_.height()) : 1.0f;
  // With a 400x300 screen on a 200x150 surface both scales are 2, so pixel (100, 70) becomes point
  // (200, 300 - 140) = (200, 160).
  const Vector2 p(e.x * sx, float(Screen::height) - e.y * sy);
  ++steps_;
  switch (e.kind) {
    case WindowEvent::Kind::Press:
      pressed_ = true;
      es->Press(p);
      break;
    case WindowEvent::Kind::Release:
      // pressed_ pairs each release with a press seen by this window; a stray release does not
      // reach the event system.
      if (pressed_) es->Release(p);
      pressed_ = false;
      break;
    case WindowEvent::Kind::Move:
      es->Move(p);
      break;
    default:
      break;
  }
}

}  // namespace sprout::engine::render
