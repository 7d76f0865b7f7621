// Worker threads for disk and CPU work that must not hold up a frame (unpacking, hashing).
//
// Submit() queues a function and returns its Job at once; a worker runs it, marks the job done
// and calls Engine::Wake(), so a frame loop sleeping on the result wakes. An exception escaping a
// job is caught, logged with Log::Exception and recorded in the job (failed()).
//
// Waiting from a task, frame by frame without blocking the loop (the job's end wakes the loop):
//
//   auto job = engine::ThreadPool::Shared().Submit([files] { Unpack(files); });
//   co_await job;  // an UntilExternal wait on job->done()
//
// or RunInBackground(fn), which submits to the shared pool and returns the wait.
//
// GCC 12 destroys a temporary with a non-trivial destructor twice when it is created in the
// operand of co_await, and a lambda capturing a shared_ptr or a string is such a temporary:
// `co_await engine::UntilExternal([job] { ... })` or `co_await RunInBackground([files] { ... })`
// is a use-after-free. Name the lambda (or the job) first, as above:
//
//   std::function<void()> work = [files] { Unpack(files); };
//   co_await engine::RunInBackground(std::move(work));
//
// Tests on the manual clock: with SetFrameSynchronous(true), every frame starts by waiting for
// the jobs submitted to the pool before it, and a task awaiting a job resumes in exactly the
// first frame after it began to wait, whatever the job's real duration. Jobs still run on the
// workers; only when their results are seen is fixed, so a test counting frames stays
// deterministic, whether or not anyone waits for a job. World::Reset turns it off.
//
// A job cannot be cancelled: a task stopped while waiting leaves the job running to its end, so a
// job must own what it touches (capture by value or shared_ptr, never a task's locals).
//
// The destructor stops taking work, runs every queued job, and joins the workers.
// REQUIRES: a job never waits for a job queued after it on a pool of one thread, and the pool is
// not destroyed from one of its own jobs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/task.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class ThreadPool {
 public:
  class Job {
   public:
    // The function has returned (or thrown). Safe from any thread.
    bool done() const { return done_.load(std::memory_order_acquire); }
    // The function threw; meaningful once done().
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    // Blocks the calling thread until done(). Not for the frame loop's thread: await instead.
    void Wait() const;
    // Submitted while its pool was frame-synchronous (see SetFrameSynchronous).
    bool frameSynchronous() const { return frameSynchronous_; }

   private:
    friend class ThreadPool;
    std::function<void()> fn_;
    std::atomic<bool> done_{false};
    std::atomic<bool> failed_{false};
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool frameSynchronous_ = false;  // set at submission from the pool's setting
  };

  explicit ThreadPool(int threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  std::shared_ptr<Job> Submit(std::function<void()> fn);
  int size() const { return static_cast<int>(workers_.size()); }

  // See above; affects jobs submitted from now on. Main thread.
  void SetFrameSynchronous(bool on);
  // Blocks until every job submitted while frame-synchronous has ended (the frame start does).
  void WaitForFrameSynchronousJobs();

  // The pool shared by the engine and the system: max(2, hardware threads) workers, created on
  // first use, drained and joined at process exit.
  static ThreadPool& Shared();

 private:
  void WorkerLoop();
  void Shutdown();
  void Run(Job& job);

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool stopping_ = false;
  int alive_ = 0;
  std::atomic<bool> frameSynchronous_{false};
  std::mutex syncMu_;
  std::condition_variable syncCv_;
  int syncInFlight_ = 0;  // frame-synchronous jobs not yet ended
  std::vector<std::thread> workers_;
};

// Awaiting a job in a task resumes it in the first frame after the job is done.
detail::WaitAwaiter operator co_await(const std::shared_ptr<ThreadPool::Job>& job);

// Runs `fn` on `pool` and returns a wait for a task: co_await RunInBackground(std::move(fn))
// resumes in the first frame after the job is done. (Pass a named function; see above.)
detail::WaitAwaiter RunInBackground(std::function<void()> fn,
                                    ThreadPool& pool = ThreadPool::Shared());

// Runs `fn` on a worker and yields its result to the awaiting task; an exception thrown by `fn`
// is rethrown there. `Status st = co_await InBackground(std::move(unpack));` (named function).
template <class T>
Task<T> InBackground(std::function<T()> fn, ThreadPool& pool = ThreadPool::Shared()) {
  struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
  };
  auto out = std::make_shared<Outcome>();
  std::function<void()> job = [fn = std::move(fn), out] {
    try {
      out->value.emplace(fn());
    } catch (...) {
      out->error = std::current_exception();
    }
  };
  co_await RunInBackground(std::move(job), pool);
  if (out->error) std::rethrow_exception(out->error);
  co_return std::move(*out->value);
}

}  // namespace sprout::engine

SPROUT_API_END
