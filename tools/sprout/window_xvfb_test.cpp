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

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/files.h"
#include "engine/testing/fixture.h"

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
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& log) {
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
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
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
std::string Output(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& dir) {
  fs::path out = dir / "cmd.out";
  std::error_code ec;
  fs::remove(out, ec);
  pid_t pid = Spawn(args, env, out);
  if (pid < 0 || WaitFor(pid, 10) != 0) return "";
  auto text = engine::ReadFile(out);
  return text ? *text : "";
}

class WindowUnderXvfb : public engine::testing::EngineTest {
 protected:
  void TearDown() override {
    if (app_ > 0 && WaitFor(app_, 0) < 0) kill(app_, SIGKILL), WaitFor(app_, 5);
    if (xvfb_ > 0) kill(xvfb_, SIGTERM), WaitFor(xvfb_, 5);
    EngineTest::TearDown();
  }
  // A display number whose X server this test runs; false when none starts.
  bool StartXvfb(std::string* why) {
    for (int n = 90 + int(getpid() % 50); n < 200; ++n) {
      if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        continue;
      display_ = ":" + std::to_string(n);
      xvfb_ = Spawn({"Xvfb", display_, "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, {}, root / "xvfb.log");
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
};

TEST_F(WindowUnderXvfb, TheMouseDragsTheAppleIntoTheBasketAndClosingTheWindowQuits) {
  // The mouse is driven in real time and can outrun the app on a loaded machine, so the suite
  // runs this only when asked: SPROUT_WINDOW_TEST=1 ctest -R window_xvfb
  if (!std::getenv("SPROUT_WINDOW_TEST"))
    GTEST_SKIP() << "set SPROUT_WINDOW_TEST=1 to drive the window with the mouse under Xvfb";
  if (!OnPath("Xvfb") || !OnPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed (./dev setup)";
  std::string why;
  if (!StartXvfb(&why)) GTEST_SKIP() << why;

  const fs::path transcript = root / "basket.jsonl", log = root / "sprout.log";
  // SDL's desktop libraries (D-Bus, X locale modules) keep allocations to the end of the process.
  std::vector<std::string> env = Env();
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  app_ = Spawn({SPROUT_BIN, "ui", "--scene", "basket", "--window", "--transcript", transcript.string(), "--snapshot",
                (root / "shots").string(), "--snapshot-every", "0"},
               env, log);
  ASSERT_GT(app_, 0);
  std::string window;
  for (int i = 0; i < 300 && window.empty(); ++i) {
    window = Xdo({"search", "--name", "Sprout ui: basket"});
    while (!window.empty() && (window.back() == '\n' || window.back() == ' ')) window.pop_back();
    if (window.find('\n') != std::string::npos) window = window.substr(0, window.find('\n'));
    if (window.empty()) {
      ASSERT_LT(WaitFor(app_, 0.1), 0) << "sprout ui ended early:\n" << *engine::ReadFile(log);
    }
  }
  ASSERT_FALSE(window.empty()) << "no window appeared:\n" << *engine::ReadFile(log);

  // The scene's screen is 800x600, y up; the window's pixels are y down. The apple sits at
  // screen (200, 300), the basket at (600, 300).
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Xdo({"mousemove", "--window", window, "200", "300"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Xdo({"mousedown", "1"});
  for (int x = 220; x <= 600; x += 20) {
    Xdo({"mousemove", "--window", window, std::to_string(x), "300"});
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  // Resting over the basket, then a small move: the drag reports what it is over.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Xdo({"mousemove", "--window", window, "602", "302"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Xdo({"mouseup", "1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(800));

  // Every window with the title is asked to close: the one found first may have been replaced.
  std::string ids = Xdo({"search", "--name", "Sprout ui: basket"});
  if (ids.empty()) ids = window;
  for (std::size_t at = 0; at < ids.size();) {
    std::size_t nl = ids.find('\n', at);
    std::string id = ids.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos) CloseWindow(std::stoul(id));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  int rc = WaitFor(app_, 60);
  ASSERT_GE(rc, 0) << "closing the window did not end sprout ui";
  app_ = -1;
  auto said = engine::ReadFile(log);
  EXPECT_EQ(rc, 0) << *said;
  auto text = engine::ReadFile(transcript);
  ASSERT_TRUE(text) << *said;
  EXPECT_NE(text->find(R"("kind":"message","name":"OnDrop","target":"Basket")"), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("arg":"Apple")"), std::string::npos) << *text;
  EXPECT_TRUE(fs::exists(root / "shots/0001-start.png"));
}

TEST_F(WindowUnderXvfb, WithoutADisplayTheWindowIsAClearError) {
  const fs::path log = root / "nodisplay.log";
  std::vector<std::string> args = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", SPROUT_BIN, "ui", "--scene",
                                   "basket", "--window", "--transcript", (root / "t.jsonl").string()};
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
