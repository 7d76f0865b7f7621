// WebRequest over libcurl against a real server on 127.0.0.1.
#include "sprout/engine/io/web_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sprout/engine/io/web_transport.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/engine/testing/loopback_server.h"
#include "sprout/engine/testing/stalling_server.h"

namespace sprout::engine {
namespace {

using testing::LoopbackRequest;
using testing::LoopbackResponse;
using testing::LoopbackServer;
using testing::StallingServer;
using testing::StallKind;
using Result = WebRequest::Result;

// Checks a response while it streams in, without needing to store it: `total` is the offset of the
// next expected byte, so each piece is compared with the pattern at its true position in the body.
// The inherited constructors let a test choose between `Recorder(4096)` and the default one, and
// `maxChunk` then shows how large the pieces got.
class Recorder : public DownloadHandlerScript {
 public:
  using DownloadHandlerScript::DownloadHandlerScript;
  // Always accepts the data, so a request that fails with this handler did not fail because the
  // handler refused a piece. Mismatches are counted rather than asserted for each byte, which
  // keeps a badly broken transfer from printing millions of failures.
  bool ReceiveData(const char* d, std::size_t n) override {
    maxChunk = std::max(maxChunk, n);
    ++pieces;
    if (keep) body.append(d, n);
    // Checks the streamed pattern without keeping 20 MiB around.
    for (std::size_t i = 0; i < n; ++i)
      if (d[i] != PatternAt(total + i)) mismatches++;
    // Advanced only after the loop, which needs the offset of the piece's first byte.
    total += n;
    return true;
  }
  // Collected in a list so that a test can tell a length announced once from one announced twice,
  // and from none at all (empty).
  void ReceiveContentLengthHeader(std::uint64_t n) override { announced.push_back(n); }
  void CompleteContent() override { ++completes; }
  // Letters step by 7 modulo 26, and the quotient shifts them by one more every 4093 bytes, so the
  // text does not simply repeat every 26 bytes and a lost or doubled block tends to show. Offsets
  // 0, 1, 2 give A, H, O; offset 4092 gives S, and offset 4093 gives (28651 + 1) % 26 = 0, an A
  // again.
  static char PatternAt(std::uint64_t i) { return char('A' + (i * 7 + i / 4093) % 26); }

  // When false, `body` stays empty, while `total`, `pieces` and `mismatches` still cover every
  // byte.
  bool keep = true;
  std::string body;
  std::uint64_t total = 0;
  std::size_t maxChunk = 0;
  int pieces = 0;
  int mismatches = 0;
  int completes = 0;
  std::vector<std::uint64_t> announced;
};

// The `n` pattern bytes starting at offset `from`. Any slice can be made on its own, so a server
// can stream a large body piece by piece and `Recorder` still finds each byte where it expects it.
std::string Pattern(std::uint64_t from, std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = Recorder::PatternAt(from + i);
  return s;
}

// GoogleTest builds a new fixture for each test, so routes and request counts on `server` do not
// carry over from one test to the next.
class WebRequestTest : public testing::EngineTest {
 protected:
  // Uses EXPECT because ASSERT macros need a function returning void. If the wait runs out, the
  // test therefore goes on with a request that is still InProgress, and the URL in the message
  // tells which one it was.
  std::shared_ptr<WebRequest> SendAndWait(std::shared_ptr<WebRequest> r, double limit = 10) {
    r->SendWebRequest();
    EXPECT_TRUE(RunUntil([&] { return r->isDone(); }, limit)) << r->url();
    return r;
  }
  LoopbackServer server;
};

TEST_F(WebRequestTest, GetReturnsBodyHeadersAndSendsRequestHeaders) {
  server.Get("/hello", [](const LoopbackRequest& req, LoopbackResponse& res) {
    // Echoing the header puts the proof that it was sent into the body: "hello p1", the 8 bytes
    // checked below as downloadedBytes and Content-Length.
    res.body = "hello " + req.header("X-Player");
    res.headers = {{"X-Served-By", "loopback"}};
  });
  auto r = WebRequest::Get(server.url("/hello"));
  r->SetRequestHeader("X-Player", "p1");
  // Uncompressed, so the announced length is the body's own.
  r->SetRequestHeader("Accept-Encoding", "identity");
  SendAndWait(r);
  EXPECT_EQ(r->result(), Result::Success);
  EXPECT_EQ(r->responseCode(), 200);
  EXPECT_EQ(r->error(), "");
  EXPECT_EQ(r->downloadHandler()->text(), "hello p1");
  EXPECT_EQ(r->downloadedBytes(), 8u);
  // Asked for in lower case though served as "X-Served-By": lookup ignores case.
  EXPECT_EQ(r->ResponseHeader("x-served-by"), "loopback");
  EXPECT_EQ(r->ResponseHeader("Content-Length"), "8");
  EXPECT_FLOAT_EQ(r->downloadProgress(), 1.0f);
}

TEST_F(WebRequestTest, StatusCodesMapToResults) {
  server.Get("/missing", [](const LoopbackRequest&, LoopbackResponse& res) {
    res.status = 404;
    res.body = "no such file";
  });
  // `retries` is 0 by default, so a single 500 is already the final outcome.
  server.Get("/broken", [](const LoopbackRequest&, LoopbackResponse& res) { res.status = 500; });
  // The redirect is followed within the one request: the caller sees the target's 200 and body,
  // not the 302.
  server.Get("/moved", [this](const LoopbackRequest&, LoopbackResponse& res) {
    res.status = 302;
    res.headers = {{"Location", server.url("/target")}};
  });
  server.Get("/target", [](const LoopbackRequest&, LoopbackResponse& res) { res.body = "here"; });
  struct Case {
    std::string path;
    Result result;
    long code;
    std::string error;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"/missing", Result::ProtocolError, 404, "HTTP/1.1 404 Not Found", "no such file"},
           {"/broken", Result::ProtocolError, 500, "HTTP/1.1 500 Internal Server Error", ""},
           {"/moved", Result::Success, 200, "", "here"},
       }) {
    SCOPED_TRACE(c.path);
    auto r = SendAndWait(WebRequest::Get(server.url(c.path)));
    EXPECT_EQ(r->result(), c.result);
    EXPECT_EQ(r->responseCode(), c.code);
    EXPECT_EQ(r->error(), c.error);
    EXPECT_EQ(r->downloadHandler()->text(), c.text);
  }
}

