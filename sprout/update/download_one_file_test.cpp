#include "sprout/update/download_one_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "sprout/common/app_const.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/testing/fake_web.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/update/item.h"

namespace sprout {
namespace {

namespace fs = std::filesystem;
using sprout::engine::testing::FakeResponse;
using sprout::engine::testing::FakeWeb;
using Asset = DownloadOneFile::Asset;
using AssetPtr = DownloadOneFile::AssetPtr;
using AssetGroup = DownloadOneFile::AssetGroup;

const std::string kCdn = "http://cdn.test/";

class DownloadOneFileTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    FakeWeb::Install();
    // Bodies are stored by workers; counted frames see each store in the frame after it began.
    engine::ThreadPool::Shared().SetFrameSynchronous(true);
  }

  AssetPtr MakeAsset(const std::string& name) {
    return std::make_shared<Asset>(kCdn + name, (dataDir / "app" / (name + "_")).string());
  }
  AssetGroup MakeGroup(int n, const std::string& prefix = "f") {
    AssetGroup g;
    for (int i = 0; i < n; ++i) g.push_back(MakeAsset(prefix + std::to_string(i)));
    return g;
  }

  struct Reports {
    std::vector<float> progress;
    int successes = 0;
    int failures = 0;
  };
  void Load(const AssetGroup& g, Reports& r) {
    DownloadOneFile::Instance()->LoadGroup(
        g, [&r](const AssetGroup&) { ++r.successes; }, [&r](const AssetGroup&) { ++r.failures; },
        [&r](const AssetGroup&, float f) { r.progress.push_back(f); });
  }
  int ItemObjects() {
    auto* m = DownloadOneFile::Instance();
    return int(m->gameObject()->children().size());
  }
};

TEST_F(DownloadOneFileTest, InstanceIsANamedLongLivedSingleton) {
  EXPECT_FALSE(DownloadOneFile::IsInited());
  DownloadOneFile* m = DownloadOneFile::Instance();
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(DownloadOneFile::IsInited());
  EXPECT_EQ(m->gameObject()->name, "[DownloadManager]");
  EXPECT_EQ(m->maxLoadingCount, 10);
  EXPECT_EQ(DownloadOneFile::Instance(), m);

  // A second manager destroys itself.
  auto* other = engine::GameObject::Create("other")->AddComponent<DownloadOneFile>();
  engine::Ref<DownloadOneFile> otherRef(other);
  RunFrames(1);
  EXPECT_FALSE(otherRef);
  EXPECT_EQ(DownloadOneFile::Instance(), m);
}

TEST_F(DownloadOneFileTest, ManagerDestroyedThisFrameIsReplacedAtOnce) {
  DownloadOneFile* old = DownloadOneFile::Instance();
  engine::Destroy(old->gameObject());
  // Work queued now must not vanish with the doomed manager at the end of the frame.
  EXPECT_FALSE(DownloadOneFile::IsInited());
  DownloadOneFile* fresh = DownloadOneFile::Instance();
  EXPECT_NE(fresh, old);
  FakeWeb::Respond(kCdn + "a", FakeResponse::Ok("A"));
  bool done = false;
  auto a = MakeAsset("a");
  a->onComplete = [&](const AssetPtr&) { done = true; };
  fresh->LoadAsset(a);
  RunFrames(5);
  EXPECT_TRUE(done);
  EXPECT_TRUE(DownloadOneFile::IsInited());
}

