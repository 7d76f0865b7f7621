/*
 * Checks the one-shot timer against real threads and real time. Callbacks report through Signal or
 * atomics, and the test thread waits on those or on Stop, which joins the timer thread, before it
 * reads results. Long delays of 10 seconds stand for a timer that must be cancelled before firing,
 * and short ones for a callback that should run during the test.
 */
#include "engine/one_shot_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>

namespace engine {
namespace {

using namespace std::chrono_literals;

// Real-thread waits, bounded so a broken timer fails instead of hanging.
class Signal {
 public:
  void Set() {
    std::lock_guard<std::mutex> lock(mu_);
    ++count_;
    cv_.notify_all();
  }
  // A Set made before the wait still counts, as the count is kept and not consumed. Returns false
  // when the limit passes first.
  bool Wait(std::chrono::milliseconds limit = 2000ms) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [this] { return count_ > 0; });
  }
  int count() {
    std::lock_guard<std::mutex> lock(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

TEST(OneShotTimerTest, FiresOnceOnItsOwnThreadAfterTheDelay) {
  OneShotTimer timer;
  Signal fired;
  // Plain variables suffice: the callback writes them before Set, and the mutex inside Signal
  // makes them visible after Wait.
  std::thread::id where;
  auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point at;
  timer.Start(20, [&] {
    where = std::this_thread::get_id();
    at = std::chrono::steady_clock::now();
    fired.Set();
  });
  EXPECT_TRUE(timer.pending());
  ASSERT_TRUE(fired.Wait());
  // The start time is read before the deadline is computed, so even a punctual firing is at least
  // 20 ms later.
  EXPECT_GE(at - start, 20ms);
  EXPECT_NE(where, std::this_thread::get_id());
  timer.Stop();  // joins the finished thread
  EXPECT_EQ(fired.count(), 1);
  EXPECT_FALSE(timer.pending());
}

TEST(OneShotTimerTest, StopBeforeTheDeadlineMeansNoCallback) {
  std::atomic<int> calls{0};
  OneShotTimer timer;
  timer.Start(10000, [&] { ++calls; });
  timer.Stop();  // once Stop returns the timer thread has ended without firing
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(timer.pending());
  timer.Stop();  // stopping twice is fine

  {
    OneShotTimer scoped;
    scoped.Start(10000, [&] { ++calls; });
  }  // the destructor stops
  EXPECT_EQ(calls, 0);
}

TEST(OneShotTimerTest, RestartReplacesThePendingCallback) {
  OneShotTimer timer;
  std::atomic<int> first{0};
  Signal second;
  timer.Start(10000, [&] { ++first; });
  // Start cancels and joins the earlier timer thread before returning, so the first callback can
  // no longer run.
  timer.Start(1, [&] { second.Set(); });
  ASSERT_TRUE(second.Wait());
  timer.Stop();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second.count(), 1);
}

TEST(OneShotTimerTest, CallbackMayStopRestartOrDestroyItsTimer) {
  // Stop from inside: returns at once instead of joining itself.
  {
    OneShotTimer timer;
    Signal done;
    timer.Start(1, [&] {
      timer.Stop();
      done.Set();
    });
    ASSERT_TRUE(done.Wait());
  }
  // Start again from inside: a second firing.
  {
    OneShotTimer timer;
    Signal twice;
    std::atomic<int> n{0};
    timer.Start(1, [&] {
      // Only the first firing arms the timer again, so n ends at 2.
      if (++n == 1)
        timer.Start(1, [&] {
          ++n;
          twice.Set();
        });
    });
    ASSERT_TRUE(twice.Wait());
    timer.Stop();
    EXPECT_EQ(n, 2);
  }
  // Destroy from inside.
  {
    auto* timer = new OneShotTimer();
    Signal done;
    timer->Start(1, [&] {
      // The timer thread moved the callback out of the shared state before calling it, so the
      // captures outlive the timer and done can still be used.
      delete timer;
      done.Set();
    });
    ASSERT_TRUE(done.Wait());
  }
}

TEST(OneShotTimerTest, StopFromAnotherThreadWaitsForARunningCallback) {
  OneShotTimer timer;
  Signal entered, release;
  std::atomic<bool> finished{false};
  timer.Start(1, [&] {
    entered.Set();
    release.Wait();
    finished = true;
  });
  ASSERT_TRUE(entered.Wait());
  std::atomic<bool> finishedWhenStopReturned{false};
  std::thread stopper([&] {
    timer.Stop();
    finishedWhenStopReturned = finished.load();
  });
  // Stop may begin before or after this; either way it joins the thread, so finished is already
  // true when it returns.
  release.Set();
  stopper.join();
  EXPECT_TRUE(finishedWhenStopReturned);
}

TEST(OneShotTimerTest, StopsRacingFromManyThreadsAreSafe) {
  for (int round = 0; round < 20; ++round) {
    OneShotTimer timer;
    std::atomic<int> calls{0};
    // Delays cycle through 0, 1 and 2 ms to vary whether Stop or the deadline comes first.
    timer.Start(round % 3, [&] { ++calls; });
    std::vector<std::thread> stoppers;
    for (int i = 0; i < 4; ++i) stoppers.emplace_back([&] { timer.Stop(); });
    // Only the Stop that takes the thread handle joins it; the others may return earlier. The
    // count is therefore final only after all four stoppers are joined.
    for (auto& t : stoppers) t.join();
    int seen = calls;
    EXPECT_LE(seen, 1);
    EXPECT_EQ(calls, seen);  // nothing starts after every Stop has returned
  }
}

}  // namespace
}  // namespace engine
