// `sprout ui --window` as a person uses it, on a virtual X server (Xvfb) started and stopped by
// the test: the mouse (xdotool) drags the apple onto the basket, the window is closed the way a
// window manager closes it (WM_DELETE_WINDOW), and the transcript shows the drop. Skipped, with
// the reason, only where Xvfb or xdotool is missing or the X server cannot start.
#include <string>
#include <vector>

// Last: Xlib defines Status (and more) as macros.
#include "tools/sprout/xvfb_support.h"

namespace sprout::tools {
namespace {

using namespace xvfb;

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
  const std::string window = FindWindow("Sprout ui: basket");
  ASSERT_FALSE(window.empty()) << "no window to be seen:\n" << said();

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
  CloseAll("Sprout ui: basket", window);
  int rc = app_ > 0 ? WaitFor(app_, 60) : appExit_;
  ASSERT_GE(rc, 0) << "closing the window did not end sprout ui";
  app_ = -1;
  EXPECT_EQ(rc, 0) << said();
  // The summary counts what the window ran: its frames, and the person's steps.
  EXPECT_EQ(said().find(" 0 frames"), std::string::npos) << said();
  EXPECT_EQ(said().find(" 0 steps"), std::string::npos) << said();
  // The transcript written at the end is the whole of what grew while the window was open.
  auto text = engine::ReadFile(transcript);
  ASSERT_TRUE(text) << said();
  EXPECT_NE(text->find(drop), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("arg":"Apple")"), std::string::npos) << *text;
  EXPECT_EQ(Count(*text, beginDrag), 1u) << *text;
  EXPECT_TRUE(fs::exists(root / "shots/0001-start.png"));
}

// However the window goes from outside, the run ends as the person's close does: exit 0 with the
// summary and its frames, and no X error. The server's end comes last: it takes the display.
TEST_F(WindowUnderXvfb, AWindowClosedDestroyedOrCutOffFromOutsideEndsTheRunWell) {
  if (!OnPath("Xvfb") || !OnPath("xdotool"))
    GTEST_SKIP() << "Xvfb or xdotool is not installed (./dev setup)";
  std::string why;
  if (!StartXvfb(&why)) GTEST_SKIP() << why;
  struct Case {
    const char* how;
    std::function<void(const std::string& window)> close;
    int times = 1;  // a cut lands at a different point of SDL's work each time
  };
  const Case cases[] = {
      {"the window manager's close",
       [&](const std::string& w) { CloseAll("Sprout ui: basket", w); }},
      {"the window destroyed",
       [&](const std::string& w) {
         Xdo({"windowclose", w});
       }},
      {"the X connection cut",
       [&](const std::string& w) {
         Xdo({"windowkill", w});
       },
       10},
      {"the X server ended", [&](const std::string&) { kill(xvfb_, SIGTERM); }},
  };
  for (const Case& c : cases)
    for (int i = 0; i < c.times; ++i) {
      SCOPED_TRACE(std::string(c.how) + ", run " + std::to_string(i + 1));
      const fs::path log = root / (std::string(c.how) + std::to_string(i) + ".log");
      std::vector<std::string> env = Env();
      env.push_back("ASAN_OPTIONS=detect_leaks=0");
      app_ = Spawn({SPROUT_BIN, "ui", "--scene", "basket", "--window", "--transcript",
                    (root / "t.jsonl").string()},
                   env, log);
      ASSERT_GT(app_, 0);
      auto said = [&] { return engine::ReadFile(log).value_or(""); };
      ASSERT_TRUE(
          WaitUntil([&] { return said().find("window: first frame drawn") != std::string::npos; },
                    kStartSeconds))
          << said();
      const std::string window = FindWindow("Sprout ui: basket");
      ASSERT_FALSE(window.empty()) << said();
      c.close(window);
      int rc = app_ > 0 ? WaitFor(app_, 60) : appExit_;
      ASSERT_GE(rc, 0) << "the run did not end:\n" << said();
      app_ = -1;
      EXPECT_EQ(rc, 0) << said();
      const std::string out = said();
      EXPECT_NE(out.find("scene basket: "), std::string::npos) << out;
      EXPECT_EQ(out.find(" 0 frames"), std::string::npos) << out;
      EXPECT_EQ(out.find("X Error"), std::string::npos) << out;
      EXPECT_EQ(out.find("X connection"), std::string::npos) << out;
    }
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
