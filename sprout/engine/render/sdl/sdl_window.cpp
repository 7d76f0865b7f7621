// The SDL2 window: shows surfaces, reports the left mouse button, keys, typed text and closing.
//
// Frames are copied into the window's own surface (no GPU renderer: it works the same under a
// virtual X server). A window larger than the display is shown scaled down, and mouse points
// are scaled back, so callers always speak in surface pixels.
//
// A window closed from outside ends like one closed by the person: when the X connection goes
// away (the server ends, the client is killed) or the window is destroyed under SDL, Xlib's
// default handlers would print an X error and end the process with 1 from inside a frame. While
// the window is open it has handlers of its own (the previous ones come back when it closes):
// the next Poll reports Close, and nothing more is sent to the display.
#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "sprout/engine/render/window_backend.h"

// clang-format off
// Last: through it Xlib defines Status, None and more as macros; the two this file names are
// taken back.
#include <SDL_syswm.h>
#undef Status
#undef None
// clang-format on

namespace sprout::engine::render {
namespace {

KeyCode KeyOf(SDL_Keycode k) {
  if ((k >= SDLK_a && k <= SDLK_z) || (k >= SDLK_0 && k <= SDLK_9)) return KeyCode(int(k));
  switch (k) {
    case SDLK_BACKSPACE:
      return KeyCode::Backspace;
    case SDLK_TAB:
      return KeyCode::Tab;
    case SDLK_RETURN:
      return KeyCode::Return;
    case SDLK_ESCAPE:
      return KeyCode::Escape;
    case SDLK_SPACE:
      return KeyCode::Space;
    case SDLK_DELETE:
      return KeyCode::Delete;
    case SDLK_KP_ENTER:
      return KeyCode::KeypadEnter;
    case SDLK_UP:
      return KeyCode::UpArrow;
    case SDLK_DOWN:
      return KeyCode::DownArrow;
    case SDLK_RIGHT:
      return KeyCode::RightArrow;
    case SDLK_LEFT:
      return KeyCode::LeftArrow;
    case SDLK_HOME:
      return KeyCode::Home;
    case SDLK_END:
      return KeyCode::End;
    default:
      return KeyCode::None;
  }
}

#if defined(SDL_VIDEO_DRIVER_X11)
// Xlib, as SDL has loaded it: looked up, not linked, so the module needs no X library of its own
// (and a Wayland desktop none at all).
struct Xlib {
  using ErrorHandler = int (*)(Display*, XErrorEvent*);
  using IoErrorHandler = int (*)(Display*);
  using IoExitHandler = void (*)(Display*, void*);
  ErrorHandler (*setErrorHandler)(ErrorHandler) = nullptr;
  IoErrorHandler (*setIoErrorHandler)(IoErrorHandler) = nullptr;
  void (*setIoErrorExitHandler)(Display*, IoExitHandler, void*) = nullptr;

  bool Load() {
    void* x = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!x) return false;
    setErrorHandler = reinterpret_cast<decltype(setErrorHandler)>(dlsym(x, "XSetErrorHandler"));
    setIoErrorHandler =
        reinterpret_cast<decltype(setIoErrorHandler)>(dlsym(x, "XSetIOErrorHandler"));
    // libX11 1.7 and later: without it a lost connection still ends the process.
    setIoErrorExitHandler =
        reinterpret_cast<decltype(setIoErrorExitHandler)>(dlsym(x, "XSetIOErrorExitHandler"));
    dlclose(x);  // still loaded by SDL
    return setErrorHandler && setIoErrorHandler;
  }
};

// Set while a window has its handlers in place (one window at a time).
std::atomic<bool> g_lost{false};
std::atomic<unsigned long> g_window{0};
Xlib::ErrorHandler g_previousError = nullptr;
Xlib::IoErrorHandler g_previousIoError = nullptr;

int OnXError(Display* d, XErrorEvent* e) {
  // The window went under SDL's feet (destroyed from outside): every later request on it fails.
  if (e->resourceid == g_window.load() &&
      (e->error_code == BadWindow || e->error_code == BadDrawable)) {
    g_lost = true;
    return 0;
  }
  return g_previousError ? g_previousError(d, e) : 0;
}

int OnXIoError(Display*) {
  g_lost = true;
  return 0;
}

void OnXIoExit(Display*, void*) { g_lost = true; }
#endif

class SdlWindow : public WindowBackend {
 public:
  ~SdlWindow() override {
    ReleaseX();
    // After a lost connection SDL must not talk to the display again: what is left of the window
    // goes with the process.
    if (g_lost) return;
    if (frame_) SDL_FreeSurface(frame_);
    if (window_) SDL_DestroyWindow(window_);
    // SDL_Quit, not only the video subsystem: it also closes SDL's D-Bus connection.
    if (inited_) SDL_Quit();
  }

