// The frame loop, its clocks and the game time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class Executor;  // thread_pool.h

// Source of frame time. RealClock follows the steady clock; ManualClock advances by a fixed
// step every frame, so time-based behaviour is exact in tests.
class FrameClock {
 public:
  virtual ~FrameClock() = default;
  // Seconds since the clock started, read at the start of each frame.
  virtual double Advance() = 0;
  // Blocks up to `seconds` of real time or until Engine::Wake(); manual clocks return at once.
  virtual void Sleep(double seconds) = 0;
  // Blocks `seconds` of real time whatever wakes arrive (the frame-rate cap); manual clocks
  // return at once.
  virtual void Pause(double seconds) { Sleep(seconds); }
  virtual bool IsManual() const { return false; }
};

class RealClock : public FrameClock {
 public:
  RealClock();
  double Advance() override;
  void Sleep(double seconds) override;
  void Pause(double seconds) override;

 private:
  std::int64_t start_ns_;
};

class ManualClock : public FrameClock {
 public:
  explicit ManualClock(double step = 1.0 / 60.0) : step_(step) {}
  double Advance() override { return ++frames_ * step_; }
  void Sleep(double) override {}
  bool IsManual() const override { return true; }
  void SetStep(double step) {
    base_ += frames_ * step_;
    frames_ = 0;
    step_ = step;
  }
  double step() const { return step_; }

 private:
  double step_;
  double base_ = 0;
  long frames_ = 0;
};

class Time {
 public:
  static float time();  // game time, scaled
  static float unscaledTime();
  static float deltaTime();
  static float unscaledDeltaTime();
  static float realtimeSinceStartup();
  static long frameCount();
  static float timeScale();
  static void setTimeScale(float s);
  static float fixedDeltaTime();
  // Exact (double) forms for the scheduler.
  static double timeD();
  static double unscaledTimeD();
};

class Engine {
 public:
  // Replaces the clock and restarts time at zero (tests do this per test).
  static void UseClock(std::unique_ptr<FrameClock> clock);
  static FrameClock& Clock();

  // Runs one frame: advance the clock, hand over log messages and finished web transfers, run
  // queued scene loads, Start new components, Update active ones, resume tasks whose waits are
  // over (start order), advance tweens, resume end-of-frame waits, destroy what was destroyed.
  static void Step();
  // Runs frames until Application::Quit() (or `until` turns true). Between frames it keeps the
  // target frame rate (a frame never starts early, even when a transfer ends) and, capped or
  // not, sleeps for as long as SecondsUntilNextFrame allows or until Wake().
  // Returns the exit code given to Quit.
  static int Run(std::function<bool()> until = {});
  // The wait between two frames of Run, for loops of their own (a session, a test): keeps the
  // frame-rate cap counted from the start of the last Step, then sleeps until the next frame is
  // due or a Wake(), `maxSeconds` at most. Manual clocks return at once.
  static void WaitForNextFrame(double maxSeconds = kIdleSlice);
  // When nothing is due at all, a loop still looks again this often (cheap, bounds surprises).
  static constexpr double kIdleSlice = 0.5;

  // Wakes a sleeping loop; callable from any thread (transfer ends, worker results).
  static void Wake();

  // Runs the work of the shared worker pool (unpacking, hashing, swaps, and their lanes) on the
  // embedder's executor instead of Sprout's own threads: ThreadPool::Shared().UseExecutor. Set it
  // before the first frame and Sprout starts no worker thread; null goes back to Sprout's own.
  // The embedder owns the executor and keeps it alive until this is called again (which waits for
  // what was posted to it); the executor's contract is in thread_pool.h. Main thread.
  static void UseExecutor(Executor* executor);

  // True when something must run next frame (a polled wait, an Update, a tween, a pending load).
  static bool NeedsFrame();
  // Real seconds a loop may sleep (waking on Wake()) before the next frame, `frameSeconds` after
  // the last one began: 0 when something must run at once, negative when nothing is due at all.
  // Frames that only move tweens come at the frame cap, or with none every kAnimationInterval:
  // an animation stays smooth and an uncapped loop does not spin on it.
  static double SecondsUntilNextFrame(double frameSeconds);
  static constexpr double kAnimationInterval = 1.0 / 60;
  // Real seconds until the next timed wait (or waiting tween) is due, or a negative value when
  // none.
  static double SecondsToNextDeadline();

  // Frame hooks of other engine modules (web transfers, tweens), called in the frame step.
  struct Hooks {
    std::function<void()> deliverTransfers;
    std::function<void(float dt, float unscaledDt)> advanceTweens;
    std::function<bool()> tweensActive;
    // Real seconds until a tween that needs no frame now does; negative when none.
    std::function<double()> tweensNextDeadline;
    // Called first in each frame: a frame-synchronous worker pool (tests) waits for its jobs.
    std::function<void()> settleWorkers;
    // Called by Run after each frame with the seconds the frame took (benchmarks, diagnostics).
    std::function<void(double seconds)> frameTimed;
  };
  static Hooks& hooks();

  // Engine internals used by the scheduler.
  static double FrameNowScaled();
  static double FrameNowReal();

 private:
  static bool WorkNeedsFrame();
};

}  // namespace sprout::engine

SPROUT_API_END
