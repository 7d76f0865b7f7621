// A one-shot timer that notifies on the timer thread, as a system timer does.
//
// Start(ms, cb) arms the timer: after `ms` milliseconds of real time `cb` is called once, on the
// timer thread (post to the main thread from the callback for anything that touches the world).
// Starting an armed timer stops the previous arming first.
//
// Every timer is served by one shared timer thread, started on first use. Callbacks run one at a
// time on it, in deadline order (equal deadlines in the order they were armed), so a slow callback
// delays the others. World::Reset disarms every timer and joins the thread; the next Start starts
// it again. It is joined at exit as well.
//
// Stop() disarms: once it returns, the callback will not start. Called from another thread while
// the callback runs, it waits for the callback to finish; called from the timer thread (the
// callback itself, or another timer's) it returns at once. The destructor stops, and the timer may
// be destroyed from its own callback.
// REQUIRES: the callback does not wait on a thread that is calling Stop() or the destructor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class OneShotTimer {
 public:
  OneShotTimer() = default;
  ~OneShotTimer();
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  void Start(std::int64_t ms, std::function<void()> cb);
  void Stop();
  // Armed and the callback has not started yet.
  bool pending() const;

  struct State;

 private:
  // Guarded by the timer thread's lock, which every timer shares.
  std::shared_ptr<State> state_;
};

}  // namespace sprout::engine

SPROUT_API_END
