#include "sprout/engine/core/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "sprout/engine/testing/fixture.h"
#include "sprout/engine/testing/thread_executor.h"

namespace sprout::engine {
namespace {

class ThreadPoolTest : public testing::EngineTest {};

// A gate a job can wait on; bounded so a broken pool fails the test instead of hanging it.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST_F(ThreadPoolTest, RunsEveryJobOnWorkers) {
  ThreadPool pool(3);
  EXPECT_EQ(pool.size(), 3);
  std::atomic<int> sum{0};
  std::atomic<bool> onCaller{false};
  const auto caller = std::this_thread::get_id();
  std::vector<std::shared_ptr<ThreadPool::Job>> jobs;
  for (int i = 1; i <= 100; ++i)
    jobs.push_back(pool.Submit([&, i] {
      sum += i;
      if (std::this_thread::get_id() == caller) onCaller = true;
    }));
  for (auto& j : jobs) {
    j->Wait();
    EXPECT_TRUE(j->done());
    EXPECT_FALSE(j->failed());
  }
  EXPECT_EQ(sum, 5050);
  EXPECT_FALSE(onCaller);
}

TEST_F(ThreadPoolTest, ExceptionIsLoggedAndThePoolGoesOn) {
  ThreadPool pool(1);
  auto bad = pool.Submit([] { throw std::runtime_error("disk on fire"); });
  auto odd = pool.Submit([] { throw 42; });
  std::atomic<bool> ran{false};
  auto good = pool.Submit([&] { ran = true; });
  good->Wait();
  EXPECT_TRUE(bad->done() && bad->failed());
  EXPECT_TRUE(odd->done() && odd->failed());
  EXPECT_TRUE(ran);
  EXPECT_FALSE(good->failed());
  // Messages from workers reach subscribers on the main thread in the next frame.
  RunFrames(1);
  int exceptions = 0;
  bool named = false;
  for (const auto& l : logs()) {
    exceptions += l.type == LogType::Exception;
    named |= l.text.find("disk on fire") != std::string::npos;
  }
  EXPECT_EQ(exceptions, 2);
  EXPECT_TRUE(named);
}

TEST_F(ThreadPoolTest, DestructorRunsQueuedJobs) {
  std::atomic<int> ran{0};
  Gate gate;
  std::vector<std::shared_ptr<ThreadPool::Job>> jobs;
  std::shared_ptr<ThreadPool::Job> late;
  {
    ThreadPool pool(1);
    jobs.push_back(pool.Submit([&] {
      gate.Wait();
      ++ran;
    }));
    for (int i = 0; i < 10; ++i) jobs.push_back(pool.Submit([&] { ++ran; }));
    // A job may queue more work while the pool drains.
    jobs.push_back(pool.Submit([&] { late = pool.Submit([&] { ++ran; }); }));
    gate.Open();
  }
  EXPECT_EQ(ran, 12);
  for (auto& j : jobs) EXPECT_TRUE(j->done());
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->done());
}

TEST_F(ThreadPoolTest, JobsMaySubmitJobs) {
  ThreadPool pool(2);
  std::atomic<int> depth{0};
  std::shared_ptr<ThreadPool::Job> inner;
  Gate submitted;
  auto outer = pool.Submit([&] {
    inner = pool.Submit([&] { depth = 2; });
    submitted.Open();
  });
  ASSERT_TRUE(submitted.Wait());
  outer->Wait();
  inner->Wait();
  EXPECT_EQ(depth, 2);
}

Task<> AwaitBackground(std::shared_ptr<std::atomic<int>> stage, std::shared_ptr<Gate> gate) {
  std::function<void()> job = [stage, gate] {
    gate->Wait();
    *stage = 1;
  };
  co_await RunInBackground(std::move(job));
  // Back on the main thread, after the job is done.
  EXPECT_TRUE(Log::OnMainThread());
  EXPECT_EQ(*stage, 1);
  *stage = 2;
}

TEST_F(ThreadPoolTest, TaskAwaitsABackgroundJobFrameByFrame) {
  auto stage = std::make_shared<std::atomic<int>>(0);
  auto gate = std::make_shared<Gate>();
  TaskHandle h = Runner()->StartCoroutine(AwaitBackground(stage, gate));
  RunFrames(5);  // the job is held: frames go on, the task waits
  EXPECT_TRUE(h.IsRunning());
  EXPECT_EQ(*stage, 0);
  gate->Open();
  EXPECT_TRUE(RunUntil([&] { return h.IsDone(); }, 5));
  EXPECT_TRUE(h.Completed());
  EXPECT_EQ(*stage, 2);
}

