#include "sprout/engine/io/background_file_writer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

namespace fs = std::filesystem;

class BackgroundFileWriterTest : public testing::EngineTest {
 protected:
  std::vector<std::string> DataFiles() const {
    std::vector<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(dataDir))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    return names;
  }
  static void WaitClosed(const BackgroundFileWriter& w) {
    while (!w.closed()) std::this_thread::yield();
  }
  fs::path target() const { return dataDir / "sub" / "file.bin"; }
};

// Keeps a pool's only worker busy until opened, so a test decides when the writer's job runs.
class Blocker {
 public:
  explicit Blocker(ThreadPool& pool) {
    job_ = pool.Submit([this] {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return open_; });
    });
  }
  ~Blocker() { Open(); }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
    job_->Wait();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  std::shared_ptr<ThreadPool::Job> job_;
};

TEST_F(BackgroundFileWriterTest, ChunksArriveInOrderAndTheDigestIsOfTheWholeFile) {
  BackgroundFileWriter w(/*digest=*/true);
  ASSERT_TRUE(w.Open(target()).ok());
  std::string all;
  for (int i = 0; i < 200; ++i) {
    std::string chunk(1000 + i, char('a' + i % 26));
    all += chunk;
    ASSERT_TRUE(w.Write(chunk).ok());
  }
  w.Close(/*commit=*/true);
  WaitClosed(w);
  EXPECT_TRUE(w.status().ok()) << w.status().message();
  EXPECT_EQ(ReadFile(target()), all);
  EXPECT_EQ(w.digest(), Md5::OfBytes(all));
  EXPECT_EQ(w.bytesWritten(), all.size());
  EXPECT_EQ(DataFiles(), std::vector<std::string>{"file.bin"});  // no temporary file left
}

