#include "sprout/engine/core/thread_pool.h"

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"

namespace sprout::engine {

void ThreadPool::Job::Wait() const {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return done(); });
}

ThreadPool::ThreadPool(int threads) : threads_(std::max(1, threads)) {}

ThreadPool::~ThreadPool() { Shutdown(); }

void ThreadPool::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : workers_) t.join();
  // Jobs on an executor still refer to this pool when they end.
  WaitForExecutor();
}

int ThreadPool::size() const {
  if (Executor* e = executor_.load(std::memory_order_acquire)) return std::max(1, e->Concurrency());
  return threads_;
}

int ThreadPool::threadsStarted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(workers_.size());
}

void ThreadPool::UseExecutor(Executor* executor) {
  Executor* was;
  {
    // Swapped under the lock Dispatch counts under: nothing is posted to `was` after the wait.
    std::lock_guard<std::mutex> lock(executorMu_);
    was = executor_.exchange(executor, std::memory_order_acq_rel);
  }
  if (was && was != executor) WaitForExecutor();
}

void ThreadPool::WaitForExecutor() {
  std::unique_lock<std::mutex> lock(executorMu_);
  executorCv_.wait(lock, [this] { return executorInFlight_ == 0; });
}

std::shared_ptr<ThreadPool::Job> ThreadPool::NewJob(std::function<void()> fn,
                                                    bool mayBeSynchronous) {
  auto job = std::make_shared<Job>();
  job->fn_ = std::move(fn);
  job->frameSynchronous_ = mayBeSynchronous && frameSynchronous_.load(std::memory_order_relaxed);
  if (job->frameSynchronous_) {
    std::lock_guard<std::mutex> lock(syncMu_);
    ++syncInFlight_;
  }
  return job;
}

std::shared_ptr<ThreadPool::Job> ThreadPool::Submit(std::function<void()> fn) {
  auto job = NewJob(std::move(fn), true);
  Dispatch([this, job] { Run(*job); });
  return job;
}

void ThreadPool::Dispatch(std::function<void()> work) {
  Executor* e;
  {
    std::lock_guard<std::mutex> lock(executorMu_);
    e = executor_.load(std::memory_order_acquire);
    if (e) ++executorInFlight_;
  }
  if (e) {
    e->Post([this, work = std::move(work)] {
      work();
      {
        std::lock_guard<std::mutex> lock(executorMu_);
        --executorInFlight_;
      }
      executorCv_.notify_all();
    });
    return;
  }
  std::string startError;
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!stopping_ && !started_) {
      started_ = true;
      startError = StartWorkersLocked();
    }
    if (alive_ > 0) {
      queue_.push_back(std::move(work));
      queued = true;
    }
  }
  // Logged outside the lock: a log subscriber on this thread may submit work.
  if (!startError.empty())
    Log::Warning("worker pool: started " + std::to_string(threadsStarted()) + " of " +
                 std::to_string(threads_) + " threads: " + startError);
  if (queued) {
    cv_.notify_one();
    return;
  }
  // Every worker has left (the pool is being destroyed) or none could be started: run it here, so
  // no submitted job is silently dropped.
  work();
}

std::string ThreadPool::StartWorkersLocked() {
  try {
    workers_.reserve(static_cast<std::size_t>(threads_));
    for (int i = 0; i < threads_; ++i) {
      workers_.emplace_back([this] { WorkerLoop(); });
      ++alive_;
    }
  } catch (const std::exception& e) {
    // Fewer workers (none: jobs run on the submitting thread); reported once, on first use.
    return e.what();
  }
  return {};
}

void ThreadPool::WorkerLoop() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) {
        --alive_;
        return;  // stopping and drained
      }
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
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

struct ThreadPool::Lane::State {
  ThreadPool* pool;
  int maxConcurrent;
  Sync sync;
  std::mutex mu;
  std::deque<std::shared_ptr<Job>> waiting;
  int running = 0;
};

ThreadPool::Lane::Lane(ThreadPool& pool, int maxConcurrent, Sync sync)
    : state_(std::make_shared<State>()) {
  state_->pool = &pool;
  state_->maxConcurrent = std::max(1, maxConcurrent);
  state_->sync = sync;
}

int ThreadPool::Lane::maxConcurrent() const { return state_->maxConcurrent; }

std::shared_ptr<ThreadPool::Job> ThreadPool::Lane::Submit(std::function<void()> fn) {
  // Counted as frame-synchronous from submission, so a frame also waits for the lane's queue.
  auto job = state_->pool->NewJob(std::move(fn), state_->sync == Sync::FollowPool);
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->running >= state_->maxConcurrent) {
      state_->waiting.push_back(job);
      return job;
    }
    ++state_->running;
  }
  Feed(state_, job);
  return job;
}

void ThreadPool::Lane::Feed(const std::shared_ptr<State>& state, std::shared_ptr<Job> job) {
  state->pool->Dispatch([state, job = std::move(job)] {
    state->pool->Run(*job);
    std::shared_ptr<Job> next;
    {
      std::lock_guard<std::mutex> lock(state->mu);
      if (state->waiting.empty()) {
        --state->running;
        return;
      }
      next = std::move(state->waiting.front());
      state->waiting.pop_front();
    }
    // Queued behind the pool's other work rather than run here, so a busy lane shares the workers.
    Feed(state, std::move(next));
  });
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
