#include "sprout/engine/core/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "sprout/engine/testing/fixture.h"

namespace sprout::engine::testing {
namespace {

class LogTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    console_ = Log::GetConsole();
    Log::SetConsole(Log::Console::None);  // thousands of lines would flood the test's output
  }
  void TearDown() override {
    Log::SetConsole(console_);
    EngineTest::TearDown();
  }
  static void LogFromWorker(std::size_t lines) {
    std::thread worker([lines] {
      for (std::size_t i = 0; i < lines; ++i) Log::Info("worker " + std::to_string(i));
    });
    worker.join();
  }
  std::vector<std::string> WorkerLines() const {
    std::vector<std::string> out;
    for (const LogLine& l : logs())
      if (l.text.rfind("worker ", 0) == 0) out.push_back(l.text);
    return out;
  }

 private:
  Log::Console console_ = Log::Console::All;
};

TEST_F(LogTest, LinesFromAnotherThreadArriveOnTheNextFrameInOrder) {
  LogFromWorker(3);
  EXPECT_TRUE(WorkerLines().empty());
  RunFrames(1);
  EXPECT_EQ(WorkerLines(), (std::vector<std::string>{"worker 0", "worker 1", "worker 2"}));
  EXPECT_EQ(logs().size(), 3u);  // nothing was dropped
}

TEST_F(LogTest, QueueFromOtherThreadsIsBoundedAndCountsWhatItDropped) {
  // A worker logging while the main thread is held up: the first lines are kept, the rest are
  // counted in one line when the queue drains, and the next drain starts afresh.
  LogFromWorker(Log::kMaxPending + 25);
  RunFrames(1);
  std::vector<std::string> lines = WorkerLines();
  ASSERT_EQ(lines.size(), Log::kMaxPending);
  EXPECT_EQ(lines.front(), "worker 0");
  EXPECT_EQ(lines.back(), "worker " + std::to_string(Log::kMaxPending - 1));
  const std::string dropped = "25 log messages from other threads dropped: more than " +
                              std::to_string(Log::kMaxPending) + " waited for the main thread";
  EXPECT_EQ(CountLog(dropped), 1);
  EXPECT_EQ(logs().back().type, LogType::Warning);

  ClearLogs();
  LogFromWorker(2);
  RunFrames(1);
  EXPECT_EQ(WorkerLines().size(), 2u);
  EXPECT_EQ(logs().size(), 2u);
}

TEST_F(LogTest, MainThreadMayBeMarkedAgainWhileWorkersLog) {
  // The engine marks its thread on every run while pool workers log (a data race before: the
  // thread sanitizer build catches one here).
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    do Log::Info("worker tick");
    while (!stop);
  });
  for (int i = 0; i < 200; ++i) Log::SetMainThread();
  stop = true;
  worker.join();
  EXPECT_TRUE(Log::OnMainThread());
  RunFrames(1);
  EXPECT_GT(CountLog("worker tick"), 0);
}

}  // namespace
}  // namespace sprout::engine::testing