// No response ever arrives, hence code 0. The error text comes from the transport, so only its
// presence is checked.
TEST_F(WebRequestTest, ClosedPortIsAConnectionError) {
  std::string url = "http://127.0.0.1:" + std::to_string(LoopbackServer::UnusedPort()) + "/x";
  auto r = SendAndWait(WebRequest::Get(url));
  EXPECT_EQ(r->result(), Result::ConnectionError);
  EXPECT_EQ(r->responseCode(), 0);
  EXPECT_FALSE(r->error().empty());
}

TEST_F(WebRequestTest, TimeoutEndsAStalledRequest) {
  server.Get("/stall", [this](const LoopbackRequest&, LoopbackResponse& res) {
    server.Park(10);
    res.body = "too late";
  });
  auto r = WebRequest::Get(server.url("/stall"));
  // Far below the default connect (10 s) and stall (30 s) limits, so the overall time-out is the
  // one that ends the request.
  r->timeout = 1;
  SendAndWait(r, 8);
  EXPECT_EQ(r->result(), Result::ConnectionError);
  EXPECT_EQ(r->error(), "Request timeout");
  EXPECT_EQ(r->downloadHandler()->text(), "");
}

TEST_F(WebRequestTest, AbortEndsARequestInFlight) {
  server.Get("/stall", [this](const LoopbackRequest&, LoopbackResponse& res) { server.Park(10); });
  auto r = WebRequest::Get(server.url("/stall"));
  r->SendWebRequest();
  // Waits until the server has counted the request; otherwise the abort could hit a transfer that
  // has not reached it yet.
  ASSERT_TRUE(RunUntil([&] { return server.CountRequests("/stall") == 1; }));
  r->Abort();
  // Checked with no frame in between: Abort() finishes the request before it returns.
  EXPECT_TRUE(r->isDone());
  EXPECT_EQ(r->result(), Result::ConnectionError);
  EXPECT_EQ(r->error(), "Request aborted");
  // Gives anything still arriving from the network thread frames in which to be delivered; the
  // outcome must not change once it is set.
  RunFrames(3);
  EXPECT_EQ(r->error(), "Request aborted");
}

