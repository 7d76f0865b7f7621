/*
 * Runs posted functions on a fixed set of threads that share one queue guarded by mu_. Post
 * appends and wakes one thread; each thread takes the oldest entry in Loop.
 */
#include "sprout/engine/testing/thread_executor.h"

#include <algorithm>

namespace sprout::engine::testing {

ThreadExecutor::ThreadExecutor(int threads) {
  for (int i = 0; i < std::max(1, threads); ++i) threads_.emplace_back([this] { Loop(); });
}

ThreadExecutor::~ThreadExecutor() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ThreadExecutor::Post(std::function<void()> work) {
  ++posted_;
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(work));
  }
  cv_.notify_one();
}

bool ThreadExecutor::OnOwnThread() const {
  const auto me = std::this_thread::get_id();
  return std::any_of(threads_.begin(), threads_.end(),
                     [me](const std::thread& t) { return t.get_id() == me; });
}

void ThreadExecutor::Loop() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Woken with an empty queue means stopping; while entries remain they are still run, even
      // after stopping_ is set.
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Called without the lock, so the function may itself Post.
    work();
  }
}

}  // namespace sprout::engine::testing
