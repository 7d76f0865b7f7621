/*
 * Spreads numbered groups of work over the calling thread and a few pool helpers, which claim
 * indices from one shared counter until it runs out or a group fails. The shared state is
 * reference-counted, so a helper job that starts after the caller has left still finds it, sees it
 * closed and returns.
 */
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "sprout/engine/core/thread_pool.h"
#include "sprout/update/folder_work_internal.h"

namespace sprout::update_journal {

namespace {

// Renames and directory syncs scale with a few threads, not with all of them.
constexpr int kMostHelpers = 8;

engine::ThreadPool::Lane& HelperLane() {
  static engine::ThreadPool::Lane lane(engine::ThreadPool::Shared(), kMostHelpers,
                                       engine::ThreadPool::Lane::Sync::Never);
  return lane;
}

struct Run {
  std::size_t groups = 0;
  const std::function<engine::Status(std::size_t)>* work = nullptr;  // valid while !closed
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::condition_variable idle;
  int active = 0;       // guarded by mu
  bool closed = false;  // guarded by mu: the caller has returned or is about to
  engine::Status first;
  std::exception_ptr error;

  void Take() {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (closed) return;
      ++active;
    }
    // A stale read here only lets one more group start; results are guarded by the mutex.
    while (!stop.load(std::memory_order_relaxed)) {
      const std::size_t g = next.fetch_add(1);
      if (g >= groups) break;
      engine::Status st;
      std::exception_ptr thrown;
      try {
        st = (*work)(g);
      } catch (...) {
        thrown = std::current_exception();
      }
      if (st && !thrown) continue;
      std::lock_guard<std::mutex> lock(mu);
      if (thrown && !error) error = thrown;
      // `first` stays ok until a failure lands, so later failures do not replace it.
      if (!st && first) first = st;
      stop = true;
    }
    std::lock_guard<std::mutex> lock(mu);
    if (--active == 0) idle.notify_all();
  }
};

}  // namespace

engine::Status ForEachGroup(std::size_t groups,
                            const std::function<engine::Status(std::size_t)>& work, bool serial) {
  auto run = std::make_shared<Run>();
  run->groups = groups;
  run->work = &work;
  if (!serial) {
    // The caller takes one share itself: 10 groups on a pool of 4 give min(9, 3) = 3 helpers.
    const int helpers = int(std::min<std::size_t>(
        groups > 0 ? groups - 1 : 0,
        std::size_t(std::min(kMostHelpers, engine::ThreadPool::Shared().size()) - 1)));
    for (int i = 0; i < helpers; ++i) HelperLane().Submit([run] { run->Take(); });
  }
  run->Take();
  std::unique_lock<std::mutex> lock(run->mu);
  // Closing under the mutex means a helper is either already counted in `active` and waited for,
  // or never touches `work`, which points at the caller's argument.
  run->closed = true;
  run->idle.wait(lock, [&] { return run->active == 0; });
  if (run->error) std::rethrow_exception(run->error);
  return run->first;
}

}  // namespace sprout::update_journal
