#include "sprout/engine/core/thread_pool.h"

#include <algorithm>
#include <exception>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"

namespace sprout::engine {

void ThreadPool::Job::Wait() const {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return done(); });
}

ThreadPool::ThreadPool(int threads) {
  threads = std::max(1, threads);
  workers_.reserve(static_cast<std::size_t>(threads));
  try {
    for (int i = 0; i < threads; ++i) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        ++alive_;
      }
      workers_.emplace_back([this] { WorkerLoop(); });
    }
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      --alive_;  // the thread that failed to start
    }
    Shutdown();
    throw;
  }
}

ThreadPool::~ThreadPool() { Shutdown(); }

void ThreadPool::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : workers_) t.join();
}

std::shared_ptr<ThreadPool::Job> ThreadPool::Submit(std::function<void()> fn) {
  auto job = std::make_shared<Job>();
  job->fn_ = std::move(fn);
  job->frameSynchronous_ = frameSynchronous_.load(std::memory_order_relaxed);
  if (job->frameSynchronous_) {
    std::lock_guard<std::mutex> lock(syncMu_);
    ++syncInFlight_;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (alive_ > 0) {
      queue_.push_back(job);
      cv_.notify_one();
      return job;
    }
  }
  // Every worker has left (the pool is being destroyed): run it here, so no submitted job is
  // silently dropped.
  Run(*job);
  return job;
}

void ThreadPool::WorkerLoop() {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) {
        --alive_;
        return;  // stopping and drained
      }
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    Run(*job);
  }
}

void ThreadPool::Run(Job& job) {
  try {
    if (job.fn_) job.fn_();
  } catch (const std::exception& e) {
    job.failed_.store(true, std::memory_order_release);
    Log::Exception(e);
  } catch (...) {
    job.failed_.store(true, std::memory_order_release);
    Log::Exception("a worker job threw a non-standard exception");
  }
  // The function's captures are released here, on the worker, before anyone sees done().
  job.fn_ = nullptr;
  {
    std::lock_guard<std::mutex> lock(job.mu_);
    job.done_.store(true, std::memory_order_release);
  }
  job.cv_.notify_all();
  if (job.frameSynchronous_) {
    {
      std::lock_guard<std::mutex> lock(syncMu_);
      --syncInFlight_;
    }
    syncCv_.notify_all();
  }
  Engine::Wake();
}

void ThreadPool::SetFrameSynchronous(bool on) {
  const bool was = frameSynchronous_.exchange(on, std::memory_order_relaxed);
  if (on)
    Engine::hooks().settleWorkers = [this] { WaitForFrameSynchronousJobs(); };
  else if (was)
    Engine::hooks().settleWorkers = nullptr;
}

void ThreadPool::WaitForFrameSynchronousJobs() {
  std::unique_lock<std::mutex> lock(syncMu_);
  syncCv_.wait(lock, [this] { return syncInFlight_ == 0; });
}

namespace {

int SharedPoolSize() {
  // Jobs drained at exit still log and wake the loop. Touching both first makes their statics
  // older than the pool, so they outlive it in the reverse-order destruction at exit.
  Engine::Wake();
  Log::OnMainThread();
  return std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace

ThreadPool& ThreadPool::Shared() {
  static ThreadPool pool(SharedPoolSize());
  static const bool reset = [] {
    World::OnReset([] { pool.SetFrameSynchronous(false); });
    return true;
  }();
  (void)reset;
  return pool;
}

detail::WaitAwaiter operator co_await(const std::shared_ptr<ThreadPool::Job>& job) {
  // The wait is first tested in the next frame's task pass (or by the loop deciding whether to
  // sleep), which is where a frame-synchronous job is waited for.
  return UntilExternal([job] {
    if (job->frameSynchronous()) job->Wait();
    return job->done();
  });
}

detail::WaitAwaiter RunInBackground(std::function<void()> fn, ThreadPool& pool) {
  return operator co_await(pool.Submit(std::move(fn)));
}

}  // namespace sprout::engine
