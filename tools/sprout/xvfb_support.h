// Test support: a virtual X server (Xvfb) started and stopped by a test, programs spawned on it,
// and xdotool and Xlib to act on their windows as a person and a window manager do. Include it
// last: Xlib defines Status (and more) as macros.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sprout/engine/io/files.h"
#include "sprout/engine/testing/fixture.h"

// clang-format off
#include <X11/Xlib.h>  // last: its macros (Status, None, ...) would break the headers above
// clang-format on

extern char** environ;

namespace sprout::tools::xvfb {

namespace fs = std::filesystem;

inline bool OnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = std::min(p.find(':', start), p.size());
    if (access((p.substr(start, end - start) + "/" + tool).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Starts `args` with extra environment entries, output into `log`. Returns the pid or -1.
inline pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const fs::path& log) {
  std::vector<std::string> envCopy = env;
  std::vector<char*> envp;
  for (auto& e : envCopy) envp.push_back(e.data());
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = args;
  std::vector<char*> argv;
  for (auto& a : argCopy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Waits up to `seconds` for the process; its exit code, or -1 when it is still running.
inline int WaitFor(pid_t pid, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// Runs a short command to its end and returns what it printed.
inline std::string Output(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const fs::path& dir) {
  fs::path out = dir / "cmd.out";
  std::error_code ec;
  fs::remove(out, ec);
  pid_t pid = Spawn(args, env, out);
  if (pid < 0 || WaitFor(pid, 10) != 0) return "";
  auto text = engine::ReadFile(out);
  return text ? *text : "";
}

inline std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + what.size()))
    ++n;
  return n;
}

// Bounds on waiting for the app, generous for a loaded machine and the sanitizers' slow-down:
// a step normally takes a frame or two.
inline constexpr double kStartSeconds = 60, kStepSeconds = 20;

class WindowUnderXvfb : public engine::testing::EngineTest {
 protected:
  // Polls `done` until it holds or `seconds` pass; false at once when the app has ended.
  bool WaitUntil(const std::function<bool()>& done, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      if (app_ > 0 && (appExit_ = WaitFor(app_, 0.01)) >= 0) {
        app_ = -1;
        return done();
      }
    }
  }
  void TearDown() override {
    if (app_ > 0 && WaitFor(app_, 0) < 0) kill(app_, SIGKILL), WaitFor(app_, 5);
    if (xvfb_ > 0) kill(xvfb_, SIGTERM), WaitFor(xvfb_, 5);
    EngineTest::TearDown();
  }
  // A display number whose X server this test runs; false when none starts.
  bool StartXvfb(std::string* why, const std::string& screen = "1024x768x24") {
    for (int n = 90 + int(getpid() % 50); n < 200; ++n) {
      if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
          fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        continue;
      display_ = ":" + std::to_string(n);
      xvfb_ = Spawn({"Xvfb", display_, "-screen", "0", screen, "-nolisten", "tcp"}, {},
                    root / "xvfb.log");
      if (xvfb_ < 0) break;
      for (int i = 0; i < 100; ++i) {
        if (Display* d = XOpenDisplay(display_.c_str())) {
          XCloseDisplay(d);
          return true;
        }
        if (WaitFor(xvfb_, 0.05) >= 0) break;  // it gave up (the display was taken after all)
      }
      if (WaitFor(xvfb_, 0) < 0) kill(xvfb_, SIGTERM), WaitFor(xvfb_, 5);
      xvfb_ = -1;
    }
    auto log = engine::ReadFile(root / "xvfb.log");
    *why = "Xvfb could not start" + (log ? ": " + *log : std::string());
    return false;
  }
  std::vector<std::string> Env() const { return {"DISPLAY=" + display_}; }
  std::string Xdo(const std::vector<std::string>& args) {
    std::vector<std::string> a = {"xdotool"};
    a.insert(a.end(), args.begin(), args.end());
    return Output(a, Env(), root);
  }
  // A pointer action of xdotool; true when it was carried out.
  bool Mouse(const std::vector<std::string>& args) {
    std::vector<std::string> a = {"xdotool"};
    a.insert(a.end(), args.begin(), args.end());
    pid_t pid = Spawn(a, Env(), root / "xdotool.log");
    return pid > 0 && WaitFor(pid, kStepSeconds) == 0;
  }
  // Asks the window to close, as a window manager does for the title bar's close button.
  bool CloseWindow(unsigned long window) {
    Display* d = XOpenDisplay(display_.c_str());
    if (!d) return false;
    // A window SDL has replaced meanwhile is a BadWindow error, which Xlib's default handler
    // answers by ending the process: ignore it, the other windows of the title get the request.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    Status sent = XSendEvent(d, window, False, NoEventMask, &e);
    XFlush(d);
    XCloseDisplay(d);
    return sent != 0;
  }

  // Binds each of `codePoints` to a spare key for the rest of the X server's life, so that
  // `xdotool key U<hex>` presses a key that has the character. xdotool's own `type` binds a
  // spare key only for the moment of the keystroke, which a program that reads its events a
  // frame later finds undone.
  bool BindCharacters(const std::vector<char32_t>& codePoints) {
    Display* d = XOpenDisplay(display_.c_str());
    if (!d) return false;
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(d, &minCode, &maxCode);
    KeySym* map = XGetKeyboardMapping(d, KeyCode(minCode), maxCode - minCode + 1, &perCode);
    std::size_t next = 0;
    for (int code = maxCode; code >= minCode && next < codePoints.size(); --code) {
      bool spare = true;
      for (int i = 0; i < perCode; ++i) spare = spare && map[(code - minCode) * perCode + i] == 0;
      if (!spare) continue;
      KeySym sym = 0x01000000 | KeySym(codePoints[next++]);
      XChangeKeyboardMapping(d, code, 1, &sym, 1);
    }
    XFree(map);
    XSync(d, False);
    XCloseDisplay(d);
    return next == codePoints.size();
  }

  // The window titled `title` that shows the frames (SDL may have replaced the one it made
  // first); empty when none shows within a step's wait.
  std::string FindWindow(const std::string& title) {
    std::string window;
    WaitUntil(
        [&] {
          std::string ids = Xdo({"search", "--onlyvisible", "--name", title});
          while (!ids.empty() && (ids.back() == '\n' || ids.back() == ' ')) ids.pop_back();
          window = ids.substr(
              ids.find_last_of('\n') == std::string::npos ? 0 : ids.find_last_of('\n') + 1);
          return !window.empty();
        },
        kStepSeconds);
    return window;
  }
  // Asks every window titled `title` (or `fallback`) to close.
  void CloseAll(const std::string& title, const std::string& fallback) {
    std::string ids = Xdo({"search", "--name", title});
    if (ids.empty()) ids = fallback;
    for (std::size_t at = 0; at < ids.size();) {
      std::size_t nl = ids.find('\n', at);
      std::string id = ids.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      unsigned long xid = 0;
      auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), xid);
      if (!id.empty() && ec == std::errc() && end == id.data() + id.size()) CloseWindow(xid);
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
  }

  std::string display_;
  pid_t xvfb_ = -1, app_ = -1;
  int appExit_ = -1;  // once WaitUntil saw the app end
};

}  // namespace sprout::tools::xvfb
