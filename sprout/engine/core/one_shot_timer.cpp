#include "sprout/engine/core/one_shot_timer.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "sprout/engine/core/object.h"

namespace sprout::engine {

using Deadline = std::chrono::steady_clock::time_point;
using QueueKey = std::pair<Deadline, std::uint64_t>;  // the sequence number keeps arming order

// One arming of a timer. Shared by the timer object and the queue, so either may go first.
struct OneShotTimer::State {
  std::function<void()> cb;
  QueueKey key;
  bool queued = false;
};

namespace {

using State = OneShotTimer::State;

// The single thread behind every timer, and its deadline queue.
class TimerThread {
 public:
  static TimerThread& Get() {
    // Never destroyed: timers held by other statics may still stop after exit has joined the
    // thread. The guard below joins it at exit; Reset joins it between tests.
    static TimerThread* service = new TimerThread();
    static const struct ExitGuard {
      ~ExitGuard() { service->Shutdown(/*forGood=*/true); }
    } guard;
    (void)guard;
    static const bool hooked = [] {
      World::OnReset([] { service->Shutdown(/*forGood=*/false); });
      return true;
    }();
    (void)hooked;
    return *service;
  }

  std::mutex mu;

  // Queues `s`; starts the thread if none runs. REQUIRES: mu held.
  void ArmLocked(const std::shared_ptr<State>& s, std::int64_t ms) {
    if (!thread_.joinable() && !joining_ && !exited_) thread_ = std::thread([this] { Loop(); });
    Deadline at = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    s->key = {at, nextSeq_++};
    s->queued = true;
    bool first = queue_.empty() || s->key < queue_.begin()->first;
    queue_.emplace(s->key, s);
    if (first) cv_.notify_all();
  }

  // Disarms `s` and, unless called on the timer thread, waits out its callback if it is running.
  // Returns the callback that never ran, to be destroyed outside the lock (its captures may own
  // other timers). REQUIRES: lock holds mu.
  std::function<void()> CancelLocked(std::unique_lock<std::mutex>& lock, State& s) {
    if (s.queued) {
      queue_.erase(s.key);
      s.queued = false;
    }
    std::function<void()> dropped = std::move(s.cb);
    if (std::this_thread::get_id() != threadId_) done_.wait(lock, [&] { return running_ != &s; });
    return dropped;
  }

 private:
  TimerThread() = default;

  void Loop() {
    std::unique_lock<std::mutex> lock(mu);
    threadId_ = std::this_thread::get_id();
    while (!stop_) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto next = queue_.begin();
      // A copy: the entry may be erased while this thread waits for it.
      const Deadline due = next->first.first;
      if (std::chrono::steady_clock::now() < due) {
        // Woken early by a nearer deadline, a stop or spuriously: look again.
        cv_.wait_until(lock, due);
        continue;
      }
      std::shared_ptr<State> s = std::move(next->second);
      queue_.erase(next);
      s->queued = false;
      std::function<void()> cb = std::move(s->cb);
      running_ = s.get();
      lock.unlock();
      // Outside the lock: the callback may stop, restart or destroy any timer, its own included.
      if (cb) cb();
      cb = nullptr;
      lock.lock();
      running_ = nullptr;
      done_.notify_all();
    }
    threadId_ = {};
  }

  // Disarms every timer and joins the thread. After `forGood` no thread starts again.
  void Shutdown(bool forGood) {
    std::vector<std::function<void()>> dropped;  // destroyed after the lock is released
    std::thread t;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (forGood) exited_ = true;
      for (auto& [key, s] : queue_) {
        s->queued = false;
        dropped.push_back(std::move(s->cb));
      }
      queue_.clear();
      // On the timer thread itself there is nothing to join yet; the next Shutdown joins it.
      if (joining_ || !thread_.joinable() || std::this_thread::get_id() == threadId_) return;
      stop_ = true;
      joining_ = true;
      t = std::move(thread_);
    }
    cv_.notify_all();
    t.join();
    std::lock_guard<std::mutex> lock(mu);
    stop_ = false;
    joining_ = false;
    // Armed while the old thread was ending.
    if (!queue_.empty() && !exited_) thread_ = std::thread([this] { Loop(); });
  }

  std::condition_variable cv_;    // the queue changed or a stop was asked
  std::condition_variable done_;  // a callback finished
  std::map<QueueKey, std::shared_ptr<State>> queue_;
  std::uint64_t nextSeq_ = 0;
  const State* running_ = nullptr;  // whose callback runs right now
  std::thread thread_;
  std::thread::id threadId_;
  bool stop_ = false;
  bool joining_ = false;
  bool exited_ = false;
};

}  // namespace

OneShotTimer::~OneShotTimer() { Stop(); }

void OneShotTimer::Start(std::int64_t ms, std::function<void()> cb) {
  TimerThread& timers = TimerThread::Get();
  auto s = std::make_shared<State>();
  s->cb = std::move(cb);
  std::function<void()> dropped;
  std::unique_lock<std::mutex> lock(timers.mu);
  // Arm first: if the thread cannot start, the previous arming stays as it was.
  timers.ArmLocked(s, ms);
  std::shared_ptr<State> old = std::exchange(state_, s);
  if (old) dropped = timers.CancelLocked(lock, *old);
  lock.unlock();
}

void OneShotTimer::Stop() {
  TimerThread& timers = TimerThread::Get();
  std::function<void()> dropped;
  std::unique_lock<std::mutex> lock(timers.mu);
  std::shared_ptr<State> s = std::move(state_);
  if (!s) return;
  dropped = timers.CancelLocked(lock, *s);
  lock.unlock();
}

bool OneShotTimer::pending() const {
  std::lock_guard<std::mutex> lock(TimerThread::Get().mu);
  return state_ && state_->queued;
}

}  // namespace sprout::engine
