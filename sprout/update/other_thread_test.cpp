#include "sprout/update/other_thread.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout {
namespace {

using namespace std::chrono_literals;

class OtherThreadTest : public engine::testing::EngineTest {
 protected:
  void TearDown() override {
    // Jobs outlive a test's objects; let them all end before the next test counts slots.
    auto until = std::chrono::steady_clock::now() + 10s;
    while (OtherThread::numThreads.load() > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    EngineTest::TearDown();
  }
  // Waits (real time, bounded) for something a worker thread does.
  static bool WaitFor(const std::function<bool()>& pred, std::chrono::seconds limit = 10s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

TEST_F(OtherThreadTest, WorkRunsOffTheMainThreadAndReportsBackOnIt) {
  auto mainId = std::this_thread::get_id();
  auto jobId = std::make_shared<std::thread::id>();
  std::atomic<bool> reported{false};
  bool reportOnMain = false;
  OtherThread::RunAsync([=, &reported, &reportOnMain] {
    *jobId = std::this_thread::get_id();
    OtherThread::QueueOnMainThread([&] {
      reportOnMain = engine::Log::OnMainThread();
      reported = true;
    });
  });
  ASSERT_TRUE(RunUntil([&] { return reported.load(); }));
  EXPECT_NE(*jobId, mainId);
  EXPECT_TRUE(reportOnMain);
  ASSERT_NE(OtherThread::currentThread(), nullptr);
  EXPECT_EQ(OtherThread::currentThread()->gameObject()->name, "OtherThread");
}

TEST_F(OtherThreadTest, NinthJobWaitsForAFreeSlot) {
  constexpr int kJobs = 8;
  std::vector<std::shared_ptr<std::atomic<bool>>> gates;
  for (int i = 0; i < kJobs + 1; ++i) gates.push_back(std::make_shared<std::atomic<bool>>(false));
  for (int i = 0; i < kJobs; ++i) {
    auto gate = gates[i];
    OtherThread::RunAsync([gate] {
      while (!gate->load()) std::this_thread::sleep_for(1ms);
    });
  }
  EXPECT_EQ(OtherThread::numThreads.load(), kJobs);

  std::atomic<bool> ninthReturned{false};
  std::thread caller([&] {
    auto gate = gates[kJobs];
    OtherThread::RunAsync([gate] {
      while (!gate->load()) std::this_thread::sleep_for(1ms);
    });
    ninthReturned = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ninthReturned.load());  // all eight slots are taken

  gates[0]->store(true);
  EXPECT_TRUE(WaitFor([&] { return ninthReturned.load(); }));
  caller.join();
  EXPECT_LE(OtherThread::numThreads.load(), kJobs);
  for (auto& g : gates) g->store(true);
  EXPECT_TRUE(WaitFor([] { return OtherThread::numThreads.load() == 0; }));
}

TEST_F(OtherThreadTest, AJobThatThrowsStillFreesItsSlot) {
  OtherThread::RunAsync([] { throw std::runtime_error("unpack failed"); });
  EXPECT_TRUE(WaitFor([] { return OtherThread::numThreads.load() == 0; }));
  // Reported, not swallowed: messages of other threads arrive with a later frame.
  EXPECT_TRUE(RunUntil([&] {
    for (auto& l : logs())
      if (l.type == engine::LogType::Exception) return true;
    return false;
  }));
}

TEST_F(OtherThreadTest, DelayedActionsRunAtTheFirstFrameAtOrAfterTheirTimeInQueueOrder) {
  clock().SetStep(1.0 / 64.0);  // exact in binary, so frame times compare exactly
  OtherThread::Initialize();
  RunFrames(3);
  const double queuedAt = engine::Time::timeD();
  std::vector<std::pair<int, double>> ran;
  OtherThread::QueueOnMainThread([&] { ran.push_back({1, engine::Time::timeD()}); }, 0.5f);
  OtherThread::QueueOnMainThread([&] { ran.push_back({2, engine::Time::timeD()}); }, 0.5f);
  OtherThread::QueueOnMainThread([&] { ran.push_back({0, engine::Time::timeD()}); });
  RunFrames(1);
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0].first, 0);
  while (ran.size() < 3 && engine::Time::timeD() < queuedAt + 2) RunFrames(1);
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran[1].first, 1);
  EXPECT_EQ(ran[2].first, 2);
  EXPECT_EQ(ran[1].second, ran[2].second);
  EXPECT_EQ(ran[1].second, queuedAt + 0.5);  // 32 frames of 1/64 s: not one before
}

TEST_F(OtherThreadTest, AnActionQueuedByAnActionRunsOneFrameLater) {
  long first = -1, second = -1;
  OtherThread::QueueOnMainThread([&] {
    first = engine::Time::frameCount();
    OtherThread::QueueOnMainThread([&] { second = engine::Time::frameCount(); });
  });
  RunFrames(3);
  ASSERT_GE(first, 0);
  EXPECT_EQ(second, first + 1);
}

TEST_F(OtherThreadTest, AThrowingActionIsLoggedAndTheBatchGoesOn) {
  bool after = false;
  OtherThread::QueueOnMainThread([] { throw std::runtime_error("bad action"); });
  OtherThread::QueueOnMainThread([&] { after = true; });
  RunFrames(1);
  EXPECT_TRUE(after);
  bool logged = false;
  for (auto& l : logs()) logged |= l.type == engine::LogType::Exception;
  EXPECT_TRUE(logged);
}

TEST_F(OtherThreadTest, ADispatcherLostWithItsSceneIsReplacedAndKeepsQueuedWork) {
  engine::SceneManager::Register("Next", [] {});
  OtherThread::Initialize();
  OtherThread* before = OtherThread::currentThread();
  ASSERT_NE(before, nullptr);
  engine::Ref<OtherThread> beforeRef(before);
  engine::SceneManager::LoadScene("Next");
  // Queued from another thread while the scene change is pending.
  std::atomic<bool> ran{false};
  std::thread([&] { OtherThread::QueueOnMainThread([&] { ran = true; }); }).join();
  RunFrames(2);
  EXPECT_FALSE(beforeRef);  // not kept across the scene change
  EXPECT_TRUE(ran.load());
  EXPECT_NE(OtherThread::currentThread(), nullptr);
  EXPECT_NE(engine::GameObject::Find("OtherThread"), nullptr);
}

TEST_F(OtherThreadTest, ADisabledDispatcherIsNotCurrentAndNotReplaced) {
  OtherThread::Initialize();
  OtherThread* d = OtherThread::currentThread();
  ASSERT_NE(d, nullptr);
  d->set_enabled(false);
  EXPECT_EQ(OtherThread::currentThread(), nullptr);
  int dispatchers = 0;
  for (auto* o : engine::World::All()) dispatchers += o->name == "OtherThread";
  EXPECT_EQ(dispatchers, 1);
  // Background work needs no dispatcher object.
  std::atomic<bool> jobRan{false};
  OtherThread::RunAsync([&] { jobRan = true; });
  EXPECT_TRUE(WaitFor([&] { return jobRan.load(); }));
  d->set_enabled(true);
  EXPECT_EQ(OtherThread::currentThread(), d);
}

}  // namespace
}  // namespace sprout

