// Idle cost of the frame loop: one task waits 10 seconds of real time on the real clock with the
// frame rate uncapped; prints the process CPU time spent meanwhile.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/core/text.h"

namespace {
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

sprout::engine::Task<> WaitThenQuit(float seconds) {
  co_await sprout::engine::Seconds(seconds);
  sprout::engine::Application::Quit(0);
}
}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  if (argc > 1) sprout::engine::ParseDouble(argv[1], &seconds);
  sprout::engine::Application::setTargetFrameRate(-1);
  sprout::engine::Engine::UseClock(std::make_unique<sprout::engine::RealClock>());
  auto* c = sprout::engine::GameObject::Create("idle")->AddComponent<sprout::engine::Component>();
  double cpu0 = CpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  c->StartCoroutine(WaitThenQuit(float(seconds)));
  sprout::engine::Engine::Run();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double cpu = CpuSeconds() - cpu0;
  std::printf("idle wait: %.2f s wall, %.4f s CPU, %.3f%% of a core, %ld frames\n", wall, cpu,
              100.0 * cpu / wall, sprout::engine::Time::frameCount());
  sprout::engine::World::Reset();
  return 0;
}
