#include "sprout/engine/core/engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/core/task_state.h"
#include "sprout/engine/core/thread_pool.h"

namespace sprout::engine {

namespace {
struct TimeState {
  double scaled = 0, unscaled = 0, delta = 0, unscaledDelta = 0;
  double lastClock = 0;
  long frame = 0;
  float scale = 1.0f;
};
TimeState g_time;
std::unique_ptr<FrameClock> g_clock;
std::int64_t g_frame_start_ns = 0;  // steady time the last Step began

std::mutex g_wake_mu;
std::condition_variable g_wake_cv;
bool g_woken = false;

std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
const std::int64_t g_process_start = SteadyNs();

// Waits up to `seconds` for Wake(); a wake that came before the wait counts.
void WaitForWake(double seconds) {
  std::unique_lock<std::mutex> lock(g_wake_mu);
  g_wake_cv.wait_for(lock, std::chrono::duration<double>(seconds), [] { return g_woken; });
}
}  // namespace

// ---------------------------------------------------------------- clocks

RealClock::RealClock() : start_ns_(SteadyNs()) {}
double RealClock::Advance() { return double(SteadyNs() - start_ns_) / 1e9; }
void RealClock::Sleep(double seconds) { WaitForWake(seconds); }
void RealClock::Pause(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// ---------------------------------------------------------------- Time

float Time::time() { return float(g_time.scaled); }
float Time::unscaledTime() { return float(g_time.unscaled); }
float Time::deltaTime() { return float(g_time.delta); }
float Time::unscaledDeltaTime() { return float(g_time.unscaledDelta); }
float Time::realtimeSinceStartup() { return float(double(SteadyNs() - g_process_start) / 1e9); }
long Time::frameCount() { return g_time.frame; }
float Time::timeScale() { return g_time.scale; }
void Time::setTimeScale(float s) { g_time.scale = std::max(0.0f, s); }
float Time::fixedDeltaTime() { return 0.02f; }
double Time::timeD() { return g_time.scaled; }
double Time::unscaledTimeD() { return g_time.unscaled; }

// ---------------------------------------------------------------- Engine

Engine::Hooks& Engine::hooks() {
  static Hooks h;
  return h;
}

void Engine::UseClock(std::unique_ptr<FrameClock> clock) {
  g_clock = std::move(clock);
  g_time = TimeState{};
}

FrameClock& Engine::Clock() {
  if (!g_clock) g_clock = std::make_unique<RealClock>();
  return *g_clock;
}

double Engine::FrameNowScaled() { return g_time.scaled; }
double Engine::FrameNowReal() { return g_time.unscaled; }

void Engine::UseExecutor(Executor* executor) { ThreadPool::Shared().UseExecutor(executor); }

void Engine::Wake() {
  {
    std::lock_guard<std::mutex> lock(g_wake_mu);
    g_woken = true;
  }
  g_wake_cv.notify_all();
}

void Engine::Step() {
  g_frame_start_ns = SteadyNs();
  {
    std::lock_guard<std::mutex> lock(g_wake_mu);
    g_woken = false;
  }
  double now = Clock().Advance();
  g_time.unscaledDelta = std::max(0.0, now - g_time.lastClock);
  g_time.lastClock = now;
  g_time.delta = g_time.unscaledDelta * g_time.scale;
  g_time.unscaled += g_time.unscaledDelta;
  g_time.scaled += g_time.delta;
  ++g_time.frame;

  if (hooks().settleWorkers) hooks().settleWorkers();
  Log::DeliverPending();
  if (hooks().deliverTransfers) hooks().deliverTransfers();
  SceneManager::ProcessPending();

  scheduler::RunPhase(scheduler::kFixed);

  scheduler::SetPhase(scheduler::kUpdate);
  auto comps = World::LiveComponents();
  std::vector<Ref<Component>> refs(comps.begin(), comps.end());
  // An exception escaping a component's step is logged and ends that step only.
  auto guarded = [](auto&& step) {
    try {
      step();
    } catch (const std::exception& e) {
      Log::Exception(e);
    } catch (...) {
      Log::Exception("unknown exception");
    }
  };
  for (auto& c : refs)
    if (c && c->isActiveAndEnabled() && !c->started_) {
      c->started_ = true;
      guarded([&] { c->Start(); });
    }
  for (auto& c : refs)
    if (c && c->isActiveAndEnabled() && c->started_ && c->wantsUpdate())
      guarded([&] { c->Update(); });

  scheduler::RunPhase(scheduler::kTasks);

  if (hooks().advanceTweens)
    hooks().advanceTweens(float(g_time.delta), float(g_time.unscaledDelta));

  scheduler::RunPhase(scheduler::kEnd);
  World::FlushDestroyed();
  scheduler::SetPhase(scheduler::kUpdate);
}

// Something other than a moving tween wants the next frame.
bool Engine::WorkNeedsFrame() {
  if (SceneManager::HasPending() || World::HasPendingDestroy()) return true;
  for (Component* c : World::LiveComponents())
    if (c->isActiveAndEnabled() && (!c->started_ || c->wantsUpdate())) return true;
  return scheduler::NeedsFrame();
}

namespace {
bool TweensMoving() { return Engine::hooks().tweensActive && Engine::hooks().tweensActive(); }
}  // namespace

bool Engine::NeedsFrame() { return WorkNeedsFrame() || TweensMoving(); }

double Engine::SecondsUntilNextFrame(double frameSeconds) {
  if (WorkNeedsFrame()) return 0;
  double d = SecondsToNextDeadline();
  if (TweensMoving()) {
    // A moving tween only changes what is drawn (logic reads its value in the frames that run
    // anyway, advanced by their own delta): it needs no more frames than a display shows. A
    // window, or a component that must run every frame, asks through Update and runs at once.
    // A frame cap of its own is kept as it is.
    const int fps = Application::targetFrameRate();
    const double interval = fps > 0 ? 1.0 / fps : kAnimationInterval;
    const double left = std::max(0.0, interval - frameSeconds);
    d = d < 0 ? left : std::min(d, left);
  }
  return d;
}

double Engine::SecondsToNextDeadline() {
  double d = scheduler::SecondsToNextDeadline();
  double t = hooks().tweensNextDeadline ? hooks().tweensNextDeadline() : -1;
  if (t >= 0 && (d < 0 || t < d)) d = t;
  return d;
}

void Engine::WaitForNextFrame(double maxSeconds) {
  const int fps = Application::targetFrameRate();
  double frameSeconds = double(SteadyNs() - g_frame_start_ns) / 1e9;
  if (fps > 0 && 1.0 / fps > frameSeconds) {
    Clock().Pause(1.0 / fps - frameSeconds);
    frameSeconds = 1.0 / fps;
  }
  // Waits for the next deadline, or for a Wake from a worker, a transfer or a timer thread.
  const double d = SecondsUntilNextFrame(frameSeconds);
  if (d != 0 && maxSeconds > 0) Clock().Sleep(d < 0 ? maxSeconds : std::min(d, maxSeconds));
}

int Engine::Run(std::function<bool()> until) {
  Log::SetMainThread();
  while (!Application::quitRequested()) {
    const std::int64_t frameStart = SteadyNs();
    Step();
    if (hooks().frameTimed) hooks().frameTimed(double(SteadyNs() - frameStart) / 1e9);
    if (Application::quitRequested() || (until && until())) break;
    WaitForNextFrame();
  }
  Application::quitting.Invoke();
  for (Component* c : World::LiveComponents()) {
    Ref<Component> r(c);
    if (r && r->awoken_) r->OnApplicationQuit();
  }
  return Application::exitCode();
}

}  // namespace sprout::engine