namespace sprout {
namespace {

TEST_F(OtherThreadTest, AnIdleDispatcherLetsTheFrameLoopSleepAndWorkFromAThreadWakesIt) {
  OtherThread::Initialize();
  RunFrames(2);
  EXPECT_FALSE(engine::Engine::NeedsFrame());
  std::atomic<bool> ran{false};
  std::thread producer([&] { OtherThread::QueueOnMainThread([&] { ran = true; }); });
  producer.join();
  EXPECT_TRUE(engine::Engine::NeedsFrame());
  RunFrames(1);
  EXPECT_TRUE(ran);
  EXPECT_FALSE(engine::Engine::NeedsFrame());
}

}  // namespace
}  // namespace sprout

namespace sprout {
namespace {

// A thread of this process as the kernel sees it: the system call it sleeps in (-1 while it runs
// or when unreadable) and how often it gave up the CPU of its own accord.
struct ThreadState {
  bool readable = false;
  long syscall = -1;
  long switches = -1;
};

ThreadState ReadThreadState(long tid) {
  const std::string dir = "/proc/self/task/" + std::to_string(tid) + "/";
  ThreadState st;
  std::ifstream sc(dir + "syscall");
  std::string first;
  if (!(sc >> first)) return st;
  st.readable = true;
  std::from_chars(first.data(), first.data() + first.size(), st.syscall);
  std::ifstream status(dir + "status");
  const std::string key = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) != 0) continue;
    size_t at = line.find_first_not_of(" \t", key.size());
    if (at != std::string::npos)
      std::from_chars(line.data() + at, line.data() + line.size(), st.switches);
  }
  return st;
}

TEST_F(OtherThreadTest, AFullPoolPutsTheMainThreadToSleepUntilAJobEnds) {
  const long mainTid = ::syscall(SYS_gettid);
  if (!ReadThreadState(mainTid).readable)
    GTEST_SKIP() << "/proc/self/task/<tid>/syscall is not readable here";
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  for (int i = 0; i < OtherThread::maxThreads; ++i) OtherThread::RunAsync([gate] { gate.wait(); });
  ASSERT_EQ(OtherThread::numThreads.load(), OtherThread::maxThreads);

  // The watcher looks at the main thread while it waits for a slot, then frees the slots.
  std::atomic<bool> calling{false}, returned{false};
  bool slept = false;
  long before = -1, after = -1;
  std::thread watcher([&] {
    while (!calling) std::this_thread::yield();
    // Bounded: a caller that never sleeps in a wait fails the test instead of hanging it.
    const auto until = std::chrono::steady_clock::now() + 10s;
    ThreadState st;
    while (!returned && std::chrono::steady_clock::now() < until) {
      st = ReadThreadState(mainTid);
      if (st.syscall == SYS_futex) {
        slept = true;
        break;
      }
      std::this_thread::yield();
    }
    if (slept) {
      // Gives a polling wait (a sleep or a timed wait of a millisecond or so) room to show up
      // as wake-ups; a correct wait passes however long this takes.
      std::this_thread::sleep_for(20ms);
      before = st.switches;
      after = ReadThreadState(mainTid).switches;
    }
    open.set_value();
  });

  auto ninthRan = std::make_shared<std::atomic<bool>>(false);
  calling = true;
  OtherThread::RunAsync([ninthRan] { *ninthRan = true; });
  returned = true;
  watcher.join();
  EXPECT_TRUE(slept) << "the main thread never slept in a wait while all slots were taken";
  EXPECT_GE(before, 0);
  EXPECT_LE(after - before, 1) << "the main thread woke up while no job had ended";
  EXPECT_TRUE(WaitFor([&] { return ninthRan->load(); }));
}

}  // namespace
}  // namespace sprout