  Status Open(const std::string& title, int width, int height) override {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland))
      return Status::Error(
          Status::Kind::NotFound,
          "no display: a window needs an X11 or Wayland desktop (DISPLAY is not set); "
          "--snapshot DIR writes pictures without one");
    // Closing the window is the program's business; SDL must not turn signals into quits.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // Frames go up as X images, not through an OpenGL renderer: GLX (Mesa) talks to the server
    // through XCB beside Xlib, out of reach of the handlers below, and after a cut connection
    // it reported errors of its own, hung or crashed on a missing reply. SDL then also keeps
    // the window it made instead of replacing it with an OpenGL one.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
      return Status::Error(Status::Kind::IoError,
                           std::string("cannot open the display: ") + SDL_GetError());
    inited_ = true;
    width_ = width, height_ = height;
    int ww = width, wh = height;
    SDL_Rect bounds;
    if (SDL_GetDisplayUsableBounds(0, &bounds) == 0 && bounds.w > 0 && bounds.h > 0) {
      double k = std::min({1.0, double(bounds.w) / width, double(bounds.h) / height});
      ww = std::max(1, int(width * k)), wh = std::max(1, int(height * k));
    }
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, ww,
                               wh, SDL_WINDOW_SHOWN);
    if (!window_)
      return Status::Error(Status::Kind::IoError,
                           std::string("cannot open a window: ") + SDL_GetError());
    GuardX();
    SDL_GetWindowSize(window_, &ww, &wh);
    scaleX_ = float(width) / float(std::max(1, ww));
    scaleY_ = float(height) / float(std::max(1, wh));
    // SDL starts with text input on; it is wanted only while a field has focus.
    SDL_StopTextInput();
    frame_ = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ABGR8888);
    if (!frame_)
      return Status::Error(Status::Kind::IoError,
                           std::string("cannot make a frame: ") + SDL_GetError());
    return Status::Ok();
  }

  void Present(const Surface& s) override {
    if (g_lost || !window_ || !frame_ || s.width() != width_ || s.height() != height_) return;
    TrackX();
    SDL_Surface* target = SDL_GetWindowSurface(window_);
    if (!target) return;
    // ABGR8888 is the byte order R, G, B, A: the surface's rows copy over as they are.
    SDL_LockSurface(frame_);
    for (int y = 0; y < height_; ++y)
      std::copy_n(s.Row(y), std::size_t(width_) * 4,
                  static_cast<std::uint8_t*>(frame_->pixels) + y * frame_->pitch);
    SDL_UnlockSurface(frame_);
    if (target->w == width_ && target->h == height_)
      SDL_BlitSurface(frame_, nullptr, target, nullptr);
    else
      SDL_BlitScaled(frame_, nullptr, target, nullptr);
    if (!g_lost) SDL_UpdateWindowSurface(window_);
  }

  void SetTextInput(bool on) override {
    if (!window_ || g_lost) return;
    if (on)
      SDL_StartTextInput();
    else
      SDL_StopTextInput();
  }

  bool Poll(WindowEvent* e) override {
    if (g_lost) {
      if (lostReported_) return false;
      lostReported_ = true;
      e->kind = WindowEvent::Kind::Close;
      return true;
    }
    SDL_Event ev;
    // A connection lost inside SDL_PollEvent ends the reading: the next call reports it.
    while (window_ && !g_lost && SDL_PollEvent(&ev)) {
      switch (ev.type) {
        case SDL_QUIT:
          e->kind = WindowEvent::Kind::Close;
          return true;
        case SDL_WINDOWEVENT:
          if (ev.window.event == SDL_WINDOWEVENT_CLOSE) {
            e->kind = WindowEvent::Kind::Close;
            return true;
          }
          if (ev.window.event == SDL_WINDOWEVENT_EXPOSED && !g_lost)
            SDL_UpdateWindowSurface(window_);
          break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
          if (ev.button.button != SDL_BUTTON_LEFT) break;
          e->kind = ev.type == SDL_MOUSEBUTTONDOWN ? WindowEvent::Kind::Press
                                                   : WindowEvent::Kind::Release;
          e->x = (float(ev.button.x) + 0.5f) * scaleX_;
          e->y = (float(ev.button.y) + 0.5f) * scaleY_;
          return true;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
          e->kind = ev.type == SDL_KEYDOWN ? WindowEvent::Kind::KeyDown : WindowEvent::Kind::KeyUp;
          e->key = KeyOf(ev.key.keysym.sym);
          e->repeat = ev.key.repeat != 0;
          if (e->key == KeyCode::None) break;
          return true;
        case SDL_TEXTINPUT:
          e->kind = WindowEvent::Kind::Text;
          e->text = ev.text.text;  // SDL ends it within its fixed buffer
          return true;
        case SDL_MOUSEMOTION:
          e->kind = WindowEvent::Kind::Move;
          e->x = (float(ev.motion.x) + 0.5f) * scaleX_;
          e->y = (float(ev.motion.y) + 0.5f) * scaleY_;
          return true;
        default:
          break;
      }
    }
    return false;
  }

 private:
  void GuardX() {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) return;
    Xlib x;
    if (!x.Load()) return;
    g_lost = false;
    g_window = info.info.x11.window;  // refreshed at each frame: SDL may replace its window
    g_previousError = x.setErrorHandler(OnXError);
    g_previousIoError = x.setIoErrorHandler(OnXIoError);
    // Xlib ends the process when the exit handler returns, or when there is none to set
    // (libX11 before 1.7); with it the failed call returns and SDL goes on without the server.
    display_ = info.info.x11.display;
    if (x.setIoErrorExitHandler) x.setIoErrorExitHandler(display_, OnXIoExit, nullptr);
    guarded_ = true;