Task<> AwaitJob(std::shared_ptr<ThreadPool::Job> job, std::shared_ptr<int> resumedAtFrame) {
  co_await job;
  *resumedAtFrame = static_cast<int>(Time::frameCount());
}

TEST_F(ThreadPoolTest, AJobIsAwaitable) {
  ThreadPool pool(1);
  auto gate = std::make_shared<Gate>();
  auto job = pool.Submit([gate] { gate->Wait(); });
  auto frame = std::make_shared<int>(-1);
  TaskHandle h = Runner()->StartCoroutine(AwaitJob(job, frame));
  RunFrames(3);
  EXPECT_EQ(*frame, -1);
  gate->Open();
  job->Wait();
  long doneAt = Time::frameCount();
  RunFrames(1);
  EXPECT_TRUE(h.Completed());
  EXPECT_EQ(*frame, doneAt + 1);  // the first frame after the job ended
}

// Frame-synchronous (tests that count frames): however long the job takes, the waiter resumes in
// the first frame after it began to wait, and a world reset ends the mode.
TEST_F(ThreadPoolTest, FrameSynchronousPoolShowsAJobInTheNextFrame) {
  for (bool synchronous : {true, false}) {
    SCOPED_TRACE(synchronous ? "synchronous" : "after a world reset");
    SetUp();
    if (synchronous) ThreadPool::Shared().SetFrameSynchronous(true);
    auto gate = std::make_shared<Gate>();
    auto job = ThreadPool::Shared().Submit([gate] { gate->Wait(); });
    EXPECT_EQ(job->frameSynchronous(), synchronous);
    auto frame = std::make_shared<int>(-1);
    const long started = Time::frameCount();
    TaskHandle h = Runner()->StartCoroutine(AwaitJob(job, frame));
    // A slow disk: the job ends a while after the next frame has begun.
    std::thread opener([gate] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      gate->Open();
    });
    RunFrames(1);
    EXPECT_EQ(*frame, synchronous ? started + 1 : -1);
    opener.join();
    job->Wait();
    RunFrames(1);
    EXPECT_TRUE(h.Completed());
  }
}

TEST_F(ThreadPoolTest, StoppedWaiterLeavesTheJobRunning) {
  auto stage = std::make_shared<std::atomic<int>>(0);
  auto gate = std::make_shared<Gate>();
  TaskHandle h = Runner()->StartCoroutine(AwaitBackground(stage, gate));
  Runner()->StopCoroutine(h);
  gate->Open();
  EXPECT_TRUE(RunUntil([&] { return stage->load() == 1; }, 5));
  RunFrames(2);
  EXPECT_EQ(*stage, 1);  // the job finished; the stopped task never resumed
}

// Counts the jobs of a lane running at the same time.
struct Concurrency {
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  void Enter() {
    const int n = ++now;
    int m = most.load();
    while (n > m && !most.compare_exchange_weak(m, n)) {
    }
  }
  void Leave() { --now; }
};

TEST_F(ThreadPoolTest, SerialLaneRunsOneJobAtATimeInOrder) {
  ThreadPool pool(4);
  ThreadPool::Lane lane(pool, 1);
  Concurrency c;
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::shared_ptr<ThreadPool::Job>> jobs;
  for (int i = 0; i < 200; ++i)
    jobs.push_back(lane.Submit([&, i] {
      c.Enter();
      {
        std::lock_guard<std::mutex> lock(mu);
        order.push_back(i);
      }
      std::this_thread::yield();  // room for a second job to overlap, were the lane broken
      c.Leave();
    }));
  // Jobs of the pool itself go on beside the lane.
  auto other = pool.Submit([] {});
  for (auto& j : jobs) j->Wait();
  other->Wait();
  EXPECT_EQ(c.most, 1);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(order[std::size_t(i)], i);
}

