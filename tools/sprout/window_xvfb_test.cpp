// `sprout ui --window` as a person uses it, on a virtual X server (Xvfb) started and stopped by
// the test: the mouse (xdotool) drags the apple onto the basket, the window is closed the way a
// window manager closes it (WM_DELETE_WINDOW), and the transcript shows the drop. Skipped, with
// the reason, only where Xvfb or xdotool is missing or the X server cannot start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Last: Xlib defines Status (and more) as macros.
#include <X11/Xlib.h>

extern char** environ;

namespace fs = std::filesystem;

namespace sprout::tools {
namespace {

bool OnPath(const std::string& tool) {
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
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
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
int WaitFor(pid_t pid, double seconds) {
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
std::string Output(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const fs::path& dir) {
  fs::path out = dir / "cmd.out";
  std::error_code ec;
  fs::remove(out, ec);
  pid_t pid = Spawn(args, env, out);
  if (pid < 0 || WaitFor(pid, 10) != 0) return "";
  auto text = engine::ReadFile(out);
  return text ? *text : "";
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + what.size()))
    ++n;
  return n;
}

// Bounds on waiting for the app, generous for a loaded machine and the sanitizers' slow-down:
// a step normally takes a frame or two.
constexpr double kStartSeconds = 60, kStepSeconds = 20;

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
  bool StartXvfb(std::string* why) {
    for (int n = 90 + int(getpid() % 50); n < 200; ++n) {
      if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
          fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        continue;
      display_ = ":" + std::to_string(n);
      xvfb_ = Spawn({"Xvfb", display_, "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, {},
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

  std::string display_;
  pid_t xvfb_ = -1, app_ = -1;
  int appExit_ = -1;  // once WaitUntil saw the app end
};

TEST_F(WindowUnderXvfb, TheMouseDragsTheAppleIntoTheBasketAndClosingTheWindowQuits) {
  if (!OnPath("Xvfb") || !OnPath("xdotool"))
    GTEST_SKIP() << "Xvfb or xdotool is not installed (./dev setup)";
  std::string why;
  if (!StartXvfb(&why)) GTEST_SKIP() << why;

  const fs::path transcript = root / "basket.jsonl", log = root / "sprout.log";
  // SDL's desktop libraries (D-Bus, X locale modules) keep allocations to the end of the process.
  std::vector<std::string> env = Env();
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  app_ =
      Spawn({SPROUT_BIN, "ui", "--scene", "basket", "--window", "--transcript", transcript.string(),
             "--snapshot", (root / "shots").string(), "--snapshot-every", "0"},
            env, log);
  ASSERT_GT(app_, 0);
  // Every step waits for the app to show that it has handled the one before: a line in its
  // output or its transcript (written as it grows while the window is open).
  auto said = [&] { return engine::ReadFile(log).value_or(""); };
  auto lines = [&] { return engine::ReadFile(transcript).value_or(""); };
  ASSERT_TRUE(WaitUntil(
      [&] { return said().find("window: first frame drawn") != std::string::npos; }, kStartSeconds))
      << "the window showed nothing:\n"
      << said();

  // The window that shows the frames; SDL may have replaced the one it made first.
  std::string window;
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::string ids = Xdo({"search", "--onlyvisible", "--name", "Sprout ui: basket"});
        while (!ids.empty() && (ids.back() == '\n' || ids.back() == ' ')) ids.pop_back();
        window = ids.substr(
            ids.find_last_of('\n') == std::string::npos ? 0 : ids.find_last_of('\n') + 1);
        return !window.empty();
      },
      kStepSeconds))
      << "no window to be seen:\n"
      << said();

  // The scene's screen is 800x600, y up; the window's pixels are y down. The apple sits at
  // screen (200, 300), the basket at (600, 300). The apple is dragged from the press on.
  const std::string beginDrag = R"("name":"OnBeginDragAction")", drag = R"("name":"OnDragAction")";
  ASSERT_TRUE(Mouse({"mousemove", "--window", window, "200", "300"}));
  ASSERT_TRUE(Mouse({"mousedown", "1"}));
  ASSERT_TRUE(WaitUntil([&] { return Count(lines(), beginDrag) == 1; }, kStepSeconds))
      << "the press did not pick up the apple:\n"
      << lines() << said();
  // Each move reaches the app as a drag step before the next one is made.
  for (int x = 240; x <= 600; x += 40) {
    std::size_t before = Count(lines(), drag);
    ASSERT_TRUE(Mouse({"mousemove", "--window", window, std::to_string(x), "300"}));
    ASSERT_TRUE(WaitUntil([&] { return Count(lines(), drag) > before; }, kStepSeconds))
        << "the move to x " << x << " was not dragged:\n"
        << lines() << said();
  }
  // The apple follows the pointer over a few frames; the drag reports what it is over at a
  // move, so small moves go on until the basket hears of the apple.
  const std::string hover = R"("name":"OnHover","target":"Basket")";
  bool over = false;
  const auto giveUp =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(kStepSeconds);
  for (int i = 0; !over && std::chrono::steady_clock::now() < giveUp; ++i) {
    std::size_t before = Count(lines(), drag);
    ASSERT_TRUE(
        Mouse({"mousemove", "--window", window, i % 2 ? "600" : "602", i % 2 ? "300" : "302"}));
    ASSERT_TRUE(WaitUntil([&] { return Count(lines(), drag) > before; }, kStepSeconds))
        << "a move over the basket was not dragged:\n"
        << lines() << said();
    over = lines().find(hover) != std::string::npos;
  }
  ASSERT_TRUE(over) << "the apple never came over the basket:\n" << lines();
  ASSERT_TRUE(Mouse({"mouseup", "1"}));
  const std::string drop = R"("kind":"message","name":"OnDrop","target":"Basket")";
  ASSERT_TRUE(WaitUntil([&] { return lines().find(drop) != std::string::npos; }, kStepSeconds))
      << "the release did not drop the apple into the basket:\n"
      << lines() << said();

  // Every window with the title is asked to close.
  std::string ids = Xdo({"search", "--name", "Sprout ui: basket"});
  if (ids.empty()) ids = window;
  for (std::size_t at = 0; at < ids.size();) {
    std::size_t nl = ids.find('\n', at);
    std::string id = ids.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    unsigned long xid = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), xid);
    if (!id.empty() && ec == std::errc() && end == id.data() + id.size()) CloseWindow(xid);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  int rc = app_ > 0 ? WaitFor(app_, 60) : appExit_;
  ASSERT_GE(rc, 0) << "closing the window did not end sprout ui";
  app_ = -1;
  EXPECT_EQ(rc, 0) << said();
  // The transcript written at the end is the whole of what grew while the window was open.
  auto text = engine::ReadFile(transcript);
  ASSERT_TRUE(text) << said();
  EXPECT_NE(text->find(drop), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("arg":"Apple")"), std::string::npos) << *text;
  EXPECT_EQ(Count(*text, beginDrag), 1u) << *text;
  EXPECT_TRUE(fs::exists(root / "shots/0001-start.png"));
}

TEST_F(WindowUnderXvfb, WithoutADisplayTheWindowIsAClearError) {
  const fs::path log = root / "nodisplay.log";
  std::vector<std::string> args = {
      "env", "-u",      "DISPLAY", "-u",       "WAYLAND_DISPLAY", SPROUT_BIN,
      "ui",  "--scene", "basket",  "--window", "--transcript",    (root / "t.jsonl").string()};
  pid_t pid = Spawn(args, {}, log);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitFor(pid, 60), 1);
  auto said = engine::ReadFile(log);
  ASSERT_TRUE(said);
  EXPECT_NE(said->find("sprout ui: no display"), std::string::npos) << *said;
  EXPECT_FALSE(fs::exists(root / "t.jsonl"));
}

}  // namespace
}  // namespace sprout::tools
