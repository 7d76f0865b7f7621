#include "tools/sprout/progress_bar.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::tools {
namespace {

// Both streams into one transcript, in write order, as a terminal shows them.
struct Terminal {
  Terminal() = default;
  Terminal(const Terminal&) = delete;  // the streams write into this object
  std::string text;
  std::shared_ptr<ProgressBar> bar = std::make_shared<ProgressBar>(
      [this](const std::string& b) { text += b; }, [this](const std::string& b) { text += b; });
};

TEST(ProgressBarTest, RendersTheFractionAndCutsTheLabel) {
  EXPECT_EQ(ProgressBar::Render(0, "starting"),
            "[..............................]   0%  starting                            ");
  EXPECT_EQ(ProgressBar::Render(0.5f, "x").substr(0, 37), "[###############...............]  50%");
  EXPECT_EQ(ProgressBar::Render(7, "x").substr(0, 37), "[##############################] 100%");
  EXPECT_EQ(ProgressBar::Render(0.5f, std::string(60, 'a')),
            ProgressBar::Render(0.5f, std::string(36, 'a')));
  EXPECT_LT(ProgressBar::Render(1, std::string(60, 'a')).size(), 80u);  // no wrap at 80 columns
}

TEST(ProgressBarTest, DrawsOnlyChangesAndAtMostTenTimesASecond) {
  struct Case {
    double now;
    const char* text;
    bool drawn;
    double due;  // SecondsUntilDue just before the draw
  };
  const std::vector<Case> cases = {
      {0.00, "a", true, 0},      // the first draw is never held back
      {0.01, "a", false, -1},    // the same text is never drawn again
      {0.05, "b", false, 0.05},  // a change too soon after the last draw waits
      {0.10, "b", true, 0},      // ... until a tenth of a second has passed
      {0.15, "b", false, -1},
      {0.90, "b", false, -1},  // nothing changed for long: still nothing to draw
      {1.00, "c", true, 0},
      {1.02, "a", false, 0.08},  // back to an earlier text is a change too
      {1.02, "c", false, -1},    // the change went away before it was drawn
  };
  Terminal t;
  int drawn = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.now) + " " + c.text);
    EXPECT_NEAR(t.bar->SecondsUntilDue(c.now, c.text), c.due, 1e-9);
    EXPECT_EQ(t.bar->Draw(c.now, c.text), c.drawn);
    drawn += c.drawn;
  }
  EXPECT_EQ(t.bar->draws(), drawn);
  EXPECT_EQ(t.text, "\ra\rb\rc");
}

TEST(ProgressBarTest, ALogLineGoesOnItsOwnLineAboveTheBar) {
  Terminal t;
  t.bar->PrintLine("[Warning] before any bar");
  t.bar->Draw(0, "[##..] 50%");
  t.bar->PrintLine("[Warning] disk is slow");
  t.bar->End("[####] 100%");
  t.bar->PrintLine("after the end");
  EXPECT_EQ(t.text,
            "[Warning] before any bar\n"
            "\r[##..] 50%"
            "\r\x1b[K[Warning] disk is slow\n"  // the bar is wiped: the line starts at column 0
            "\r[##..] 50%"                      // and the bar comes back below it
            "\r[####] 100%\n"                   // the end shows the last state at once
            "after the end\n");
  EXPECT_EQ(t.bar->draws(), 3);
}

class ProgressViewTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    fill = engine::GameObject::Create("Fill")->AddComponent<engine::Image>();
    fill->set_fillAmount(0);
    view = engine::GameObject::Create("ProgressView")->AddComponent<ProgressView>();
    view->fill = fill;
    view->bar = terminal.bar;
  }
  // Whether the loop would sleep now, as Engine::Run decides it.
  static bool Idle() { return !engine::Engine::NeedsFrame(); }

  Terminal terminal;
  engine::Image* fill = nullptr;
  ProgressView* view = nullptr;
};

TEST_F(ProgressViewTest, AFillMovingEveryFrameIsDrawnTenTimesASecond) {
  // Two seconds at 60 frames a second, the fill creeping up every frame as a tween moves it.
  for (int i = 1; i <= 120; ++i) {
    fill->set_fillAmount(float(i) / 120.0f);
    RunFrames(1);
  }
  RunFor(0.2);
  EXPECT_GE(terminal.bar->draws(), 19);
  EXPECT_LE(terminal.bar->draws(), 22);
  // The last state reaches the screen even though the fill stopped between two draws.
  EXPECT_TRUE(terminal.text.ends_with("\r" + ProgressBar::Render(1, "starting"))) << terminal.text;
}

TEST_F(ProgressViewTest, AsksForNoFrameWhileNothingChanges) {
  RunFrames(3);
  const int drawn = terminal.bar->draws();
  EXPECT_EQ(drawn, 1);
  EXPECT_TRUE(Idle());
  EXPECT_LT(engine::Engine::SecondsToNextDeadline(), 0);  // no timer either
  RunFor(5);
  EXPECT_EQ(terminal.bar->draws(), drawn);

  // A change right after a draw waits on a deadline, not on busy frames.
  view->SetStep("updating");
  RunFrames(1);
  fill->set_fillAmount(0.5f);
  view->SetStep("extracting");
  EXPECT_FALSE(Idle());  // the change is seen at once ...
  RunFrames(1);
  EXPECT_TRUE(Idle());  // ... and then waits for its time
  EXPECT_GT(engine::Engine::SecondsToNextDeadline(), 0);
  EXPECT_LE(engine::Engine::SecondsToNextDeadline(), ProgressBar::kMinInterval);
  RunFor(ProgressBar::kMinInterval);
  EXPECT_TRUE(terminal.text.ends_with("\r" + ProgressBar::Render(0.5f, "extracting")))
      << terminal.text;
  EXPECT_TRUE(Idle());
}

TEST_F(ProgressViewTest, LogLinesOnAnyThreadGoAboveTheBar) {
  RunFrames(2);
  ASSERT_EQ(terminal.bar->draws(), 1);
  engine::Log::SetConsole(engine::Log::Console::Warnings);
  engine::Log::SetConsoleSink(
      [bar = terminal.bar](engine::LogType, const std::string& line) { bar->PrintLine(line); });
  engine::Log::Warning("from the main thread");
  std::thread([] { engine::Log::Warning("from a worker"); }).join();
  engine::Log::SetConsoleSink({});
  engine::Log::Warning("back on stderr");
  const std::string bar = "\r" + ProgressBar::Render(0, "starting");
  EXPECT_EQ(terminal.text, bar + "\r\x1b[K[Warning] from the main thread\n" + bar +
                               "\r\x1b[K[Warning] from a worker\n" + bar);
}

}  // namespace
}  // namespace sprout::tools