TEST_F(DownloadOneFileTest, GroupOfFourReportsQuartersThenOneSuccess) {
  AssetGroup g = MakeGroup(4);
  // Different delays so the files arrive one by one.
  for (int i = 0; i < 4; ++i) {
    FakeResponse r = FakeResponse::Ok("body" + std::to_string(i));
    r.delayFrames = 3 * i;
    FakeWeb::Respond(kCdn + "f" + std::to_string(i), r);
  }
  Reports r;
  Load(g, r);
  RunFrames(30);
  EXPECT_EQ(r.progress, (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
  EXPECT_EQ(r.successes, 1);
  EXPECT_EQ(r.failures, 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ReadFile(g[i]->LocalFile()), "body" + std::to_string(i));
    EXPECT_LOGGED("DownloadOneFile>> start load:" + g[i]->LocalFile());
    EXPECT_LOGGED("DownloadOneFile>> success:" + g[i]->LocalFile());
  }
  EXPECT_EQ(ItemObjects(), 0);  // finished workers are destroyed
  EXPECT_EQ(DownloadOneFile::Instance()->loadingCount(), 0u);
  // Each transfer asks for an uncompressed body.
  for (auto& req : FakeWeb::requests()) EXPECT_EQ(req.header("Accept-Encoding"), "");
}

TEST_F(DownloadOneFileTest, GroupWithFailuresReportsOneFailureAndNeverSuccess) {
  AssetGroup g = MakeGroup(4);
  FakeWeb::Respond(kCdn + "f0", FakeResponse::Ok("ok0"));
  FakeWeb::Respond(kCdn + "f1", FakeResponse::Status(404, "missing"));
  FakeWeb::Respond(kCdn + "f2", FakeResponse::ConnectionFailure());
  FakeWeb::Respond(kCdn + "f3", FakeResponse::Ok("ok3"));
  Reports r;
  Load(g, r);
  // f2's connection error is retried twice below the manager (after 0.5 s, then 1 s) before it
  // counts; the 404 counts at once.
  RunFor(2);
  EXPECT_EQ(r.failures, 1);
  // The other two arrived, but a group with a hole is not a success. f0 counts first, then f1's
  // 404 (which reports no progress: failures never do), then f3; f2's failure comes last.
  EXPECT_EQ(r.successes, 0);
  EXPECT_EQ(r.progress, (std::vector<float>{0.25f, 0.75f}));
  EXPECT_EQ(FakeWeb::CountRequests(kCdn + "f1"), 1);
  EXPECT_EQ(FakeWeb::CountRequests(kCdn + "f2"), 3);
  EXPECT_FALSE(fs::exists(g[1]->LocalFile()));
  EXPECT_FALSE(fs::exists(g[2]->LocalFile()));
  EXPECT_LOGGED("DownloadOneFile>> error:" + g[1]->LocalFile());
  EXPECT_LOGGED("DownloadOneFile>> error:" + g[2]->LocalFile());
  EXPECT_FALSE(HasLog("DownloadOneFile>> success:" + g[1]->LocalFile()));
  // Failed workers keep their place until the caller cancels.
  EXPECT_EQ(DownloadOneFile::Instance()->loadingCount(), 2u);
}

TEST_F(DownloadOneFileTest, AGroupWhoseLastFileArrivesAfterAFailureIsNoSuccess) {
  // The first file fails at once, the others arrive later one by one: the group ends on a
  // success, which must not make it one.
  AssetGroup g = MakeGroup(3);
  FakeWeb::Respond(kCdn + "f0", FakeResponse::Status(404, "missing"));
  for (int i = 1; i < 3; ++i) {
    FakeResponse ok = FakeResponse::Ok("body" + std::to_string(i));
    ok.delayFrames = 3 * i;
    FakeWeb::Respond(kCdn + "f" + std::to_string(i), ok);
  }
  Reports r;
  Load(g, r);
  RunFrames(30);
  EXPECT_EQ(r.failures, 1);
  EXPECT_EQ(r.successes, 0);
  EXPECT_EQ(ReadFile(g[2]->LocalFile()), "body2");  // the last one did arrive
}

TEST_F(DownloadOneFileTest, TwentyFiveAssetsStartOnePerFrameUpToTenInFlight) {
  FakeResponse slow = FakeResponse::Ok("x");
  slow.delayFrames = 30;
  FakeWeb::RespondPrefix(kCdn, slow);
  DownloadOneFile* m = DownloadOneFile::Instance();
  for (auto& a : MakeGroup(25)) m->LoadAsset(a);
  EXPECT_EQ(m->queuedCount(), 25u);

  std::size_t most = 0;
  for (int frame = 0; frame < 200; ++frame) {
    RunFrames(1);
    most = std::max(most, m->loadingCount());
    if (frame < 10) {
      EXPECT_EQ(FakeWeb::requests().size(), std::size_t(frame + 1)) << frame;
    }
  }
  EXPECT_EQ(most, 10u);
  const auto& reqs = FakeWeb::requests();
  ASSERT_EQ(reqs.size(), 25u);
  // The first ten on consecutive frames, then each further one once a transfer's file is in
  // place: the first ends 30 frames after it started, a worker thread renames its file, and the
  // slot goes to the next one in the frame after.
  for (int i = 1; i < 10; ++i) EXPECT_EQ(reqs[i].frame, reqs[i - 1].frame + 1);
  EXPECT_EQ(reqs[10].frame, reqs[0].frame + 31);
  for (int i = 11; i < 25; ++i) EXPECT_GT(reqs[i].frame, reqs[i - 1].frame);
  EXPECT_EQ(m->queuedCount(), 0u);
  EXPECT_EQ(m->loadingCount(), 0u);
}

// A group of many files joins the queue a slice a frame, in its order: queueing 100,000 at once
// held up one frame for most of 100 ms. A group given up stops joining.
TEST_F(DownloadOneFileTest, ALargeGroupJoinsTheQueueASliceAFrame) {
  FakeResponse slow = FakeResponse::Ok("x");
  slow.delayFrames = 1000;
  FakeWeb::RespondPrefix(kCdn, slow);
  DownloadOneFile* m = DownloadOneFile::Instance();
  const std::size_t slice = DownloadOneFile::kQueuedPerFrame;
  const AssetGroup g = MakeGroup(int(2 * slice + 10));
  Reports r;
  Load(g, r);
  EXPECT_EQ(m->queuedCount(), slice);
  std::vector<std::size_t> joined;  // queued or started, after each frame
  while (joined.size() < 10 && (joined.empty() || joined.back() < g.size())) {
    RunFrames(1);
    joined.push_back(m->queuedCount() + FakeWeb::requests().size());
  }
  EXPECT_EQ(joined, (std::vector<std::size_t>{2 * slice, g.size()}));
  RunFrames(5);
  const auto& reqs = FakeWeb::requests();
  ASSERT_EQ(reqs.size(), 7u);
  for (std::size_t i = 0; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].url, g[i]->WebUrl()) << i;

  // Given up half-way through its queueing: the rest never joins.
  const AssetGroup h = MakeGroup(int(2 * slice), "h");
  Load(h, r);
  m->DisposeAll();
  RunFrames(3);
  EXPECT_EQ(m->queuedCount(), 0u);
  EXPECT_EQ(FakeWeb::requests().size(), 7u);
  EXPECT_EQ(r.successes + r.failures, 0);
}

