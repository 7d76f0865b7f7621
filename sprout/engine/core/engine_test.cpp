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

}  // namespace
}  // namespace sprout::engine
