#include "sprout/engine/render/game_window.h"

#include <optional>

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/event.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/program_dir.h"
#include "sprout/engine/scene/event_system.h"
#include "sprout/engine/scene/screen.h"

namespace sprout::engine::render {

namespace {

constexpr const char* kWindowModuleFile = "libsprout_window.so";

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
  if (Status st = backend->Open(title, width, height); !st) return st;
  GameObject* go = GameObject::Create("[GameWindow]");
  DontDestroyOnLoad(go);
  auto* w = go->AddComponent<GameWindow>();
  w->backend_ = std::move(backend);
  w->surface_ = Surface(width, height);
  *out = w;
  return Status::Ok();
}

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
    if (move) Dispatch(*move), move.reset();
    if (e.kind == WindowEvent::Kind::Close)
      closed = true;
    else
      Dispatch(e);
  }
  if (move) Dispatch(*move);
  if (closed) {
    Log::Info("GameWindow>>> closed");
    if (onClose)
      Invoke(onClose);
    else
      Application::Quit(0);
  }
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
  const Vector2 p(e.x * sx, float(Screen::height) - e.y * sy);
  switch (e.kind) {
    case WindowEvent::Kind::Press:
      pressed_ = true;
      es->Press(p);
      break;
    case WindowEvent::Kind::Release:
      if (pressed_) es->Release(p);
      pressed_ = false;
      break;
    case WindowEvent::Kind::Move:
      es->Move(p);
      break;
    case WindowEvent::Kind::Close:
      break;
  }
}

}  // namespace sprout::engine::render