// The assets of a group that has settled are freed a slice a frame, not all in the frame its last
// file arrived.
TEST_F(DownloadOneFileTest, ASettledGroupIsFreedASliceAFrame) {
  AppConst::SetConfig(R"({"downloadStartsPerFrame": 10})");
  FakeWeb::RespondPrefix(kCdn, FakeResponse::Ok("x"));
  const std::size_t slice = DownloadOneFile::kQueuedPerFrame;
  AssetGroup g = MakeGroup(int(slice + 10));
  std::vector<std::weak_ptr<Asset>> held(g.begin(), g.end());
  auto alive = [&held] {
    return std::size_t(std::count_if(held.begin(), held.end(),
                                     [](const std::weak_ptr<Asset>& a) { return !a.expired(); }));
  };
  Reports r;
  Load(g, r);
  g.clear();
  for (int frame = 0; frame < 20000 && r.successes == 0; ++frame) RunFrames(1);
  ASSERT_EQ(r.successes, 1);
  std::vector<std::size_t> left = {alive()};
  while (left.size() < 10 && left.back() > 0) {
    RunFrames(1);
    left.push_back(alive());
  }
  EXPECT_EQ(left.front(), slice + 10);  // nothing freed in the frame the group settled
  ASSERT_GE(left.size(), 3u);
  EXPECT_LE(left[0] - left[1], slice);
  EXPECT_EQ(left.back(), 0u);
}

// A body of any size is written by a worker, never inside a frame: a thousand small files
// stored on the frame thread held it for most of an update.
TEST_F(DownloadOneFileTest, EveryBodyIsStoredOnAWorker) {
  std::atomic<int> onMain{0}, onWorker{0};
  engine::SetWriteFaultForTest([&](const fs::path&) {
    (engine::Log::OnMainThread() ? onMain : onWorker)++;
    return false;
  });
  AssetGroup g = MakeGroup(3);
  const std::string bodies[] = {"tiny", std::string(20 * 1024, 'm'), std::string(300 * 1024, 'l')};
  for (int i = 0; i < 3; ++i) FakeWeb::Respond(g[i]->WebUrl(), FakeResponse::Ok(bodies[i]));
  Reports r;
  Load(g, r);
  RunFrames(10);
  EXPECT_EQ(r.successes, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadFile(g[i]->LocalFile()), bodies[i]);
  EXPECT_EQ(onWorker.load(), 3);
  EXPECT_EQ(onMain.load(), 0);
}

