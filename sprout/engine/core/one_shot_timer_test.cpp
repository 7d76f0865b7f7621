#include "sprout/engine/core/one_shot_timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "sprout/engine/core/object.h"

namespace sprout::engine {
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
  bool Wait(std::chrono::milliseconds limit = 2000ms) { return WaitFor(1, limit); }
  bool WaitFor(int n, std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return count_ >= n; });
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
  release.Set();
  stopper.join();
  EXPECT_TRUE(finishedWhenStopReturned);
}

TEST(OneShotTimerTest, DestroyFromAnotherThreadIsNotFreedUnderARunningCallback) {
  auto timer = std::make_unique<OneShotTimer>();
  OneShotTimer* raw = timer.get();
  Signal entered;
  std::atomic<bool> destroying{false}, destroyed{false}, destroyedUnderCallback{false};
  timer->Start(1, [&] {
    entered.Set();
    while (!destroying) std::this_thread::yield();
    // Gives the destroying thread many turns to return early, as it would if it did not wait.
    for (int i = 0; i < 10000 && !destroyed; ++i) std::this_thread::yield();
    destroyedUnderCallback = destroyed.load();
    EXPECT_FALSE(raw->pending());  // still alive: ASan sees a free under the callback
  });
  ASSERT_TRUE(entered.Wait());
  std::thread destroyer([&] {
    destroying = true;
    timer.reset();
    destroyed = true;
  });
  destroyer.join();
  EXPECT_FALSE(destroyedUnderCallback);
}

TEST(OneShotTimerTest, StopsRacingFromManyThreadsAreSafe) {
  for (int round = 0; round < 20; ++round) {
    OneShotTimer timer;
    std::atomic<int> calls{0};
    timer.Start(round % 3, [&] { ++calls; });
    std::vector<std::thread> stoppers;
    for (int i = 0; i < 4; ++i) stoppers.emplace_back([&] { timer.Stop(); });
    for (auto& t : stoppers) t.join();
    int seen = calls;
    EXPECT_LE(seen, 1);
    EXPECT_EQ(calls, seen);  // nothing starts after every Stop has returned
  }
}

TEST(OneShotTimerTest, ManyTimersFireInDeadlineOrderOnOneThread) {
  // A first timer holds the timer thread while the others are armed, so they all come due
  // together and only the deadline order decides which goes first.
  OneShotTimer gate;
  Signal held, release;
  gate.Start(0, [&] {
    held.Set();
    release.Wait();
  });
  ASSERT_TRUE(held.Wait());

  constexpr int kTimers = 100;
  std::vector<int> delays(kTimers);
  for (int i = 0; i < kTimers; ++i) delays[i] = i;
  std::shuffle(delays.begin(), delays.end(), std::mt19937(22));

  struct Armed {
    std::chrono::steady_clock::time_point earliest, latest;  // bounds of its deadline
  };
  std::vector<Armed> armed(kTimers);
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  Signal fired;
  std::vector<std::unique_ptr<OneShotTimer>> timers;
  for (int i = 0; i < kTimers; ++i) {
    timers.push_back(std::make_unique<OneShotTimer>());
    auto delay = std::chrono::milliseconds(delays[i]);
    armed[i].earliest = std::chrono::steady_clock::now() + delay;
    timers[i]->Start(delays[i], [&, i] {
      {
        std::lock_guard<std::mutex> lock(mu);
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
      }
      fired.Set();
    });
    armed[i].latest = std::chrono::steady_clock::now() + delay;
  }
  // Every tenth is cancelled while queued.
  std::vector<int> expected;
  for (int i = 0; i < kTimers; ++i) {
    if (i % 10 == 0) {
      timers[i]->Stop();
      EXPECT_FALSE(timers[i]->pending());
    } else {
      EXPECT_TRUE(timers[i]->pending());
      expected.push_back(i);
    }
  }
  release.Set();
  ASSERT_TRUE(fired.WaitFor(int(expected.size())));
  // Due after every cancelled deadline: once it has fired, a cancelled timer that was going to
  // fire would have.
  OneShotTimer last;
  Signal lastFired;
  last.Start(kTimers + 100, [&] { lastFired.Set(); });
  ASSERT_TRUE(lastFired.Wait());

  std::lock_guard<std::mutex> lock(mu);
  std::vector<int> seen = order;
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, expected);  // each uncancelled one exactly once, no cancelled one
  for (std::size_t k = 1; k < order.size(); ++k) {
    // The later one's deadline cannot lie wholly before the earlier one's.
    EXPECT_GE(armed[order[k]].latest, armed[order[k - 1]].earliest)
        << "timer " << order[k] << " fired after " << order[k - 1];
  }
  ASSERT_FALSE(threads.empty());
  EXPECT_NE(threads.front(), std::this_thread::get_id());
  EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()), long(threads.size()));
}

TEST(OneShotTimerTest, ACallbackMayDestroyItsOwnAndOtherTimersWhileOthersStayQueued) {
  auto* self = new OneShotTimer();
  auto other = std::make_unique<OneShotTimer>();
  OneShotTimer after;
  std::atomic<int> otherCalls{0};
  Signal done, afterFired;
  std::thread::id selfThread, afterThread;
  other->Start(10000, [&] { ++otherCalls; });
  self->Start(0, [&] {
    selfThread = std::this_thread::get_id();
    other.reset();  // another timer, armed: disarmed without waiting
    delete self;    // its own: the running callback goes on
    done.Set();
  });
  after.Start(1, [&] {
    afterThread = std::this_thread::get_id();
    afterFired.Set();
  });
  ASSERT_TRUE(done.Wait());
  ASSERT_TRUE(afterFired.Wait());
  EXPECT_EQ(otherCalls, 0);
  EXPECT_EQ(afterThread, selfThread);
}

TEST(OneShotTimerTest, WorldResetDisarmsEveryTimerAndTheNextStartServesAgain) {
  std::atomic<int> calls{0};
  OneShotTimer armed;
  armed.Start(10000, [&] { ++calls; });
  Signal ran;
  OneShotTimer before;
  before.Start(0, [&] { ran.Set(); });
  ASSERT_TRUE(ran.Wait());

  World::Reset();  // joins the timer thread
  EXPECT_FALSE(armed.pending());
  armed.Stop();  // still safe on a disarmed timer

  Signal again;
  armed.Start(0, [&] { again.Set(); });
  ASSERT_TRUE(again.Wait());
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace sprout::engine