// The limits every transfer has, met by servers that misbehave; short limits keep it quick.
// The limit counts from the last byte received: a body that keeps arriving slowly is no stall.
TEST_F(WebRequestTest, StalledServersEndAsConnectionErrors) {
  const std::string body = Pattern(0, 1000);
  // `connect` and `stall` are the request's limits in seconds, where a stall of 0 means none.
  // `code` and `received` are what stays readable afterwards, even when the request failed.
  struct Case {
    const char* name;
    testing::StallingOptions server;
    float connect, stall;
    Result result;
    std::string error;
    long code;
    std::string received;
  };
  // Each failing case leaves one limit short enough to matter. A body that stops after 100 bytes
  // keeps its status 200 and those bytes although the result is ConnectionError. The trickle sends
  // 12 bytes 0.1 s apart, so it takes about twice its 0.5 s stall limit in total, yet no single
  // gap comes near it and it succeeds.
  const Case cases[] = {
      {"never answers",
       {.kind = StallKind::NeverAnswers},
       10,
       0.3f,
       Result::ConnectionError,
       "Transfer stalled: no data for 0.3 s",
       0,
       ""},
      {"stops mid-body",
       {.kind = StallKind::StopsMidBody, .body = body, .sendBytes = 100},
       10,
       0.3f,
       Result::ConnectionError,
       "Transfer stalled: no data for 0.3 s",
       200,
       body.substr(0, 100)},
      {"never accepts",
       {.kind = StallKind::NeverAccepts},
       0.3f,
       0,
       Result::ConnectionError,
       "Connect timeout",
       0,
       ""},
      {"trickles",
       {.kind = StallKind::Trickles, .body = body.substr(0, 12), .interval = 0.1},
       10,
       0.5f,
       Result::Success,
       "",
       200,
       body.substr(0, 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StallingServer stalling(c.server);
    auto r = WebRequest::Get(stalling.url("/android/production/1/game.zip"));
    r->connectTimeout = c.connect;
    r->stallTimeout = c.stall;
    auto start = std::chrono::steady_clock::now();
    SendAndWait(r, 5);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r->result(), c.result) << r->error();
    EXPECT_EQ(r->error(), c.error);
    EXPECT_EQ(r->responseCode(), c.code);
    EXPECT_EQ(r->downloadHandler()->text(), c.received);
    // Not before its limit; libcurl's timers may fire up to a millisecond early.
    EXPECT_GE(took, 0.3 - 0.002);
  }
}

// A real server sending a byte every 0.1 s: under a minimum of 100 bytes/s over 0.5 s it ends as
// stalled though the stall limit never passes; its status stays known.
TEST_F(WebRequestTest, ATrickleBelowTheMinimumRateEndsAsStalled) {
  // The whole body would take about 20 s. The minimum asks for 100 * 0.5 = 50 bytes per window and
  // only about 5 arrive, so the first window already ends the transfer.
  StallingServer trickle({.kind = StallKind::Trickles, .body = Pattern(0, 200), .interval = 0.1});
  auto r = WebRequest::Get(trickle.url("/android/production/1/game.zip"));
  r->lowSpeedLimit = 100;
  r->lowSpeedTime = 0.5f;
  auto start = std::chrono::steady_clock::now();
  SendAndWait(r, 5);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r->result(), Result::ConnectionError);
  EXPECT_EQ(r->error(), "Transfer stalled: below 100 bytes/s for 0.5 s");
  EXPECT_EQ(r->responseCode(), 200);
  // With 50 bytes the first window would have met the minimum.
  EXPECT_LT(r->downloadedBytes(), 50u);
  // A window is judged only once it is over, so the failure cannot come sooner.
  EXPECT_GE(took, 0.5);
}

// The system's own overall time-outs (the probe's 5 s) keep their meaning under the new limits.
TEST_F(WebRequestTest, AnOverallTimeoutShorterThanTheLimitsStillWins) {
  // The two servers hold the request in different phases, one while connecting and the other while
  // waiting for an answer. Both must report the overall time-out, not "Connect timeout" or a
  // stall.
  StallingServer never({.kind = StallKind::NeverAccepts});
  StallingServer silent({.kind = StallKind::NeverAnswers});
  for (StallingServer* s : {&never, &silent}) {
    auto r = WebRequest::Get(s->url("/x"));
    r->timeout = 1;
    SendAndWait(r, 8);
    EXPECT_EQ(r->result(), Result::ConnectionError);
    EXPECT_EQ(r->error(), "Request timeout");
  }
}