// With the lane's jobs held, a job queued on the pool after them runs only once every job ahead
// of it in the pool's queue has been taken by a worker: what the lane fed the pool by then is
// all it will have.
TEST_F(ThreadPoolTest, BoundedLaneNeverRunsMoreThanItsBound) {
  for (int bound : {1, 2, 3}) {
    SCOPED_TRACE(bound);
    ThreadPool pool(6);
    ThreadPool::Lane lane(pool, bound);
    EXPECT_EQ(lane.maxConcurrent(), bound);
    Concurrency c;
    Gate gate;
    std::atomic<int> started{0};
    std::vector<std::shared_ptr<ThreadPool::Job>> jobs;
    for (int i = 0; i < 12; ++i)
      jobs.push_back(lane.Submit([&] {
        c.Enter();
        ++started;
        gate.Wait();
        c.Leave();
      }));
    pool.Submit([] {})->Wait();
    // Taken from the queue is not yet started: give the ones taken a moment to say so.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (started < bound && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_EQ(started, bound);
    gate.Open();
    for (auto& j : jobs) j->Wait();
    EXPECT_EQ(started, 12);
    EXPECT_EQ(c.most, bound);
  }
}

TEST_F(ThreadPoolTest, LaneJobsAreAwaitableAndFrameSynchronousUnlessToldNever) {
  ThreadPool::Shared().SetFrameSynchronous(true);
  ThreadPool::Lane lane(ThreadPool::Shared(), 1);
  ThreadPool::Lane held(ThreadPool::Shared(), 1, ThreadPool::Lane::Sync::Never);
  auto gate = std::make_shared<Gate>();
  auto first = lane.Submit([gate] { gate->Wait(); });
  auto second = lane.Submit([] {});  // queued in the lane behind the held one
  auto never = held.Submit([] {});
  EXPECT_TRUE(first->frameSynchronous());
  EXPECT_TRUE(second->frameSynchronous());
  EXPECT_FALSE(never->frameSynchronous());
  auto frame = std::make_shared<int>(-1);
  const long started = Time::frameCount();
  TaskHandle h = Runner()->StartCoroutine(AwaitJob(second, frame));
  std::thread opener([gate] { gate->Open(); });
  RunFrames(1);  // waits for both lane jobs, however the opener is scheduled
  opener.join();
  EXPECT_TRUE(first->done());
  EXPECT_EQ(*frame, started + 1);
  EXPECT_TRUE(h.Completed());
}

Task<> AwaitOnExecutor(std::shared_ptr<ThreadPool::Job> job, std::shared_ptr<bool> resumed) {
  co_await job;
  *resumed = true;
}

TEST_F(ThreadPoolTest, AnEmbeddersExecutorRunsEveryJobAndThePoolStartsNoThread) {
  testing::ThreadExecutor executor(3);
  ThreadPool pool(5);
  pool.UseExecutor(&executor);
  EXPECT_EQ(pool.size(), 3);
  ThreadPool::Lane serial(pool, 1);
  Concurrency c;
  std::atomic<int> elsewhere{0};
  std::vector<std::shared_ptr<ThreadPool::Job>> jobs;
  for (int i = 0; i < 30; ++i) {
    auto where = [&] { elsewhere += !executor.OnOwnThread(); };
    jobs.push_back(pool.Submit(where));
    jobs.push_back(serial.Submit([&, where] {
      c.Enter();
      where();
      std::this_thread::yield();
      c.Leave();
    }));
  }
  auto failing = serial.Submit([] { throw std::runtime_error("embedder disk on fire"); });
  auto resumed = std::make_shared<bool>(false);
  Runner()->StartCoroutine(AwaitOnExecutor(failing, resumed));
  for (auto& j : jobs) j->Wait();
  EXPECT_TRUE(RunUntil([&] { return *resumed; }, 5));
  EXPECT_TRUE(failing->failed());
  EXPECT_EQ(executor.posted(), 61);
  EXPECT_EQ(elsewhere, 0);
  EXPECT_EQ(c.most, 1);
  EXPECT_EQ(pool.threadsStarted(), 0);
  bool named = false;
  for (const auto& l : logs()) named |= l.text.find("embedder disk on fire") != std::string::npos;
  EXPECT_TRUE(named);

  // Detached, the pool falls back on threads of its own.
  pool.UseExecutor(nullptr);
  pool.Submit([] {})->Wait();
  EXPECT_EQ(pool.threadsStarted(), 5);
  EXPECT_EQ(executor.posted(), 61);
}

TEST_F(ThreadPoolTest, SharedPoolHasAtLeastTwoWorkers) {
  EXPECT_GE(ThreadPool::Shared().size(), 2);
  EXPECT_EQ(&ThreadPool::Shared(), &ThreadPool::Shared());
  auto job = ThreadPool::Shared().Submit([] {});
  job->Wait();
  EXPECT_TRUE(job->done());
}

}  // namespace
}  // namespace sprout::engine
