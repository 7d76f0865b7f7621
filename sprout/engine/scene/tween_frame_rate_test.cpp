// How fast Engine::Run runs frames while tweens move: at the frame cap, or uncapped at the
// animation interval instead of as fast as the machine can; at once when something else needs
// every frame.
#include <gtest/gtest.h>

#include <chrono>

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/scene/tween.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

// Real time plus whatever the loop chose to wait: each wait shows as time passing, and none
// takes real time, so the test measures the loop's choices rather than the machine.
class WaitRecordingClock : public FrameClock {
 public:
  double Advance() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count() +
           waited_;
  }
  void Sleep(double seconds) override {
    waited_ += seconds;
    if (seconds > 0) ++sleeps;
  }
  void Pause(double seconds) override { waited_ += seconds; }
  int sleeps = 0;

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  double waited_ = 0;
};

class TweenFrameRateTest : public testing::EngineTest {
 protected:
  WaitRecordingClock* UseWaitRecordingClock() {
    auto clock = std::make_unique<WaitRecordingClock>();
    WaitRecordingClock* raw = clock.get();
    Engine::UseClock(std::move(clock));
    return raw;
  }
};

TEST_F(TweenFrameRateTest, AMovingTweenRunsAtTheAnimationIntervalOrTheCap) {
  struct Case {
    const char* what;
    int fps;
    long minFrames, maxFrames;  // for one second
  };
  const Case cases[] = {
      {"uncapped", -1, 55, 66},
      {"capped at 30", 30, 28, 33},
      {"capped at 120", 120, 110, 125},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    UseWaitRecordingClock();
    Application::setTargetFrameRate(c.fps);
    float v = 0;
    long moved = 0;
    float last = 0;
    tween::To([&] { return v; }, [&](float x) { v = x; }, 1.0f, 1.0f).OnComplete([] {
      Application::Quit(0);
    });
    Engine::Run([&] {
      moved += v != last;
      last = v;
      return false;
    });
    EXPECT_EQ(v, 1.0f);
    EXPECT_GE(Time::frameCount(), c.minFrames);
    EXPECT_LE(Time::frameCount(), c.maxFrames);
    EXPECT_GE(moved, c.minFrames - 2);  // every frame moved it: the animation stays smooth
    Application::ResetQuit();
  }
}

TEST_F(TweenFrameRateTest, SomethingThatNeedsEveryFrameRunsThemAtOnce) {
  struct Busy : Component {
    void Update() override {
      if (++updates == 200) Application::Quit(0);
    }
    int updates = 0;
  };
  WaitRecordingClock* clock = UseWaitRecordingClock();
  Application::setTargetFrameRate(-1);
  float v = 0;
  tween::To([&] { return v; }, [&](float x) { v = x; }, 1.0f, 100.0f);
  GameObject::Create("busy")->AddComponent<Busy>();
  Engine::Run();
  EXPECT_EQ(Time::frameCount(), 200);
  EXPECT_EQ(clock->sleeps, 0);
  Application::ResetQuit();
}

}  // namespace
}  // namespace sprout::engine
