#include "sprout/update/streaming_web_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/thread_pool.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/md5.h"
#include "sprout/engine/io/web_request.h"
#include "sprout/engine/testing/fake_web.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/engine/testing/loopback_server.h"
#include "sprout/engine/testing/stalling_server.h"
#include "sprout/update/streaming_downloader.h"

namespace sprout {
namespace {

namespace fs = std::filesystem;
using sprout::engine::testing::FakeResponse;
using sprout::engine::testing::FakeWeb;

const std::string kUrl = "http://cdn.test/app.zip";

std::string Body(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = char('a' + i % 26);
  return s;
}

class StreamingWebRequestTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    FakeWeb::Install();
    // The file is written on a worker; counted polls see its close in a fixed frame.
    engine::ThreadPool::Shared().SetFrameSynchronous(true);
    target = (dataDir / "app.zip").string();
  }

  // Polls once a frame, as a waiting task does; returns the progress seen at each poll.
  std::vector<float> Drive(StreamingWebRequest& req, int maxFrames = 200) {
    std::vector<float> seen;
    req.OnProgress = [&seen](float f) { seen.push_back(f); };
    for (int i = 0; i < maxFrames && req.keepWaiting(); ++i) RunFrames(1);
    req.OnProgress = nullptr;
    return seen;
  }

  // Files in the data directory (the target and any temporary file beside it).
  std::vector<std::string> DataFiles() {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dataDir)) names.push_back(e.path().filename().string());
    return names;
  }

  std::string target;
};

engine::Task<> WaitFor(std::shared_ptr<StreamingWebRequest> req, bool* done) {
  co_await *req;
  *done = true;
}

TEST_F(StreamingWebRequestTest, StreamsTheBodyIntoTheFileAndMovesItIntoPlaceWhenWhole) {
  const std::string body = Body(1000);
  FakeResponse r = FakeResponse::Ok(body);
  r.chunkSize = 100;
  FakeWeb::Respond(kUrl, r);

  auto req = std::make_shared<StreamingWebRequest>(kUrl, target, 0);
  bool done = false;
  Runner()->StartCoroutine(WaitFor(req, &done));
  RunFrames(4);
  // Part of the body has arrived: it sits in a temporary file, the target does not exist yet.
  EXPECT_FALSE(done);
  EXPECT_GT(req->Progress(), 0.0f);
  EXPECT_LT(req->Progress(), 1.0f);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(DataFiles().size(), 1u);

  RunFrames(20);
  ASSERT_TRUE(done);
  EXPECT_FALSE(req->IsError());
  EXPECT_EQ(req->Progress(), 1.0f);
  req->Dispose();
  EXPECT_EQ(ReadFile(target), body);
  EXPECT_EQ(DataFiles(), std::vector<std::string>{"app.zip"});
  ASSERT_EQ(FakeWeb::requests().size(), 1u);
  EXPECT_EQ(FakeWeb::requests()[0].header("Accept-Encoding"), "");
}

