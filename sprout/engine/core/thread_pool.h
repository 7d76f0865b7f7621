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
// Lanes: a Lane feeds at most N of its jobs at a time to its pool's workers and keeps the rest
// queued in submission order (N = 1: one at a time, in order). It starts no thread of its own.
//
//   static engine::ThreadPool::Lane serial(engine::ThreadPool::Shared(), 1);
//   auto job = serial.Submit([dir] { Swap(dir); });  // the same awaitable Job
//
// An embedder's threads: UseExecutor(&executor) hands every job of the pool (and of its lanes)
// to the embedder's Executor instead of the pool's own workers; a pool that has an executor before
// its first job never starts a thread. See Executor for who owns what.
//
// Tests on the manual clock: with SetFrameSynchronous(true), every frame starts by waiting for
// the jobs submitted to the pool before it, and a task awaiting a job resumes in exactly the
// first frame after it began to wait, whatever the job's real duration. Jobs still run on the
// workers; only when their results are seen is fixed, so a test counting frames stays
// deterministic, whether or not anyone waits for a job. Lane jobs follow the pool's setting
// unless their lane was made with Sync::Never. World::Reset turns it off.
//
// A job cannot be cancelled: a task stopped while waiting leaves the job running to its end, so a
// job must own what it touches (capture by value or shared_ptr, never a task's locals).
//
// The destructor stops taking work, runs every queued job, and joins the workers.
// REQUIRES: a job never blocks waiting for a job that is queued behind it (on a pool of one
// thread, or on its own serial lane), and the pool is not destroyed from one of its own jobs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/task.h"

SPROUT_API_BEGIN

namespace sprout::engine {

// The embedder's threads, for the work Sprout would otherwise run on its own pool workers.
//
// Ownership: the embedder owns the executor; a pool only borrows it. It must stay alive, and keep
// running what it was given, until the pool lets go of it: ThreadPool::UseExecutor(nullptr) (or
// another executor) returns only once every function posted to it has returned, and so does the
// pool's destructor (the shared pool's runs at process exit, so detach before that).
// Threads: Post is called from any thread (the frame loop's, a job's, another transport's), and
// may be called again from inside a function it is running.
class Executor {
 public:
  virtual ~Executor() = default;
  // Runs `work` exactly once, on a thread of the executor's. Every posted function must run:
  // a dropped one leaves its job never done and its awaiting task waiting.
  // REQUIRES: `work` is not run inside Post (the caller may be the frame loop).
  virtual void Post(std::function<void()> work) = 0;
  // How many functions it runs at the same time (at least 1): the pool's size() and the bound
  // of lanes sized after it.
  virtual int Concurrency() const = 0;
};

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

  // Bounds the number of jobs of one kind running at once on a pool; see the top of this file.
  // Copies share one queue. The lane may be destroyed while its jobs run: they finish, and the
  // ones still queued are fed to the pool as before.
  class Lane {
   public:
    enum class Sync {
      FollowPool,  // jobs are frame-synchronous while the pool is (tests counting frames)
      Never,       // never: a test may hold a job of this lane while frames run
    };
    // REQUIRES: the pool outlives the lane's jobs (the shared pool does).
    Lane(ThreadPool& pool, int maxConcurrent, Sync sync = Sync::FollowPool);
    std::shared_ptr<Job> Submit(std::function<void()> fn);
    int maxConcurrent() const;

   private:
    struct State;
    static void Feed(const std::shared_ptr<State>& state, std::shared_ptr<Job> job);
    std::shared_ptr<State> state_;
  };

  // Threads are started on the first job, not here: a pool given an executor first starts none.
  explicit ThreadPool(int threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  std::shared_ptr<Job> Submit(std::function<void()> fn);
  // How many jobs run at once: the executor's Concurrency() while one is set, else the threads
  // given to the constructor.
  int size() const;
  // Threads this pool has started of its own (0 while every job went to an executor).
  int threadsStarted() const;

  // From now on jobs (and lane jobs) run on `executor`, or on the pool's own workers again when it
  // is null. Blocks until every function posted to a previous executor has returned.
  // REQUIRES: not called from a job; see Executor for its lifetime.
  void UseExecutor(Executor* executor);

  // See above; affects jobs submitted from now on. Main thread.
  void SetFrameSynchronous(bool on);
  // Blocks until every job submitted while frame-synchronous has ended (the frame start does).
  void WaitForFrameSynchronousJobs();

  // The pool shared by the engine and the system: max(2, hardware threads) workers, created on
  // first use, drained and joined at process exit.
  static ThreadPool& Shared();

 private:
  std::shared_ptr<Job> NewJob(std::function<void()> fn, bool mayBeSynchronous);
  // Hands a function to the executor or the pool's own workers (started here on first use).
  void Dispatch(std::function<void()> work);
  std::string StartWorkersLocked();  // the reason when not every thread could start
  void WaitForExecutor();
  void WorkerLoop();
  void Shutdown();
  void Run(Job& job);

  const int threads_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  bool started_ = false;  // the workers were started (or tried)
  int alive_ = 0;
  std::atomic<Executor*> executor_{nullptr};
  std::mutex executorMu_;
  std::condition_variable executorCv_;
  int executorInFlight_ = 0;  // functions posted to an executor that have not returned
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