// libcurl refuses a URL with a space in it; what no URL may carry raw is escaped on the way
// out, and the server decodes the very name.
TEST_F(WebRequestTest, CharactersNoUrlMayHoldAreEscapedOnTheWire) {
  std::string seen;
  server.Get("/names/.*", [&](const LoopbackRequest& req, LoopbackResponse& res) {
    seen = req.path;
    res.body = "found";
  });
  // Holds a space, braces and the two UTF-8 bytes of a non-ASCII letter.
  const std::string url = server.url("/names/a b {1} \xc3\xa9.txt");
  auto r = SendAndWait(WebRequest::Get(url));
  EXPECT_EQ(r->result(), Result::Success) << r->error();
  EXPECT_EQ(seen, "/names/a b {1} \xc3\xa9.txt");
  // Escaping applies to what is sent; url() still returns the string the caller gave.
  EXPECT_EQ(r->url(), url);
}

TEST_F(WebRequestTest, ScriptHandlerGetsTheLengthAndEveryChunk) {
  const std::string body = Pattern(0, 300000);
  server.Get("/data", [&](const LoopbackRequest&, LoopbackResponse& res) { res.body = body; });
  server.Get("/chunked", [&](const LoopbackRequest&, LoopbackResponse& res) {
    res.chunked = true;
    // Pieces of 7000 bytes are larger than the handler's 4096, so they have to be split on
    // delivery. An empty string ends the stream, and the comparison keeps substr from throwing for
    // an offset past the end.
    res.stream = [&](std::uint64_t off) {
      return off >= body.size() ? std::string() : body.substr(off, 7000);
    };
  });
  for (std::string path : {"/data", "/chunked"}) {
    SCOPED_TRACE(path);
    auto rec = std::make_shared<Recorder>(4096);
    auto r = WebRequest::Get(server.url(path));
    r->SetDownloadHandler(rec);
    // A compressed body's length is unknown until decoded (web_compression_test.cpp).
    r->SetRequestHeader("Accept-Encoding", "identity");
    SendAndWait(r);
    EXPECT_EQ(r->result(), Result::Success);
    // With chunked encoding the length callback is not called at all, rather than called with 0.
    if (path == "/data")
      EXPECT_EQ(rec->announced, std::vector<std::uint64_t>{body.size()});
    else
      EXPECT_TRUE(rec->announced.empty());
    EXPECT_LE(rec->maxChunk, 4096u);
    EXPECT_EQ(rec->body, body);
    EXPECT_EQ(rec->completes, 1);
    EXPECT_EQ(r->downloadedBytes(), body.size());
  }
}