// config.json may let the manager start several transfers a frame; the queue order and the ten
// in flight hold whatever it asks for.
TEST_F(DownloadOneFileTest, StartsPerFrameFollowTheConfigurationWithinTenInFlight) {
  struct Case {
    const char* config;
    int perFrame;
  };
  for (const Case& c : {Case{"{}", 1}, Case{R"({"downloadStartsPerFrame": 3})", 3},
                        Case{R"({"downloadStartsPerFrame": 10})", 10},
                        Case{R"({"downloadStartsPerFrame": 50})", 10},
                        Case{R"({"downloadStartsPerFrame": "lots"})", 1}}) {
    SCOPED_TRACE(c.config);
    SetUp();
    AppConst::SetConfig(c.config);
    FakeResponse slow = FakeResponse::Ok("x");
    slow.delayFrames = 30;
    FakeWeb::RespondPrefix(kCdn, slow);
    DownloadOneFile* m = DownloadOneFile::Instance();
    AssetGroup g = MakeGroup(25);
    for (auto& a : g) m->LoadAsset(a);
    std::size_t most = 0;
    for (int frame = 0; frame < 200; ++frame) {
      RunFrames(1);
      most = std::max(most, m->loadingCount());
    }
    EXPECT_EQ(most, 10u);
    const auto& reqs = FakeWeb::requests();
    ASSERT_EQ(reqs.size(), 25u);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(reqs[i].url, g[i]->WebUrl()) << i;
    // The first ten go out `perFrame` to a frame.
    for (int i = 1; i < 10; ++i) EXPECT_EQ(reqs[i].frame - reqs[0].frame, i / c.perFrame) << i;
  }
}

// Bodies are written as they arrive, so a slow disk holds the transfers back instead of
// filling memory: with every worker thread held, the ten in flight wait for the disk and no more
// start; once the disk goes on, every file arrives.
TEST_F(DownloadOneFileTest, BodiesWaitingForTheDiskAreBounded) {
  engine::ThreadPool::Shared().SetFrameSynchronous(false);  // the held workers would hold the frame
  AppConst::SetConfig(R"({"downloadStartsPerFrame": 10})");
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::shared_ptr<engine::ThreadPool::Job>> blockers;
  for (int i = 0; i < engine::ThreadPool::Shared().size(); ++i)
    blockers.push_back(engine::ThreadPool::Shared().Submit([&] {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return release; });
    }));
  FakeWeb::RespondPrefix(kCdn, FakeResponse::Ok("body"));
  AssetGroup g = MakeGroup(40);
  Reports r;
  Load(g, r);
  RunFrames(30);
  DownloadOneFile* m = DownloadOneFile::Instance();
  EXPECT_EQ(FakeWeb::requests().size(), 10u);
  EXPECT_EQ(m->loadingCount(), 10u);  // none can put its file in place
  EXPECT_EQ(m->queuedCount(), 30u);
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& j : blockers) j->Wait();
  ASSERT_TRUE(RunUntil([&] { return r.successes == 1; }));
  EXPECT_EQ(FakeWeb::requests().size(), 40u);
  for (const auto& a : g) EXPECT_EQ(ReadFile(a->LocalFile()), "body");
}

TEST_F(DownloadOneFileTest, ExistingLocalFileIsLeftUntouchedAndCountsAsSuccess) {
  auto a = MakeAsset("keep");
  WriteFile(dataDir, "app/keep_", "old bytes");
  FakeWeb::Respond(a->WebUrl(), FakeResponse::Ok("new bytes"));
  Reports r;
  Load({a}, r);
  RunFrames(5);
  EXPECT_EQ(r.successes, 1);
  EXPECT_EQ(ReadFile(a->LocalFile()), "old bytes");
}