// Asked for, the digest is computed while the chunks are written: the package need not be read
// again to be checked. The file itself is written off the frame thread.
// A task awaiting a transfer lets the loop sleep until the transfer itself moves: a stalled
// body, or a retry waiting for its moment, asks for no frame (the deadline names when to wake).
TEST_F(StreamingWebRequestTest, AnAwaitedTransferAsksForFramesOnlyWhenItMoves) {
  const std::string body = Body(1000);
  FakeResponse stalled = FakeResponse::Ok(body);
  stalled.chunkSize = 300;
  stalled.framesPerChunk = 100000;
  struct Case {
    const char* name;
    std::vector<FakeResponse> first;  // one-shot answers before the whole body
    bool retryDue;                    // the quiet stretch is a retry's back-off
  } cases[] = {
      {"a body gone quiet", {stalled}, false},
      {"a retry after a 503", {FakeResponse::Status(503, "busy")}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWeb::Clear();
    for (const FakeResponse& r : c.first) FakeWeb::RespondOnce(kUrl, r);
    FakeWeb::Respond(kUrl, FakeResponse::Ok(body));
    engine::testing::ScopedTransferLimits limits({.connectTimeout = 100, .stallTimeout = 3});

    auto req = std::make_shared<StreamingWebRequest>(kUrl, target, 1000);
    int progressCalls = 0;
    req->OnProgress = [&progressCalls](float) { ++progressCalls; };
    bool done = false;
    Runner()->StartCoroutine(WaitFor(req, &done));
    RunFrames(5);  // the first answer has been seen
    ASSERT_FALSE(done);
    const int callsBefore = progressCalls;
    int busyFrames = 0;
    for (int i = 0; i < 20; ++i) {
      busyFrames += engine::Engine::NeedsFrame();
      const double due = engine::Engine::SecondsToNextDeadline();
      if (c.retryDue) {
        EXPECT_GT(due, 0.0);
        EXPECT_LE(due, kRetryDelaySeconds * 1.25);
      } else {
        EXPECT_LT(due, 0.0) << "a stall is the transport's to notice, not a timer here";
      }
      RunFrames(1);
    }
    EXPECT_EQ(busyFrames, 0);
    EXPECT_EQ(progressCalls, callsBefore) << "nothing moved, so nothing was reported";
    // Once the transfer moves again (the stall ends it and it is retried, or the back-off is
    // over), the wait goes on to the end.
    RunFor(10);
    ASSERT_TRUE(done);
    EXPECT_FALSE(req->IsError());
    EXPECT_EQ(req->Progress(), 1.0f);
    req->Dispose();
    EXPECT_EQ(ReadFile(target), body);
  }
}

TEST_F(StreamingWebRequestTest, DigestIsComputedAsTheBodyIsWritten) {
  const std::string body = Body(700000);  // more than two receive buffers
  std::atomic<int> commitsOnMain{0};
  engine::SetWriteFaultForTest([&](const fs::path&) {
    commitsOnMain += engine::Log::OnMainThread();
    return false;
  });
  for (bool digest : {true, false}) {
    FakeResponse r = FakeResponse::Ok(body);
    r.chunkSize = 100000;
    FakeWeb::Respond(kUrl, r);
    StreamingWebRequest req(kUrl, target, 0, digest);
    Drive(req);
    EXPECT_FALSE(req.IsError());
    EXPECT_EQ(req.digest(), digest ? engine::Md5::OfBytes(body) : "");
    EXPECT_EQ(req.bytesWritten(), body.size());
    req.Dispose();
    EXPECT_EQ(ReadFile(target), body);
  }
  engine::SetWriteFaultForTest(nullptr);
  EXPECT_EQ(commitsOnMain.load(), 0);
}

TEST_F(StreamingWebRequestTest, ProgressFollowsTheExpectedSizeUntilTheServerAnnouncesOne) {
  struct Case {
    const char* name;
    std::int64_t expected;
    bool announce;
    std::vector<float> progress;  // one value per poll, the poll after the end included
  } cases[] = {
      // Unknown size: 0 until the end, and 0 stays (there is nothing to divide by).
      {"unknown", 0, false, {0, 0, 0, 0, 0, 0}},
      // The size from the zip description drives progress.
      {"from description", 400, false, {0, 0.25f, 0.5f, 0.75f, 1, 1}},
      // The server's own length replaces a wrong expectation.
      {"announced wins", 4000, true, {0, 0.25f, 0.5f, 0.75f, 1, 1}},
  };
  for (const Case& c : cases) {
    FakeResponse r = FakeResponse::Ok(Body(400));
    r.announceLength = c.announce;
    r.chunkSize = 100;
    FakeWeb::Respond(kUrl, r);
    StreamingWebRequest req(kUrl, target, c.expected);
    std::vector<float> seen = Drive(req);
    seen.push_back(req.Progress());
    EXPECT_EQ(seen, c.progress) << c.name;
    EXPECT_FALSE(req.IsError()) << c.name;
    req.Dispose();
    EXPECT_EQ(fs::file_size(target), 400u) << c.name;
  }
}

TEST_F(StreamingWebRequestTest, FailuresSetIsErrorAndLeaveNoFile) {
  struct Case {
    const char* name;
    FakeResponse response;
    int requests;  // a transient failure is tried three times in all
  } cases[] = {
      {"404", FakeResponse::Status(404, Body(5000)), 1},
      {"500", FakeResponse::Status(500), 3},
      {"204 is not the file", FakeResponse::Status(204), 1},
      {"connection error", FakeResponse::ConnectionFailure(), 3},
  };
  for (Case& c : cases) {
    FakeWeb::Clear();
    c.response.chunkSize = 100;  // a long error body still streams after the status
    FakeWeb::Respond(kUrl, c.response);
    WriteFile(dataDir, "app.zip", "stale");
    StreamingWebRequest req(kUrl, target, 0);
    EXPECT_FALSE(fs::exists(target)) << c.name;              // deleted at construction
    EXPECT_TRUE(req.keepWaiting()) << c.name;                // nothing has arrived yet
    RunFrames(1);                                            // the status (or the failure) arrives
    EXPECT_EQ(req.keepWaiting(), c.requests > 1) << c.name;  // a retry keeps the wait going
    EXPECT_TRUE(DataFiles().empty()) << c.name;              // and drops the attempt's partial file
    Drive(req);
    EXPECT_TRUE(req.IsError()) << c.name;
    EXPECT_FALSE(req.keepWaiting()) << c.name;  // stays ended
    EXPECT_EQ(FakeWeb::CountRequests(kUrl), c.requests) << c.name;
    req.Dispose();
    EXPECT_TRUE(DataFiles().empty()) << c.name;
  }
}

TEST_F(StreamingWebRequestTest, ARetriedTransferEndsAsIfTheFirstTryHadWorked) {
  // The first try sends 300 of 1000 bytes and goes quiet until the stall limit; the second is
  // answered 503; the third is whole.
  const std::string body = Body(1000);
  FakeResponse cut = FakeResponse::Ok(body);
  cut.chunkSize = 300;
  cut.framesPerChunk = 100000;
  FakeWeb::RespondOnce(kUrl, cut);
  FakeWeb::RespondOnce(kUrl, FakeResponse::Status(503, "busy"));
  FakeResponse whole = FakeResponse::Ok(body);
  whole.chunkSize = 250;
  FakeWeb::Respond(kUrl, whole);
  engine::testing::ScopedTransferLimits limits({.connectTimeout = 10, .stallTimeout = 1});

  StreamingWebRequest req(kUrl, target, 1000);
  std::vector<float> seen = Drive(req, 600);
  EXPECT_FALSE(req.IsError());
  req.Dispose();
  EXPECT_EQ(ReadFile(target), body);
  EXPECT_EQ(DataFiles(), std::vector<std::string>{"app.zip"});
  EXPECT_EQ(FakeWeb::CountRequests(kUrl), 3);
  // Progress rose to 0.3 in the first try, held there while the retries started over, and
  // never went back.
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 0.3f) > 1, true);
  EXPECT_EQ(seen.back(), 1.0f);
}