TEST_F(BackgroundFileWriterTest, NothingIsLeftWhenTheFileIsDroppedAbortedOrAbandoned) {
  WriteFile(dataDir, "sub/file.bin", "old");
  struct Case {
    const char* what;
    int how;  // 0: Close(false), 1: Abort, 2: destroyed unclosed
  } cases[] = {{"closed without commit", 0}, {"aborted", 1}, {"destroyed", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ThreadPool pool(1);
    Blocker blocker(pool);  // the chunks are still queued when the writer is ended
    {
      BackgroundFileWriter w(false, pool);
      ASSERT_TRUE(w.Open(target()).ok());
      ASSERT_TRUE(w.Write("new bytes").ok());
      if (c.how == 0) {
        w.Close(false);
        blocker.Open();
        WaitClosed(w);
      } else if (c.how == 1) {
        blocker.Open();
        w.Abort();
        EXPECT_TRUE(w.closed());
        EXPECT_FALSE(w.Write("more").ok());
      } else {
        blocker.Open();
      }
    }
    // The old file stands, and no temporary file is left beside it.
    EXPECT_EQ(ReadFile(target()), "old");
    EXPECT_EQ(DataFiles(), std::vector<std::string>{"file.bin"});
  }
}

TEST_F(BackgroundFileWriterTest, AFailedWriteFailsTheCloseAndLeavesNoFile) {
  SetWriteFaultForTest([this](const fs::path& p) { return p == target(); });
  BackgroundFileWriter w(true);
  ASSERT_TRUE(w.Open(target()).ok());
  ASSERT_TRUE(w.Write("abc").ok());
  w.Close(true);
  WaitClosed(w);
  SetWriteFaultForTest(nullptr);
  EXPECT_FALSE(w.status().ok());
  EXPECT_EQ(w.digest(), "");
  EXPECT_FALSE(
      fs::exists(target()));  // (the injected fault leaves its temporary file, like a crash)
}

TEST_F(BackgroundFileWriterTest, AFileThatCannotBeCreatedFailsAtOpen) {
  WriteFile(dataDir, "sub", "a file where a folder is needed");
  BackgroundFileWriter w;
  EXPECT_FALSE(w.Open(target()).ok());
  EXPECT_FALSE(w.isOpen());
  EXPECT_FALSE(w.Write("x").ok());
  w.Close(true);
  EXPECT_TRUE(w.closed());
  EXPECT_FALSE(w.status().ok());
}

// Busy bounds what waits in memory, at the default mark or one set smaller; the worker wakes the
// frame loop when there is room again.
TEST_F(BackgroundFileWriterTest, BusyPastTheMarkUntilTheWorkerCatchesUp) {
  struct Case {
    std::size_t mark;  // 0: the default
    std::size_t chunk;
  };
  for (const Case& c : {Case{0, 1 << 20}, Case{256 << 10, 64 << 10}}) {
    SCOPED_TRACE(c.mark);
    fs::remove(target());
    const std::size_t mark = c.mark > 0 ? c.mark : BackgroundFileWriter::kBusyBytes;
    ThreadPool pool(1);
    Blocker blocker(pool);
    BackgroundFileWriter w(false, pool);
    if (c.mark > 0) w.SetBusyBytes(c.mark);
    ASSERT_TRUE(w.Open(target()).ok());
    const std::string chunk(c.chunk, 'x');
    std::size_t queued = 0;
    while (!w.Busy()) {
      ASSERT_TRUE(w.Write(chunk).ok());
      queued += chunk.size();
    }
    EXPECT_GT(queued, mark);
    EXPECT_LE(queued, mark + chunk.size());
    blocker.Open();
    w.Close(true);
    WaitClosed(w);
    EXPECT_FALSE(w.Busy());
    EXPECT_EQ(fs::file_size(target()), queued);
  }
}

Task<> CloseAndWait(BackgroundFileWriter* w, long* closedAt) {
  w->Close(true);
  co_await w->WaitClosed();
  *closedAt = Time::frameCount();
}

TEST_F(BackgroundFileWriterTest, OnAFrameSynchronousPoolTheCloseEndsInTheNextFrame) {
  ThreadPool::Shared().SetFrameSynchronous(true);
  BackgroundFileWriter w;
  ASSERT_TRUE(w.Open(target()).ok());
  ASSERT_TRUE(w.Write(std::string(3 << 20, 'y')).ok());
  long closedAt = -1;
  const long started = Time::frameCount();
  Runner()->StartCoroutine(CloseAndWait(&w, &closedAt));
  RunFrames(1);
  EXPECT_EQ(closedAt, started + 1);
  EXPECT_EQ(fs::file_size(target()), std::uintmax_t(3) << 20);
}

TEST_F(BackgroundFileWriterTest, AResumedFileKeepsItsPrefixAndTheDigestCoversAllOfIt) {
  const fs::path partial = dataDir / "file.bin.part";
  // More than was kept: what lies past the kept size is cut off (a write that never finished).
  WriteFile(dataDir, "file.bin.part", "0123456789garbage");
  fs::create_directories(target().parent_path());
  {
    BackgroundFileWriter w(/*digest=*/true);
    ASSERT_TRUE(w.OpenAt(target(), partial, 10));
    ASSERT_TRUE(w.Write("abc"));
    while (w.bytesWritten() < 13) std::this_thread::yield();
    w.Keep();  // cut: the file stays as written, unrenamed
    EXPECT_TRUE(w.closed());
  }
  EXPECT_EQ(ReadFile(partial), "0123456789abc");
  EXPECT_FALSE(fs::exists(target()));

  BackgroundFileWriter w(/*digest=*/true);
  // Never more than the file holds: that would be a hole of zeros in the middle.
  EXPECT_FALSE(BackgroundFileWriter(true).OpenAt(target(), partial, 14));
  ASSERT_TRUE(w.OpenAt(target(), partial, 13));
  ASSERT_TRUE(w.Write("def"));
  w.Close(/*commit=*/true);
  WaitClosed(w);
  ASSERT_TRUE(w.status());
  EXPECT_EQ(ReadFile(target()), "0123456789abcdef");
  EXPECT_EQ(w.digest(), Md5::OfBytes("0123456789abcdef"));
  EXPECT_EQ(w.bytesWritten(), 16u);
  EXPECT_FALSE(fs::exists(partial));
}

}  // namespace
}  // namespace sprout::engine