TEST_F(DownloadOneFileTest, CreatesMissingDirectoriesAndWritesEmptyBodies) {
  auto a = std::make_shared<Asset>(kCdn + "e", (dataDir / "x" / "y" / "empty.txt_").string());
  FakeWeb::Respond(a->WebUrl(), FakeResponse::Ok(""));
  Reports r;
  Load({a}, r);
  RunFrames(5);
  EXPECT_EQ(r.successes, 1);
  ASSERT_TRUE(fs::exists(a->LocalFile()));
  EXPECT_EQ(fs::file_size(a->LocalFile()), 0u);
}

TEST_F(DownloadOneFileTest, ExpectedDigestDecidesWhetherTheBodyIsStored) {
  struct Case {
    std::string expected;
    bool stored;
  } cases[] = {
      {"", true},
      {engine::Md5::OfBytes("payload"), true},
      {engine::Md5::OfBytes("something else"), false},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "d" + std::to_string(n++);
    auto a = std::make_shared<Asset>(kCdn + name, (dataDir / (name + "_")).string(), c.expected);
    FakeWeb::Respond(a->WebUrl(), FakeResponse::Ok("payload"));
    Reports r;
    Load({a}, r);
    RunFrames(5);
    EXPECT_EQ(r.successes, c.stored ? 1 : 0) << name;
    EXPECT_EQ(r.failures, c.stored ? 0 : 1) << name;
    EXPECT_EQ(fs::exists(a->LocalFile()), c.stored) << name;
  }
}

TEST_F(DownloadOneFileTest, ALargeBodyIsCheckedAndStoredOffTheFrameThread) {
  const std::string big(3 << 20, 'b');
  struct Case {
    std::string expected;
    bool stored;
  } cases[] = {{engine::Md5::OfBytes(big), true}, {engine::Md5::OfBytes("other"), false}};
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "big" + std::to_string(n++);
    auto a = std::make_shared<Asset>(kCdn + name, (dataDir / (name + "_")).string(), c.expected);
    FakeWeb::Respond(a->WebUrl(), FakeResponse::Ok(big));
    Reports r;
    Load({a}, r);
    ASSERT_TRUE(RunUntil([&] { return r.successes + r.failures > 0; }, 20)) << name;
    EXPECT_EQ(r.successes, c.stored ? 1 : 0) << name;
    EXPECT_EQ(fs::exists(a->LocalFile()), c.stored) << name;
    if (c.stored) {
      EXPECT_EQ(engine::Md5::OfFile(a->LocalFile()), c.expected);
    }
  }
}

TEST_F(DownloadOneFileTest, FailedWriteIsAFailureAndLeavesNoFile) {
  auto a = MakeAsset("w");
  FakeWeb::Respond(a->WebUrl(), FakeResponse::Ok("bytes"));
  const std::string target = a->LocalFile();
  engine::SetWriteFaultForTest([target](const fs::path& p) { return p.string() == target; });
  Reports r;
  Load({a}, r);
  RunFrames(5);
  engine::SetWriteFaultForTest(nullptr);
  EXPECT_EQ(r.failures, 1);
  EXPECT_EQ(r.successes, 0);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_LOGGED("DownloadOneFile>> error:" + target);
}

TEST_F(DownloadOneFileTest, DisposeAllInTheFailureCallbackStopsTheRestOfTheGroup) {
  AssetGroup g = MakeGroup(6);
  // f0 fails first; f1 finishes in the same frame, after the failure; the rest are slow.
  FakeResponse fail = FakeResponse::Status(404);  // final at once (a 5xx would be retried)
  fail.delayFrames = 1;
  FakeWeb::Respond(kCdn + "f0", fail);
  FakeWeb::Respond(kCdn + "f1", FakeResponse::Ok("late"));
  FakeResponse slow = FakeResponse::Ok("slow");
  slow.delayFrames = 20;
  for (int i = 2; i < 6; ++i) FakeWeb::Respond(kCdn + "f" + std::to_string(i), slow);

  Reports r;
  DownloadOneFile* m = DownloadOneFile::Instance();
  m->LoadGroup(
      g, [&](const AssetGroup&) { ++r.successes; },
      [&](const AssetGroup&) {
        ++r.failures;
        DownloadOneFile::Instance()->DisposeAll();
      },
      [&](const AssetGroup&, float f) { r.progress.push_back(f); });
  RunFrames(60);
  EXPECT_EQ(r.failures, 1);
  EXPECT_EQ(r.successes, 0);
  EXPECT_EQ(m->queuedCount(), 0u);
  EXPECT_EQ(m->loadingCount(), 0u);
  EXPECT_EQ(ItemObjects(), 0);
  // The transfer that finished right after the failure reported nothing, nothing queued was
  // started after the cancel, and no file was written.
  EXPECT_TRUE(r.progress.empty());
  for (int i = 1; i < 6; ++i) EXPECT_FALSE(fs::exists(g[i]->LocalFile())) << i;
  EXPECT_EQ(FakeWeb::inFlight(), 0);
}