TEST_F(StreamingWebRequestTest, DisposeMidTransferCancelsAndLeavesNothing) {
  FakeResponse r = FakeResponse::Ok(Body(1000));
  r.chunkSize = 100;
  FakeWeb::Respond(kUrl, r);
  StreamingWebRequest req(kUrl, target, 1000);
  RunFrames(3);
  EXPECT_TRUE(req.keepWaiting());
  req.Dispose();
  req.Dispose();  // twice is harmless
  EXPECT_EQ(FakeWeb::inFlight(), 0);
  EXPECT_TRUE(DataFiles().empty());
  EXPECT_FALSE(req.keepWaiting());
}

TEST_F(StreamingWebRequestTest, UncreatableFileFailsWithoutARequest) {
  WriteFile(dataDir, "blocker", "a file where a directory is needed");
  StreamingWebRequest req(kUrl, (dataDir / "blocker" / "app.zip").string(), 0);
  EXPECT_FALSE(req.keepWaiting());
  EXPECT_TRUE(req.IsError());
  EXPECT_TRUE(FakeWeb::requests().empty());
  req.Dispose();
}

TEST_F(StreamingWebRequestTest, FailedWriteIsAnErrorNotAShortFile) {
  FakeWeb::Respond(kUrl, FakeResponse::Ok(Body(300)));
  engine::SetWriteFaultForTest([this](const fs::path& p) { return p.string() == target; });
  StreamingWebRequest req(kUrl, target, 0);
  Drive(req);
  engine::SetWriteFaultForTest(nullptr);
  EXPECT_TRUE(req.IsError());
  req.Dispose();
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(StreamingWebRequestTest, RealServerWholeBodyArrivesAndACutOneIsAnError) {
  // A real server announces 200000 bytes; "/cut.zip" hangs up half-way.
  engine::testing::LoopbackServer server;
  auto serve = [](std::uint64_t stopAt) {
    return
        [stopAt](const engine::testing::LoopbackRequest&, engine::testing::LoopbackResponse& res) {
          res.streamLength = 200000;
          res.stream = [stopAt](std::uint64_t offset) {
            return offset < stopAt ? Body(10000) : std::string();
          };
        };
  };
  server.Get("/whole.zip", serve(200000));
  server.Get("/cut.zip", serve(100000));
  FakeWeb::Uninstall();
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {{"/whole.zip", true}, {"/cut.zip", false}};
  for (const Case& c : cases) {
    StreamingWebRequest req(server.url(c.path), target, 0);
    ASSERT_TRUE(RunUntil([&] { return !req.keepWaiting(); }, 20)) << c.path;
    EXPECT_EQ(req.IsError(), !c.ok) << c.path << " " << req.request()->error();
    req.Dispose();
    EXPECT_EQ(fs::exists(target), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(fs::file_size(target), 200000u);
    }
    // A cut body is a transient failure: tried three times in all.
    EXPECT_EQ(server.CountRequests(c.path), c.ok ? 1 : 3) << c.path;
  }
}

TEST(StreamingDownloaderTest, CountsChunksAndCompletesToTheExpectedLength) {
  StreamingDownloader d(nullptr, 16, 10);
  EXPECT_EQ(d.Progress(), 0.0f);
  EXPECT_TRUE(d.ReceiveData("abcd", 4));
  EXPECT_FLOAT_EQ(d.Progress(), 0.4f);
  EXPECT_FALSE(d.IsComplete());
  d.ReceiveContentLengthHeader(8);
  EXPECT_FLOAT_EQ(d.Progress(), 0.5f);
  d.CompleteContent();
  EXPECT_TRUE(d.IsComplete());
  EXPECT_EQ(d.Progress(), 1.0f);
  // Lengths beyond 32 bits neither wrap nor overflow.
  StreamingDownloader big(nullptr, 16, 0);
  big.ReceiveContentLengthHeader(std::uint64_t(5) << 30);
  EXPECT_TRUE(big.ReceiveData("x", 1));
  EXPECT_GT(big.Progress(), 0.0f);
  EXPECT_LT(big.Progress(), 0.001f);
}

}  // namespace
}  // namespace sprout
