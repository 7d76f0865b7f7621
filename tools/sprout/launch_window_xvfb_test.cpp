// `sprout launch --window` as a person uses it in the China region, on a virtual X server: the
// privacy dialog is agreed to with the mouse, the real-name dialog is filled in from the keyboard
// (xdotool presses keys bound to Chinese characters and types an identity number into the
// clicked fields), Escape
// first ends an edit and then closes the window, and the run ends 0 with the window's frames in
// its summary. The sample game stays while the window is open. Skipped, with the reason, only
// where Xvfb or xdotool is missing or the X server cannot start.
#include <string>
#include <vector>

#include "sprout/engine/io/player_prefs.h"
#include "tools/sprout/e2e_launch_setup.h"

// Last: Xlib defines Status (and more) as macros.
#include "tools/sprout/xvfb_support.h"

namespace sprout::tools {
namespace {

using namespace xvfb;

class LaunchWindowUnderXvfb : public WindowUnderXvfb {
 protected:
  // A package of the sample game, signed; the launch command's arguments.
  std::vector<std::string> Launch() {
    auto module = engine::ReadFile(SPROUT_GAME_MODULE);
    EXPECT_TRUE(module);
    std::string error;
    EXPECT_TRUE(e2e::PublishMainAppAndRacer(root, module.value_or(""), "track", &error)) << error;
    return {SPROUT_BIN,     "launch",
            "--package",    (root / "out/package").string(),
            "--data",       (root / "data").string(),
            "--public-key", (root / "keys/public.pem").string(),
            "--offline",    "--timeout",
            "60",           "--region",
            "CN",           "--window",
            "--verbose"};
  }
  // Moves the pointer to window pixel (x, y) and clicks there.
  bool ClickAt(const std::string& window, int x, int y) {
    return Mouse({"mousemove", "--window", window, std::to_string(x), std::to_string(y)}) &&
           Mouse({"click", "1"});
  }
};

TEST_F(LaunchWindowUnderXvfb, TheRealNameDialogIsFilledInByHandAndEscapeEndsTheEditThenCloses) {
  if (!OnPath("Xvfb") || !OnPath("xdotool"))
    GTEST_SKIP() << "Xvfb or xdotool is not installed (./dev setup)";
  std::string why;
  // Larger than the launch's 1280x720 screen: window pixels are screen pixels.
  if (!StartXvfb(&why, "1600x900x24")) GTEST_SKIP() << why;
  ASSERT_TRUE(BindCharacters({U'张', U'三'})) << "no spare keys on the virtual keyboard";
  std::vector<std::string> args = Launch();
  const fs::path log = root / "launch.log";
  std::vector<std::string> env = Env();
  env.push_back("ASAN_OPTIONS=detect_leaks=0");  // SDL's desktop libraries keep allocations
  app_ = Spawn(args, env, log);
  ASSERT_GT(app_, 0);
  auto said = [&] { return engine::ReadFile(log).value_or(""); };
  auto saidLine = [&](const std::string& what) {
    return WaitUntil([&] { return said().find(what) != std::string::npos; }, kStartSeconds);
  };
  ASSERT_TRUE(saidLine("PolicyGate>>> open")) << said();
  const std::string window = FindWindow("Sprout launch");
  ASSERT_FALSE(window.empty()) << "no window to be seen:\n" << said();

  // Both dialogs' panels are 1280x720 screen centred; the privacy dialog is on top. Its agree
  // button sits right of the centre, 200 px below it.
  ASSERT_TRUE(ClickAt(window, 780, 560));
  ASSERT_TRUE(saidLine("PolicyGate>>> closed")) << said();

  // The name field (40 px above the centre), then the identity number (60 px below), whose
  // edit Escape ends: the window stays.
  ASSERT_TRUE(ClickAt(window, 640, 320));
  ASSERT_TRUE(Mouse({"key", "--delay", "100", "U5F20", "U4E09"}));  // 张三
  ASSERT_TRUE(ClickAt(window, 640, 420));
  ASSERT_TRUE(Mouse({"type", "--delay", "30", "11010519491231002Xabc"}));  // 18 characters kept
  ASSERT_TRUE(Mouse({"key", "BackSpace"}));
  ASSERT_TRUE(Mouse({"type", "X"}));
  ASSERT_TRUE(Mouse({"key", "Escape"}));   // ends the edit; a close would lose the entry
  ASSERT_TRUE(ClickAt(window, 780, 560));  // confirm
  const fs::path prefs = root / "data" / engine::PlayerPrefs::kFileName;
  ASSERT_TRUE(WaitUntil(
      [&] {
        return engine::ReadFile(prefs).value_or("").find("NoAdultAgreed") != std::string::npos;
      },
      kStepSeconds))
      << "the entry was not accepted:\n"
      << said();
  EXPECT_EQ(said().find("请输入正确格式的姓名和身份证号"), std::string::npos) << said();
  EXPECT_TRUE(saidLine("GameLogic: playing until the window closes")) << said();

  // Nothing has focus now: Escape closes the window, which ends the run well.
  ASSERT_TRUE(Mouse({"key", "Escape"}));
  int rc = app_ > 0 ? WaitFor(app_, 60) : appExit_;
  ASSERT_GE(rc, 0) << "Escape did not end sprout launch";
  app_ = -1;
  EXPECT_EQ(rc, 0) << said();
  const std::string out = said();
  EXPECT_NE(out.find("GameWindow>>> closed"), std::string::npos) << out;
  EXPECT_NE(out.find("frames shown"), std::string::npos) << out;
  EXPECT_NE(out.find(", closed"), std::string::npos) << out;
  EXPECT_EQ(out.find("X Error"), std::string::npos) << out;
}

}  // namespace
}  // namespace sprout::tools