// At the transport's bound, or at a smaller one a request sets (a handler that only writes to a
// file).
TEST_F(WebRequestTest, LargeBodyPausesInsteadOfQueueingWithoutBound) {
  // Five times the transport's 4 MiB bound and 80 times the smaller one below, so the body cannot
  // fit in the queue in either round.
  constexpr std::uint64_t kSize = 20u << 20;
  server.Get("/big", [](const LoopbackRequest&, LoopbackResponse& res) {
    res.streamLength = kSize;
    res.stream = [](std::uint64_t off) {
      return Pattern(off, std::size_t(std::min<std::uint64_t>(64 << 10, kSize - off)));
    };
  });
  // 0 selects the transport's own bound; the second round sets 256 KiB.
  for (std::size_t queued : {std::size_t(0), std::size_t(256) << 10}) {
    SCOPED_TRACE(queued);
    const std::size_t bound = queued > 0 ? queued : detail::kMaxUndeliveredBytes;
    auto rec = std::make_shared<Recorder>();
    rec->keep = false;
    auto r = WebRequest::Get(server.url("/big"));
    r->SetDownloadHandler(rec);
    r->maxQueuedBytes = queued;
    r->stallTimeout = 0.2f;  // held back by us for longer than this, which is no stall
    r->SendWebRequest();
    // Held separately so that the counters can still be read after the request is done.
    auto transfer = detail::TransferOf(*r);
    ASSERT_TRUE(transfer);
    // No frames run meanwhile: nothing drains, so the network thread must stop at the bound.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (transfer->pauseCount() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Without a pause the checks below would prove nothing about the bound, so the test stops
    // here.
    ASSERT_GE(transfer->pauseCount(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a paused transfer stays put
    EXPECT_LE(transfer->undeliveredHighWater(), bound);

    // Frames run again and drain the queue. With at most 256 KiB taken per frame, the second round
    // needs at least 80 frames, hence the longer limit.
    ASSERT_TRUE(RunUntil([&] { return r->isDone(); }, 30));
    EXPECT_EQ(r->result(), Result::Success);
    EXPECT_EQ(rec->total, kSize);
    // No byte was lost, doubled or reordered across the pauses.
    EXPECT_EQ(rec->mismatches, 0);
    EXPECT_EQ(rec->announced, std::vector<std::uint64_t>{kSize});
    EXPECT_LE(transfer->undeliveredHighWater(), bound);
    EXPECT_LE(rec->maxChunk, bound);
  }
}

TEST_F(WebRequestTest, PostSendsBodyAndContentType) {
  server.Post("/collect", [](const LoopbackRequest& req, LoopbackResponse& res) {
    res.body = req.header("Content-Type") + "|" + req.body;
  });
  auto r =
      SendAndWait(WebRequest::Post(server.url("/collect"), "{\"events\":[1]}", "application/json"));
  EXPECT_EQ(r->result(), Result::Success);
  EXPECT_EQ(r->downloadHandler()->text(), "application/json|{\"events\":[1]}");
}

TEST_F(WebRequestTest, KeptRequestsShareTheNetworkThreadConcurrently) {
  // Atomic because the server's handlers run at the same time. It is never decremented, so the
  // third arrival releases all three.
  std::atomic<int> waiting{0};
  server.Get("/slow/.*", [&](const LoopbackRequest& req, LoopbackResponse& res) {
    // Each answers only once all three are in: they must be in flight together.
    ++waiting;
    // Bounded to 2000 waits of 1 ms, so a handler still answers if the others never come.
    for (int i = 0; i < 2000 && waiting < 3; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    res.body = req.path;
  });
  std::vector<std::shared_ptr<WebRequest>> rs;
  for (int i = 0; i < 3; ++i) {
    rs.push_back(WebRequest::Get(server.url("/slow/" + std::to_string(i))));
    rs.back()->SendWebRequest();
  }
  ASSERT_TRUE(RunUntil([&] { return rs[0]->isDone() && rs[1]->isDone() && rs[2]->isDone(); }));
  // Each request must get its own path back, which shows that bodies are not mixed up between
  // transfers sharing the thread.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(rs[i]->downloadHandler()->text(), "/slow/" + std::to_string(i));
  EXPECT_EQ(waiting.load(), 3);
}

TEST_F(WebRequestTest, ServedDirectoryAnswersFilesAndRefusesEscapes) {
  WriteFile(root / "cdn", "apps/a/version.txt", "1.2.3");
  // Placed beside the served directory, not in it, so only a path that climbs out of "cdn" could
  // reach it.
  WriteFile(root, "secret.txt", "keep out");
  server.ServeDirectory((root / "cdn").string(), "/cdn");
  struct Case {
    std::string path;
    long code;
    std::string text;
  };
  // "%2e%2e" decodes to "..", which would lead to the existing secret.txt. The answer is the same
  // 404 and text as for a file that does not exist.
  for (const Case& c : std::vector<Case>{
           {"/cdn/apps/a/version.txt", 200, "1.2.3"},
           {"/cdn/apps/a/missing.txt", 404, "Not Found"},
           {"/cdn/%2e%2e/secret.txt", 404, "Not Found"},
       }) {
    SCOPED_TRACE(c.path);
    auto r = SendAndWait(WebRequest::Get(server.url(c.path)));
    EXPECT_EQ(r->responseCode(), c.code);
    EXPECT_EQ(r->downloadHandler()->text(), c.text);
  }
}

// Takes its arguments by value because the coroutine outlives the call that creates it. The result
// goes through a shared string, which the test can read after the task has ended.
Task<> FetchText(std::string url, std::shared_ptr<std::string> out) {
  auto req = WebRequest::Get(url);
  // The co_await yields no value and does not throw for a failed request, so the outcome is read
  // from `req`.
  co_await req->SendWebRequest();
  *out = std::string(WebRequest::ResultName(req->result())) + ":" + req->downloadHandler()->text();
}

TEST_F(WebRequestTest, ATaskAwaitsARealTransfer) {
  server.Get("/t", [](const LoopbackRequest&, LoopbackResponse& res) { res.body = "from task"; });
  auto out = std::make_shared<std::string>();
  TaskHandle h = Runner()->StartCoroutine(FetchText(server.url("/t"), out));
  // The awaiter is never ready at once, so the task is certain to be suspended at its co_await
  // when StartCoroutine returns.
  EXPECT_TRUE(h.IsRunning());
  ASSERT_TRUE(RunUntil([&] { return !h.IsRunning(); }));
  EXPECT_EQ(*out, "Success:from task");
}

}  // namespace
}  // namespace sprout::engine
