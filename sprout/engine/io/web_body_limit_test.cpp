// Body limits of WebRequest against a real server on 127.0.0.1: a server announcing a huge body
// or sending one without end must cost a bounded amount of memory and fail cleanly.
#include <gtest/gtest.h>

#include <charconv>

#include "sprout/engine/io/web_request.h"
#include "sprout/engine/testing/fake_web.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/engine/testing/loopback_server.h"
#include "sprout/engine/testing/memory.h"

namespace sprout::engine {
namespace {

using testing::LoopbackRequest;
using testing::LoopbackResponse;
using testing::LoopbackServer;
using Result = WebRequest::Result;

constexpr std::uint64_t kLimit = 32u << 20;
constexpr std::uint64_t kMiB = 1u << 20;

std::string Piece() { return std::string(64 << 10, 'x'); }

class WebBodyLimitTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Announces a terabyte and would send it.
    server.Get("/huge", [](const LoopbackRequest&, LoopbackResponse& res) {
      res.streamLength = std::uint64_t(1) << 40;
      res.stream = [](std::uint64_t) { return Piece(); };
    });
    // No length at all, and no end.
    server.Get("/endless", [](const LoopbackRequest&, LoopbackResponse& res) {
      res.chunked = true;
      res.stream = [](std::uint64_t) { return Piece(); };
    });
    server.Get("/exact", [](const LoopbackRequest& req, LoopbackResponse& res) {
      const std::string& n = req.params.find("n")->second;
      std::size_t size = 0;
      std::from_chars(n.data(), n.data() + n.size(), size);
      res.body = std::string(size, 'y');
    });
  }
  std::shared_ptr<WebRequest> Run(const std::string& path, std::uint64_t limit) {
    auto r = WebRequest::Get(server.url(path));
    r->maxBodyBytes = limit;
    r->SendWebRequest();
    EXPECT_TRUE(RunUntil([&] { return r->isDone(); }, 60)) << path;
    return r;
  }
  LoopbackServer server;
};

TEST_F(WebBodyLimitTest, AHugeOrEndlessBodyFailsCleanlyWithinBoundedMemory) {
  struct Case {
    const char* path;
    const char* error;
    std::uint64_t maxReceived;
  } cases[] = {
      {"/huge", "Response body too large: 1099511627776 bytes announced, the limit is 33554432", 0},
      {"/endless", "Response body too large: more than 33554432 bytes", kLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ClearLogs();
    testing::PeakResidentGrowth peak;
    auto r = Run(c.path, kLimit);
    const std::uint64_t growth = peak.Stop();
    EXPECT_EQ(r->result(), Result::DataProcessingError);
    EXPECT_EQ(r->error(), c.error);
    EXPECT_EQ(r->responseCode(), 200);
    EXPECT_LE(r->downloadedBytes(), c.maxReceived);
    EXPECT_LE(r->downloadHandler()->data().size(), c.maxReceived);
    // The limit itself, the transport's 4 MiB queue and the piece in hand, and what the
    // allocator and the sanitizers add; not the body (a terabyte, or no end).
    if (engine::testing::kResidentIsTheProgramsOwn) {
      EXPECT_LT(growth, kLimit + 24 * kMiB) << growth / kMiB << " MiB";
    }
    EXPECT_TRUE(HasLog("WebRequest " + server.url(c.path) + ": " + c.error));
    r->Dispose();
  }
}

TEST_F(WebBodyLimitTest, ABodyUpToTheLimitIsWholeAndOneByteMoreIsRefused) {
  auto ok = Run("/exact?n=100000", 100000);
  EXPECT_EQ(ok->result(), Result::Success);
  EXPECT_EQ(ok->downloadHandler()->data().size(), 100000u);
  // Uncompressed, the announced length is the body's: refused before a byte is taken. Compressed
  // (the server gzips text for a client that accepts it), the length on the wire says nothing of
  // the body, which is cut off at the limit instead.
  auto over = WebRequest::Get(server.url("/exact?n=100001"));
  over->SetRequestHeader("Accept-Encoding", "identity");
  over->maxBodyBytes = 100000;
  over->SendWebRequest();
  ASSERT_TRUE(RunUntil([&] { return over->isDone(); }, 60));
  EXPECT_EQ(over->result(), Result::DataProcessingError);
  EXPECT_TRUE(over->downloadHandler()->data().empty());
  auto compressed = Run("/exact?n=100001", 100000);
  EXPECT_EQ(compressed->result(), Result::DataProcessingError);
  EXPECT_EQ(compressed->error(), "Response body too large: more than 100000 bytes");
  EXPECT_LE(compressed->downloadHandler()->data().size(), 100000u);
  // No limit of its own: the buffer's ceiling is far away.
  auto free = Run("/exact?n=100001", 0);
  EXPECT_EQ(free->result(), Result::Success);
}

// A handler's own ceiling holds for a request that sets no limit; the smaller of the two wins.
class Capped : public DownloadHandlerScript {
 public:
  explicit Capped(std::uint64_t cap) : cap_(cap) {}
  std::uint64_t BodyCeiling() const override { return cap_; }
  bool ReceiveData(const char*, std::size_t n) override {
    got += n;
    return true;
  }
  std::uint64_t got = 0;

 private:
  std::uint64_t cap_;
};

TEST_F(WebBodyLimitTest, TheHandlersCeilingAppliesWhenTheRequestSetsNone) {
  testing::FakeWeb::Install();
  testing::FakeResponse unannounced = testing::FakeResponse::Ok(std::string(5000, 'z'));
  unannounced.announceLength = false;
  unannounced.chunkSize = 1000;
  testing::FakeWeb::Respond("http://cdn.test/unannounced", unannounced);
  struct Case {
    std::uint64_t cap, limit;
    Result result;
  } cases[] = {{4000, 0, Result::DataProcessingError},
               {4000, 3000, Result::DataProcessingError},
               {10000, 3000, Result::DataProcessingError},
               {10000, 0, Result::Success}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cap) + "/" + std::to_string(c.limit));
    auto h = std::make_shared<Capped>(c.cap);
    auto r = WebRequest::Get("http://cdn.test/unannounced");
    r->SetDownloadHandler(h);
    r->maxBodyBytes = c.limit;
    r->SendWebRequest();
    RunFrames(10);
    ASSERT_TRUE(r->isDone());
    EXPECT_EQ(r->result(), c.result);
    std::uint64_t bound = c.limit ? std::min(c.cap, c.limit) : c.cap;
    EXPECT_LE(h->got, bound);
  }
}

}  // namespace
}  // namespace sprout::engine