#endif
  }
  // The window SDL shows the frames in now.
  void TrackX() {
#if defined(SDL_VIDEO_DRIVER_X11)
    if (!guarded_) return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11)
      g_window = info.info.x11.window;
#endif
  }
  void ReleaseX() {
#if defined(SDL_VIDEO_DRIVER_X11)
    if (!guarded_) return;
    Xlib x;
    if (x.Load()) {
      x.setErrorHandler(g_previousError);
      x.setIoErrorHandler(g_previousIoError);
      // Null puts Xlib's own back (there is no way to read the one before).
      if (x.setIoErrorExitHandler) x.setIoErrorExitHandler(display_, nullptr, nullptr);
    }
    display_ = nullptr;
    g_window = 0;
    guarded_ = false;
#endif
  }

  SDL_Window* window_ = nullptr;
  SDL_Surface* frame_ = nullptr;
#if defined(SDL_VIDEO_DRIVER_X11)
  Display* display_ = nullptr;  // SDL's connection, while its handlers are in place
#endif
  bool inited_ = false;
  bool guarded_ = false, lostReported_ = false;
  int width_ = 0, height_ = 0;
  float scaleX_ = 1, scaleY_ = 1;
};

}  // namespace
}  // namespace sprout::engine::render

extern "C" SPROUT_EXPORT sprout::engine::render::WindowBackend* sprout_create_window_backend() {
  return new sprout::engine::render::SdlWindow();
}