TEST_F(DownloadOneFileTest, StopLoadAssetStopsItsWorkerAndDropsQueuedCopies) {
  FakeWeb::RespondPrefix(kCdn, FakeResponse::Hang());
  DownloadOneFile* m = DownloadOneFile::Instance();
  auto running = MakeAsset("run");
  auto queued = MakeAsset("queued");
  bool called = false;
  running->onError = queued->onError = [&] { called = true; };
  m->LoadAsset(running);
  RunFrames(1);
  ASSERT_EQ(m->loadingCount(), 1u);
  m->LoadAsset(queued);
  m->LoadAsset(queued);
  m->StopLoadAsset(running);
  m->StopLoadAsset(queued);
  EXPECT_EQ(m->queuedCount(), 0u);
  EXPECT_EQ(ItemObjects(), 0);  // destroyed at once
  RunFrames(3);
  EXPECT_EQ(m->loadingCount(), 0u);
  EXPECT_EQ(FakeWeb::inFlight(), 0);
  EXPECT_EQ(FakeWeb::requests().size(), 1u);
  EXPECT_FALSE(called);
}

TEST_F(DownloadOneFileTest, EmptyGroupReportsNothing) {
  Reports r;
  Load({}, r);
  RunFrames(3);
  EXPECT_TRUE(r.progress.empty());
  EXPECT_EQ(r.successes + r.failures, 0);
}

TEST_F(DownloadOneFileTest, DestroyingTheManagerCancelsEverything) {
  FakeWeb::RespondPrefix(kCdn, FakeResponse::Hang());
  Reports r;
  Load(MakeGroup(3), r);
  RunFrames(3);
  EXPECT_EQ(FakeWeb::inFlight(), 3);
  engine::Destroy(DownloadOneFile::Instance()->gameObject());
  RunFrames(2);
  EXPECT_EQ(FakeWeb::inFlight(), 0);
  EXPECT_EQ(r.successes + r.failures, 0);
  EXPECT_FALSE(DownloadOneFile::IsInited());
}

TEST_F(DownloadOneFileTest, AChangedFileCutByACancelResumesInTheNextGroup) {
  std::string body(20000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = char(i * 7 % 251);
  FakeResponse whole = FakeResponse::Ok(body);
  whole.headers.emplace_back("ETag", "\"e1\"");
  whole.chunkSize = 1000;
  FakeWeb::Respond(kCdn + "big", whole);
  auto first = MakeAsset("big");
  first->expectedMd5 = engine::Md5::OfBytes(body);
  Reports r;
  Load({first}, r);
  ASSERT_TRUE(RunUntil([] { return FakeWeb::requests().size() == 1; }));
  RunFrames(5);
  DownloadOneFile::Instance()->DisposeAll();  // what a failed update does to its group
  const fs::path partial = first->LocalFile() + ".part";
  const std::uint64_t kept = fs::file_size(partial);
  ASSERT_GT(kept, 0u);

  FakeResponse rest = FakeResponse::Status(206, body.substr(std::size_t(kept)));
  rest.headers.emplace_back("Content-Range", "bytes " + std::to_string(kept) + "-19999/20000");
  FakeWeb::RespondOnce(kCdn + "big", rest);
  auto second = MakeAsset("big");
  second->expectedMd5 = first->expectedMd5;
  Load({second}, r);
  ASSERT_TRUE(RunUntil([&r] { return r.successes + r.failures > 0; }));
  EXPECT_EQ(r.successes, 1);
  EXPECT_EQ(ReadFile(second->LocalFile()), body);
  EXPECT_EQ(FakeWeb::requests().back().header("Range").value_or(""),
            "bytes=" + std::to_string(kept) + "-");
  EXPECT_FALSE(fs::exists(partial));
}

}  // namespace
}  // namespace sprout
