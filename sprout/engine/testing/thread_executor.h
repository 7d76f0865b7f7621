// Test support: an embedder's executor, with threads of its own, that records what it was given.
//
//   testing::ThreadExecutor executor(2);
//   pool.UseExecutor(&executor);
//   ...
//   pool.UseExecutor(nullptr);  // before the executor goes
//
// The destructor runs what is queued and joins its threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "sprout/engine/core/thread_pool.h"

namespace sprout::engine::testing {

class ThreadExecutor final : public Executor {
 public:
  explicit ThreadExecutor(int threads);
  ~ThreadExecutor() override;
  ThreadExecutor(const ThreadExecutor&) = delete;
  ThreadExecutor& operator=(const ThreadExecutor&) = delete;

  void Post(std::function<void()> work) override;
  int Concurrency() const override { return static_cast<int>(threads_.size()); }

  // Functions posted so far.
  int posted() const { return posted_.load(); }
  // True on one of this executor's threads.
  bool OnOwnThread() const;

 private:
  void Loop();

  std::atomic<int> posted_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace sprout::engine::testing
