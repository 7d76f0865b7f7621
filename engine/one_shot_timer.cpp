#include "engine/one_shot_timer.h"

#include <chrono>
#include <condition_variable>
#include <utility>

namespace engine {

// Shared by the timer object and its thread, so either may go first.
struct OneShotTimer::State {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  bool fired = false;
  std::function<void()> cb;
  std::chrono::steady_clock::time_point deadline;
};

namespace {

void RunTimer(const std::shared_ptr<OneShotTimer::State>& s) {
  std::function<void()> cb;
  {
    std::unique_lock<std::mutex> lock(s->mu);
    s->cv.wait_until(lock, s->deadline, [&] { return s->cancelled; });
    // Spurious or early wake-ups are covered by the predicate; a timeout with the flag still clear
    // means the deadline has passed.
    if (s->cancelled) return;
    s->fired = true;
    cb = std::move(s->cb);
  }
  // Outside the lock: the callback may call Stop() or Start() or destroy the timer.
  if (cb) cb();
}

}  // namespace

OneShotTimer::~OneShotTimer() { Stop(); }

void OneShotTimer::Start(std::int64_t ms, std::function<void()> cb) {
  auto s = std::make_shared<State>();
  s->cb = std::move(cb);
  s->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  std::shared_ptr<State> old;
  std::thread oldThread;
  {
    std::lock_guard<std::mutex> lock(mu_);
    old = std::exchange(state_, s);
    oldThread = std::exchange(thread_, std::thread([s] { RunTimer(s); }));
    if (old) Cancel(*old);
  }
  Finish(std::move(oldThread));
}

void OneShotTimer::Stop() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::shared_ptr<State> s = std::move(state_);
    t = std::move(thread_);
    if (!s) return;
    // Cancelled under mu_, so a second Stop() racing this one cannot return before the flag is
    // set.
    Cancel(*s);
  }
  Finish(std::move(t));
}

void OneShotTimer::Cancel(State& s) {
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.cancelled = true;
  }
  s.cv.notify_all();
}

void OneShotTimer::Finish(std::thread t) {
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id()) {
    t.detach();  // from the callback itself: it cannot start again, and we cannot join ourselves
    return;
  }
  t.join();  // waits out a callback that is running right now
}

bool OneShotTimer::pending() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!state_) return false;
  std::lock_guard<std::mutex> stateLock(state_->mu);
  return !state_->fired && !state_->cancelled;
}

}  // namespace engine
