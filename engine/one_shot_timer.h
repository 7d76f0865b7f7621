// A one-shot timer that notifies on its own thread, as a system timer does.
//
// Start(ms, cb) arms the timer: a timer thread waits `ms` milliseconds of real time and then calls
// `cb` once, on that thread (post to the main thread from the callback for anything that touches
// the world). Starting an armed timer stops the previous arming first.
//
// Stop() disarms: once it returns, the callback will not start. Called from another thread while
// the callback runs, it waits for the callback to finish; called from the callback itself it
// returns at once (the running callback goes on). The destructor stops, and the timer may be
// destroyed from its own callback.
// REQUIRES: the callback does not wait on a thread that is calling Stop() or the destructor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace engine {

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
  static void Cancel(State& s);
  static void Finish(std::thread t);

  mutable std::mutex mu_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace engine
