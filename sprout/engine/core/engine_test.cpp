#include "sprout/engine/core/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

class EngineRunTest : public testing::EngineTest {};

Task<> WaitSeconds(float seconds) { co_await Seconds(seconds); }
Task<> WaitFrame() {
  for (;;) co_await NextFrame();
}
Task<> WaitExternal() {
  co_await UntilExternal([] { return false; });
}

Task<> QuitAfter(float seconds) {
  co_await SecondsRealtime(seconds);
  Application::Quit(0);
}

// Real clock: a capped loop keeps its cap even when wakes arrive all the time (only the idle
// part of the wait ends early). The bound is an upper one, so a slow machine cannot fail it.
TEST_F(EngineRunTest, TheFrameRateCapHoldsWhileWakesArrive) {
  Engine::UseClock(std::make_unique<RealClock>());
  Application::setTargetFrameRate(20);
  std::atomic<bool> stop{false};
  std::thread waker([&] {
    while (!stop) {
      Engine::Wake();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  Runner()->StartCoroutine(QuitAfter(0.5f));
  Engine::Run();
  stop = true;
  waker.join();
  EXPECT_LE(Time::frameCount(), 13);  // 0.5 s at 20 frames a second, and a little slack
  EXPECT_GE(Time::frameCount(), 2);
}

// What the loop waits for between frames, as Engine::Run asks it (manual clock: nothing sleeps).
TEST_F(EngineRunTest, TheLoopWaitsOnlyWhenNothingNeedsTheNextFrame) {
  struct Busy : Component {
    void Update() override {}
  };
  struct Case {
    const char* what;
    std::function<void()> make;
    double wait;  // 0: at once; < 0: until a Wake, however long
  };
  const std::vector<Case> cases = {
      {"nothing at all", [] {}, -1},
      {"a task waiting half a second", [&] { Runner()->StartCoroutine(WaitSeconds(0.5f)); },
       0.5 - 2.0 / 60},
      {"a task waiting for the next frame", [&] { Runner()->StartCoroutine(WaitFrame()); }, 0},
      {"a task waiting for a worker", [&] { Runner()->StartCoroutine(WaitExternal()); }, -1},
      {"a component that updates every frame",
       [] { GameObject::Create("busy")->AddComponent<Busy>(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Application::setTargetFrameRate(-1);
    c.make();
    RunFrames(2);  // started, and waiting
    const double wait = Engine::SecondsUntilNextFrame(0);
    if (c.wait < 0)
      EXPECT_LT(wait, 0);
    else
      EXPECT_NEAR(wait, c.wait, 1e-4);
  }
}

}  // namespace
}  // namespace sprout::engine
