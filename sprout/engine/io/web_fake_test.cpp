// WebRequest against the scripted fake transport: every case here is exact on the manual clock.
#include <gtest/gtest.h>

#include "sprout/engine/io/web_request.h"
#include "sprout/engine/io/web_transport.h"
#include "sprout/engine/testing/fake_web.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

using testing::FakeResponse;
using testing::FakeWeb;
using Result = WebRequest::Result;

// Keeps what the request hands over, so tests can check piece sizes, byte order and the number of
// calls. With `rejectAfter` at 0 it accepts every piece.
class Recorder : public DownloadHandlerScript {
 public:
  using DownloadHandlerScript::DownloadHandlerScript;
  bool ReceiveData(const char* d, std::size_t n) override {
    chunks.push_back(n);
    // The piece is stored before the limit is tested, so the refused one counts too. With pieces
    // of 10 and `rejectAfter` 20, the first leaves 10 and is accepted; the second makes 20 and is
    // refused.
    body.append(d, n);
    if (rejectAfter == 0 || body.size() < rejectAfter) return true;
    // The reason must be set before returning false; without one the request falls back to its
    // general error text.
    if (!rejectReason.empty()) SetError(rejectReason);
    return false;
  }
  void ReceiveContentLengthHeader(std::uint64_t n) override { announced.push_back(n); }
  void CompleteContent() override { ++completes; }
  std::vector<std::size_t> chunks;
  std::string body;
  std::vector<std::uint64_t> announced;
  int completes = 0;
  std::size_t rejectAfter = 0;
  std::string rejectReason;  // set as the handler's error when it rejects
};

class WebFakeTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // World::Reset removes the fake, as the uninstall test below shows, so installing it belongs
    // after the base set-up.
    FakeWeb::Install();
  }
  // Sends with the default handler, which buffers the body, so tests can read it back through
  // downloadHandler()->text().
  std::shared_ptr<WebRequest> Send(const std::string& url) {
    auto r = WebRequest::Get(url);
    r->SendWebRequest();
    return r;
  }
};

TEST_F(WebFakeTest, ScriptedResponsesGiveTheirResults) {
  struct Case {
    FakeResponse response;
    Result result;
    long code;
    std::string error;
    std::string text;
  };
  // An unknown status such as 599 has no reason phrase, so its error ends after the code. A failed
  // connection never got a status and reports 0.
  std::vector<Case> cases = {
      {FakeResponse::Ok("hello"), Result::Success, 200, "", "hello"},
      {FakeResponse::Status(204), Result::Success, 204, "", ""},
      {FakeResponse::Status(404, "missing"), Result::ProtocolError, 404, "HTTP/1.1 404 Not Found",
       "missing"},
      {FakeResponse::Status(503), Result::ProtocolError, 503, "HTTP/1.1 503 Service Unavailable",
       ""},
      {FakeResponse::Status(599), Result::ProtocolError, 599, "HTTP/1.1 599", ""},
      {FakeResponse::ConnectionFailure("Cannot resolve destination host"), Result::ConnectionError,
       0, "Cannot resolve destination host", ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A URL per case keeps one case's script from answering another.
    std::string url = "https://cdn.test/case" + std::to_string(i);
    FakeWeb::Respond(url, cases[i].response);
    auto r = Send(url);
    // Even an instant answer or failure waits for the next frame, which leaves the caller time to
    // subscribe to `completed` after sending.
    EXPECT_FALSE(r->isDone());
    RunFrames(1);
    SCOPED_TRACE(url);
    ASSERT_TRUE(r->isDone());
    EXPECT_EQ(r->result(), cases[i].result);
    EXPECT_EQ(r->responseCode(), cases[i].code);
    EXPECT_EQ(r->error(), cases[i].error);
    EXPECT_EQ(r->downloadHandler()->text(), cases[i].text);
    EXPECT_EQ(r->downloadedBytes(), cases[i].text.size());
    // Progress reads 1 for every finished request, including one that failed without a byte.
    EXPECT_FLOAT_EQ(r->downloadProgress(), 1.0f);
  }
}

TEST_F(WebFakeTest, ResponseHeadersAreReadableInAnyCase) {
  FakeResponse resp = FakeResponse::Ok("{}");
  // The two Cache-Control entries differ in case but are one header: their values are joined with
  // a comma, in the order given.
  resp.headers = {{"ETag", "\"abc\""}, {"Cache-Control", "no-cache"}, {"cache-control", "private"}};
  FakeWeb::Respond("https://cdn.test/h", resp);
  auto r = Send("https://cdn.test/h");
  RunFrames(1);
  EXPECT_EQ(r->ResponseHeader("etag"), "\"abc\"");
  EXPECT_EQ(r->ResponseHeader("CACHE-CONTROL"), "no-cache, private");
  // The script sets no Content-Length; this is the size of the two-byte body "{}", which the fake
  // announces itself.
  EXPECT_EQ(r->ResponseHeader("Content-Length"), "2");
  EXPECT_EQ(r->ResponseHeader("X-Missing"), std::nullopt);
}

TEST_F(WebFakeTest, ExactBeatsPrefixLongestPrefixWinsOnceComesFirstDefaultIs404) {
  FakeWeb::RespondPrefix("https://cdn.test/", FakeResponse::Ok("short"));
  FakeWeb::RespondPrefix("https://cdn.test/apps/", FakeResponse::Ok("long"));
  FakeWeb::Respond("https://cdn.test/apps/a.json", FakeResponse::Ok("exact"));
  FakeWeb::RespondOnce("https://cdn.test/apps/a.json", FakeResponse::Status(500));
  FakeWeb::RespondOnce("https://cdn.test/apps/a.json", FakeResponse::Ok("second"));

  // The order of the rows matters: each request to a.json uses up one one-shot answer, first the
  // 500 and then "second", before the lasting exact route shows.
  std::vector<std::pair<std::string, std::string>> expect = {
      {"https://cdn.test/apps/a.json", ""},  // the first one-shot: 500
      {"https://cdn.test/apps/a.json", "second"}, {"https://cdn.test/apps/a.json", "exact"},
      {"https://cdn.test/apps/b.json", "long"},   {"https://cdn.test/other", "short"},
  };
  for (auto& [url, text] : expect) {
    auto r = Send(url);
    RunFrames(1);
    EXPECT_EQ(r->downloadHandler()->text(), text) << url;
  }
  auto r = Send("https://elsewhere.test/x");
  RunFrames(1);
  EXPECT_EQ(r->result(), Result::ProtocolError);
  EXPECT_EQ(r->responseCode(), 404);
  // Counts the three requests for this exact URL, whichever script answered; b.json is not among
  // them.
  EXPECT_EQ(FakeWeb::CountRequests("https://cdn.test/apps/a.json"), 3);
}

TEST_F(WebFakeTest, ChunkedBodyArrivesOneChunkPerFrameWithProgress) {
  std::string body(95, 'x');
  // The letters repeat every 26 bytes while pieces are 10 long, so a swapped or doubled piece
  // would change the body.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = char('a' + i % 26);
  FakeResponse resp = FakeResponse::Ok(body);
  // 95 bytes in pieces of 10 take ten frames: nine full pieces make 90, and the tenth frame brings
  // the last 5 and the end of the request.
  resp.chunkSize = 10;
  FakeWeb::Respond("https://cdn.test/c", resp);
  auto rec = std::make_shared<Recorder>();
  auto r = WebRequest::Get("https://cdn.test/c");
  r->SetDownloadHandler(rec);
  auto op = r->SendWebRequest();
  RunFrames(1);
  EXPECT_EQ(rec->announced, std::vector<std::uint64_t>{95});
  EXPECT_EQ(rec->body.size(), 10u);
  EXPECT_NEAR(op.progress(), 10.0f / 95.0f, 1e-6);
  RunFrames(8);
  EXPECT_FALSE(r->isDone());
  RunFrames(1);
  ASSERT_TRUE(r->isDone());
  EXPECT_EQ(r->result(), Result::Success);
  EXPECT_EQ(rec->body, body);
  EXPECT_EQ(rec->chunks, (std::vector<std::size_t>{10, 10, 10, 10, 10, 10, 10, 10, 10, 5}));
  EXPECT_EQ(rec->completes, 1);
}

TEST_F(WebFakeTest, ScriptHandlerBufferSizeCutsPieces) {
  FakeWeb::Respond("https://cdn.test/b", FakeResponse::Ok(std::string(1000, 'q')));
  // The number is the handler's buffer size. The whole body arrives in one frame but is handed
  // over in calls of at most 300 bytes, so 1000 becomes three full pieces and one of 100.
  auto rec = std::make_shared<Recorder>(300);
  auto r = WebRequest::Get("https://cdn.test/b");
  r->SetDownloadHandler(rec);
  r->SendWebRequest();
  RunFrames(1);
  EXPECT_EQ(rec->chunks, (std::vector<std::size_t>{300, 300, 300, 100}));
  EXPECT_EQ(rec->body, std::string(1000, 'q'));
}

TEST_F(WebFakeTest, UnannouncedLengthSkipsTheLengthCall) {
  FakeResponse resp = FakeResponse::Ok("abc");
  resp.announceLength = false;
  FakeWeb::Respond("https://cdn.test/n", resp);
  auto rec = std::make_shared<Recorder>();
  auto r = WebRequest::Get("https://cdn.test/n");
  r->SetDownloadHandler(rec);
  r->SendWebRequest();
  RunFrames(1);
  // Without an announced length the handler's length call is left out, not made with 0.
  EXPECT_TRUE(rec->announced.empty());
  EXPECT_EQ(rec->body, "abc");
  EXPECT_EQ(r->result(), Result::Success);
}

TEST_F(WebFakeTest, DelaysCountFramesOrUnscaledSeconds) {
  FakeResponse byFrames = FakeResponse::Ok("f");
  byFrames.delayFrames = 5;
  FakeResponse bySeconds = FakeResponse::Ok("s");
  bySeconds.delaySeconds = 2.0;
  FakeWeb::Respond("https://cdn.test/frames", byFrames);
  FakeWeb::Respond("https://cdn.test/seconds", bySeconds);
  Time::setTimeScale(0.5f);  // network delays do not slow down with the game
  auto f = Send("https://cdn.test/frames");
  auto s = Send("https://cdn.test/seconds");
  RunFrames(4);
  EXPECT_FALSE(f->isDone());
  RunFrames(1);
  EXPECT_TRUE(f->isDone());
  // Five frames have run, so this reaches frame 119. At 60 frames a second the 2 s delay ends on
  // frame 120; if it followed the halved time scale, it would take 240.
  RunFrames(119 - 5);
  EXPECT_FALSE(s->isDone());
  RunFrames(1);
  EXPECT_TRUE(s->isDone());
  EXPECT_EQ(s->downloadHandler()->text(), "s");
}

TEST_F(WebFakeTest, TimeoutEndsARequestThatNeverAnswers) {
  FakeWeb::Respond("https://cdn.test/hang", FakeResponse::Hang());
  auto r = WebRequest::Get("https://cdn.test/hang");
  r->timeout = 5;
  r->SendWebRequest();
  // The time-out of 5 s is 300 frames, so after 299 the request must still be waiting.
  RunFrames(299);
  EXPECT_FALSE(r->isDone());
  RunFrames(1);
  ASSERT_TRUE(r->isDone());
  EXPECT_EQ(r->result(), Result::ConnectionError);
  EXPECT_EQ(r->error(), "Request timeout");
  // The transfer itself has to be gone from the transport, not merely reported as failed.
  EXPECT_EQ(FakeWeb::inFlight(), 0);
}

TEST_F(WebFakeTest, TimeoutCutsASlowBodyButKeepsTheStatus) {
  FakeResponse slow = FakeResponse::Ok(std::string(100, 'z'));
  // The body needs 100 frames and the time-out allows 60. Unlike a stall limit, it runs on
  // although bytes keep arriving.
  slow.chunkSize = 1;  // 100 frames
  FakeWeb::Respond("https://cdn.test/slow", slow);
  auto r = WebRequest::Get("https://cdn.test/slow");
  r->timeout = 1;
  r->SendWebRequest();
  RunFrames(60);
  EXPECT_EQ(r->result(), Result::ConnectionError);
  EXPECT_EQ(r->error(), "Request timeout");
  // The status came in before the cut, so it stays readable beside the connection error.
  EXPECT_EQ(r->responseCode(), 200);
  EXPECT_LT(r->downloadedBytes(), 100u);
}

// Without a time-out of its own a request still ends: 30 s with no byte is a stall. The limit
// counts from the last byte, so a slow body that keeps arriving is no stall.
TEST_F(WebFakeTest, StallLimitEndsASilentScriptButNotASlowBody) {
  FakeWeb::Respond("https://cdn.test/hang", FakeResponse::Hang());
  FakeResponse late = FakeResponse::Ok("late");
  // Longer than the default stall limit of 30 s, so this answer comes too late to be seen.
  late.delaySeconds = 40;
  FakeWeb::Respond("https://cdn.test/late", late);
  FakeResponse slow = FakeResponse::Ok(std::string(6, 's'));
  slow.chunkSize = 1;
  slow.framesPerChunk = 30;  // a byte every 0.5 s: 3 s in all
  FakeWeb::Respond("https://cdn.test/slow", slow);

  auto hang = Send("https://cdn.test/hang");
  auto lateReq = Send("https://cdn.test/late");
  auto slowReq = WebRequest::Get("https://cdn.test/slow");
  // Shorter than the 3 s the body takes but longer than the 0.5 s between its bytes, so a limit
  // counted from the start would fail here.
  slowReq->stallTimeout = 1;
  slowReq->SendWebRequest();
  EXPECT_FLOAT_EQ(hang->stallTimeout, WebRequest::kDefaultStallTimeout);
  EXPECT_FLOAT_EQ(hang->connectTimeout, WebRequest::kDefaultConnectTimeout);
  // Reads the value the transport was given, which shows that the default is passed on and not
  // just stored in the request.
  EXPECT_EQ(detail::TransferOf(*hang)->spec().stallTimeoutSeconds, 30.0);

  // 1799 frames, one short of 30 s; the single frame further down crosses the limit.
  RunFrames(30 * 60 - 1);
  EXPECT_FALSE(hang->isDone());
  EXPECT_FALSE(lateReq->isDone());
  EXPECT_EQ(slowReq->result(), Result::Success);
  EXPECT_EQ(slowReq->downloadHandler()->text(), "ssssss");
  RunFrames(1);
  for (auto& r : {hang, lateReq}) {
    ASSERT_TRUE(r->isDone()) << r->url();
    EXPECT_EQ(r->result(), Result::ConnectionError);
    EXPECT_EQ(r->error(), "Transfer stalled: no data for 30 s");
    EXPECT_EQ(r->responseCode(), 0);
  }
  EXPECT_EQ(FakeWeb::inFlight(), 0);
}

TEST_F(WebFakeTest, StallLimitCountsFromTheLastByteAndZeroTurnsItOff) {
  FakeResponse stops = FakeResponse::Ok("abcdef");
  stops.chunkSize = 3;
  stops.framesPerChunk = 600;  // half the body, then 10 s of nothing
  FakeWeb::Respond("https://cdn.test/stops", stops);
  FakeWeb::Respond("https://cdn.test/hang", FakeResponse::Hang());
  auto cut = WebRequest::Get("https://cdn.test/stops");
  cut->stallTimeout = 2;
  cut->SendWebRequest();
  auto forever = WebRequest::Get("https://cdn.test/hang");
  forever->stallTimeout = 0;
  forever->lowSpeedLimit = 0;  // else the minimum rate would end it
  forever->SendWebRequest();
  RunFrames(2 * 60);
  EXPECT_FALSE(cut->isDone());
  // The first piece arrived shortly after the send, so 2 s from that byte end slightly past frame
  // 120; the two extra frames cover the difference.
  RunFrames(2);
  EXPECT_EQ(cut->result(), Result::ConnectionError);
  EXPECT_EQ(cut->error(), "Transfer stalled: no data for 2 s");
  EXPECT_EQ(cut->responseCode(), 200);
  EXPECT_EQ(cut->downloadedBytes(), 3u);
  // Two minutes of silence, four times the default stall limit, must leave this request running.
  RunFor(120);
  EXPECT_FALSE(forever->isDone());
  // With both limits off nothing else would end this request, so the test does.
  forever->Abort();
}

// The minimum rate: a body that keeps arriving, but too slowly, ends once a whole window has
// moved less than the rate asks; one at the rate, or with the minimum off, runs to its end.
TEST_F(WebFakeTest, MinimumRateEndsATrickleButNotABodyAtTheRate) {
  struct Case {
    const char* name;
    int framesPerChunk;  // one byte each, 60 frames a second
    std::uint32_t limit;
    float seconds;
    double endsAfter;  // seconds; 0: runs to its end
  };
  // The first row moves about 2 bytes in its 4 s window where 1 byte/s asks for 4, so it is cut.
  // The second finishes its 8 bytes in a few frames. In the last two a zero limit or a zero window
  // turns the check off.
  const Case cases[] = {
      {"a byte every 2 s under 1 byte/s over 4 s", 120, 1, 4, 4},
      {"a byte a frame under 10 bytes/s over 2 s", 1, 10, 2, 0},
      {"a byte every 2 s, minimum off", 120, 0, 4, 0},
      {"a byte every 2 s, no window", 120, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeResponse trickle = FakeResponse::Ok(std::string(8, 't'));
    trickle.chunkSize = 1;
    trickle.framesPerChunk = c.framesPerChunk;
    FakeWeb::Respond("https://cdn.test/trickle", trickle);
    auto r = WebRequest::Get("https://cdn.test/trickle");
    r->lowSpeedLimit = c.limit;
    r->lowSpeedTime = c.seconds;
    r->SendWebRequest();
    if (c.endsAfter > 0) {
      // Checks just before and just after the expected end, here at 3.9 s and 4.1 s, so small
      // differences in when the window starts do not matter.
      RunFor(float(c.endsAfter) - 0.1f);
      EXPECT_FALSE(r->isDone());
      RunFor(0.2f);
      ASSERT_TRUE(r->isDone());
      EXPECT_EQ(r->result(), Result::ConnectionError);
      // The text holds the first row's numbers, so another row with `endsAfter` set would have to
      // use the same limit and window.
      EXPECT_EQ(r->error(), "Transfer stalled: below 1 bytes/s for 4 s");
      EXPECT_EQ(r->responseCode(), 200);
      EXPECT_LT(r->downloadedBytes(), 8u);
    } else {
      // Long enough for the slowest rows: 8 bytes at one every 2 s take 16 s.
      RunFor(20);
      EXPECT_EQ(r->result(), Result::Success) << r->error();
      EXPECT_EQ(r->downloadedBytes(), 8u);
    }
  }
  EXPECT_EQ(FakeWeb::inFlight(), 0);
}

// Requests start with the documented minimum rate.
TEST_F(WebFakeTest, RequestsStartWithTheDefaultMinimumRate) {
  auto r = WebRequest::Get("https://cdn.test/x");
  EXPECT_EQ(r->lowSpeedLimit, WebRequest::kDefaultLowSpeedLimit);
  EXPECT_FLOAT_EQ(r->lowSpeedTime, WebRequest::kDefaultLowSpeedTime);
  r->SendWebRequest();
  // The check works on bytes per window, rate times time: 1024 bytes/s over 30 s is 30720 bytes.
  EXPECT_EQ(detail::TransferOf(*r)->spec().LowSpeedWindowBytes(), 1024.0 * 30);
  // No script matches this URL, so the default 404 ends the request within these frames.
  RunFrames(2);
}

TEST_F(WebFakeTest, AbortEndsTheRequestAtOnce) {
  FakeWeb::Respond("https://cdn.test/hang", FakeResponse::Hang());
  auto r = Send("https://cdn.test/hang");
  int completions = 0;
  r->completed += [&](WebRequest&) { ++completions; };
  RunFrames(3);
  r->Abort();
  // No frame runs between Abort and these checks: the result, the error and the removal from the
  // transport are immediate.
  EXPECT_TRUE(r->isDone());
  EXPECT_EQ(r->result(), Result::ConnectionError);
  EXPECT_EQ(r->error(), "Request aborted");
  EXPECT_EQ(FakeWeb::inFlight(), 0);
  r->Abort();
  // A second completion might come only with a later frame, so frames are run before counting.
  RunFrames(2);
  EXPECT_EQ(completions, 1);
}

TEST_F(WebFakeTest, RecordsWhatWasSentAndWhen) {
  // Moves the clock on first, so the recorded frame and time differ from zero: 30 frames at 60 a
  // second are 0.5 s.
  RunFrames(30);
  auto r = WebRequest::Post("https://collect.test/batch", "[1,2]", "application/json");
  r->SetRequestHeader("X-Api-Key", "k1");
  r->SendWebRequest();
  RunFrames(1);
  ASSERT_EQ(FakeWeb::requests().size(), 1u);
  const auto& rec = FakeWeb::requests()[0];
  EXPECT_EQ(rec.url, "https://collect.test/batch");
  EXPECT_EQ(rec.method, "POST");
  EXPECT_EQ(rec.body, "[1,2]");
  EXPECT_EQ(rec.header("content-type"), "application/json");
  EXPECT_EQ(rec.header("x-api-key"), "k1");
  EXPECT_EQ(rec.frame, 30);
  EXPECT_NEAR(rec.time, 0.5f, 1e-4);
  EXPECT_EQ(FakeWeb::RequestsWithPrefix("https://collect.test/").size(), 1u);
}

TEST_F(WebFakeTest, HeadersWithLineBreaksAreRefused) {
  auto r = WebRequest::Get("https://cdn.test/x");
  r->SetRequestHeader("X-Ok", "1");
  // Sent as it stands, the line break would end this header and begin another one. The whole
  // header is dropped, not shortened.
  r->SetRequestHeader("X-Bad", "1\r\nInjected: yes");
  r->SetRequestHeader("X-Bad2\n", "1");
  r->SetRequestHeader("x-ok", "2");  // same name, any case: replaced
  r->SendWebRequest();
  RunFrames(1);
  ASSERT_EQ(FakeWeb::requests().size(), 1u);
  // One header is left: it keeps the spelling of the first call, "X-Ok", with the value of the
  // last, "2".
  EXPECT_EQ(FakeWeb::requests()[0].headers, (WebRequest::Headers{{"X-Ok", "2"}}));
  EXPECT_EQ(CountLog("WebRequest: refused request header with invalid characters: X-Bad"), 1);
  EXPECT_EQ(CountLog("WebRequest: refused request header with invalid characters: X-Bad2"), 1);
}

TEST_F(WebFakeTest, SendingTwiceStartsOneTransfer) {
  FakeWeb::Respond("https://cdn.test/once", FakeResponse::Ok("1"));
  auto r = WebRequest::Get("https://cdn.test/once");
  auto a = r->SendWebRequest();
  auto b = r->SendWebRequest();
  // The second call starts nothing and returns an operation on the same request, so waiting on
  // either one works.
  EXPECT_EQ(a.webRequest(), b.webRequest());
  RunFrames(2);
  EXPECT_EQ(FakeWeb::CountRequests("https://cdn.test/once"), 1);
  EXPECT_TRUE(b.isDone());
}

TEST_F(WebFakeTest, HandlerRejectionAndHandlerErrorAreDataProcessingErrors) {
  FakeResponse resp = FakeResponse::Ok(std::string(50, 'a'));
  resp.chunkSize = 10;
  FakeWeb::Respond("https://cdn.test/r", resp);
  auto rec = std::make_shared<Recorder>();
  rec->rejectAfter = 20;
  auto r = WebRequest::Get("https://cdn.test/r");
  r->SetDownloadHandler(rec);
  r->SendWebRequest();
  RunFrames(10);
  EXPECT_EQ(r->result(), Result::DataProcessingError);
  EXPECT_EQ(r->error(), "Failed to receive data");
  EXPECT_EQ(rec->body.size(), 20u);
  // CompleteContent is for whole bodies, so a handler that refused a piece is not told that its
  // content is complete.
  EXPECT_EQ(rec->completes, 0);
  EXPECT_EQ(FakeWeb::inFlight(), 0);

  // A handler that cannot use a complete body (an image that does not decode) reports it.
  struct Picky : DownloadHandlerBuffer {
    // The transfer itself succeeded by now; an error set in this call still turns the result into
    // a failure.
    void CompleteContent() override { SetError("Cannot decode image"); }
  };
  FakeWeb::Respond("https://cdn.test/img", FakeResponse::Ok("not an image"));
  auto img = WebRequest::Get("https://cdn.test/img");
  img->SetDownloadHandler(std::make_shared<Picky>());
  img->SendWebRequest();
  RunFrames(1);
  EXPECT_EQ(img->result(), Result::DataProcessingError);
  EXPECT_EQ(img->error(), "Cannot decode image");
}

// A handler that says why it refused a piece (the disk is full) keeps its reason: the request's
// error is what the log of a failed download shows.
TEST_F(WebFakeTest, AHandlerRefusingAPieceGivesTheRequestItsReason) {
  FakeResponse resp = FakeResponse::Ok(std::string(50, 'a'));
  resp.chunkSize = 10;
  FakeWeb::Respond("https://cdn.test/r", resp);
  auto rec = std::make_shared<Recorder>();
  // The same script and limit as in the test above, so the reason is the one difference and must
  // replace the general text.
  rec->rejectAfter = 20;
  rec->rejectReason = "write failed: No space left on device";
  auto r = WebRequest::Get("https://cdn.test/r");
  r->SetDownloadHandler(rec);
  r->SendWebRequest();
  RunFrames(10);
  EXPECT_EQ(r->result(), Result::DataProcessingError);
  EXPECT_EQ(r->error(), "write failed: No space left on device");
  EXPECT_EQ(FakeWeb::inFlight(), 0);
}

TEST_F(WebFakeTest, AThrowingOrAbortingHandlerEndsOnlyItsRequest) {
  struct Thrower : DownloadHandlerScript {
    // The exception must not leave the frame loop: the request catches it and adds its message to
    // the error.
    bool ReceiveData(const char*, std::size_t) override { throw std::runtime_error("disk full"); }
  };
  struct Aborter : DownloadHandlerScript {
    explicit Aborter(std::size_t n) : DownloadHandlerScript(n) {}
    bool ReceiveData(const char*, std::size_t n) override {
      got += n;
      // Aborts the request from inside its own delivery, so the request has to notice the change
      // when this call returns, even though the answer is true.
      if (request) request->Abort();
      return true;
    }
    // A plain pointer, because the request already holds the handler; a shared_ptr back would make
    // an ownership cycle.
    WebRequest* request = nullptr;
    std::size_t got = 0;
  };
  FakeWeb::RespondPrefix("https://cdn.test/", FakeResponse::Ok(std::string(100, 'x')));
  auto bad = WebRequest::Get("https://cdn.test/throw");
  bad->SetDownloadHandler(std::make_shared<Thrower>());
  bad->SendWebRequest();
  // Cuts the 100 bytes into ten pieces that would all be delivered in one frame, so nine are still
  // waiting when the first one aborts.
  auto aborter = std::make_shared<Aborter>(10);
  auto self = WebRequest::Get("https://cdn.test/abort");
  aborter->request = self.get();
  self->SetDownloadHandler(aborter);
  self->SendWebRequest();
  // Shares the frame with the two failing requests, to show that neither stops the delivery to
  // others.
  auto good = Send("https://cdn.test/fine");
  RunFrames(1);
  EXPECT_EQ(bad->result(), Result::DataProcessingError);
  EXPECT_EQ(bad->error(), "Download handler failed: disk full");
  EXPECT_EQ(self->error(), "Request aborted");
  EXPECT_EQ(aborter->got, 10u);  // no pieces after the abort
  EXPECT_EQ(good->result(), Result::Success);
}

TEST_F(WebFakeTest, UnsupportedOrEmptyUrlsFailOnTheNextFrame) {
  for (std::string url : {"ftp://host/file", "", "jar:file:///x!/y"}) {
    auto r = Send(url);
    EXPECT_FALSE(r->isDone()) << url;
    RunFrames(1);
    EXPECT_EQ(r->result(), Result::ConnectionError) << url;
    EXPECT_FALSE(r->error().empty()) << url;
    EXPECT_EQ(r->responseCode(), 0) << url;
  }
  // Such URLs are refused before the transport sees them, so the fake has recorded nothing.
  EXPECT_TRUE(FakeWeb::requests().empty());
}

TEST_F(WebFakeTest, ARequestNobodyHoldsStillRunsToItsEnd) {
  FakeWeb::Respond("https://cdn.test/fire", FakeResponse::Ok("done"));
  std::string got;
  {
    // The test's own reference ends with this block, so whatever runs the transfer must keep the
    // request and its handler alive until `completed` has fired.
    auto r = WebRequest::Get("https://cdn.test/fire");
    r->completed += [&](WebRequest& req) { got = req.downloadHandler()->text(); };
    r->SendWebRequest();
  }
  RunFrames(1);
  EXPECT_EQ(got, "done");
}

TEST_F(WebFakeTest, UninstallAbortsInFlightAndResetForgetsEverything) {
  FakeWeb::Respond("https://cdn.test/hang", FakeResponse::Hang());
  auto r = Send("https://cdn.test/hang");
  RunFrames(1);
  FakeWeb::Uninstall();
  RunFrames(1);
  EXPECT_EQ(r->result(), Result::ConnectionError);
  EXPECT_EQ(r->error(), "Request aborted");
  EXPECT_FALSE(FakeWeb::installed());

  FakeWeb::Install();
  FakeWeb::Respond("https://cdn.test/a", FakeResponse::Ok("a"));
  auto pending = Send("https://cdn.test/hang");
  World::Reset();
  // No frame runs after the reset, so the pending request must have been ended by the reset
  // itself.
  EXPECT_FALSE(FakeWeb::installed());
  EXPECT_TRUE(FakeWeb::requests().empty());
  EXPECT_EQ(pending->result(), Result::ConnectionError);
  FakeWeb::Install();
  // This URL had an answer before the reset; getting the default 404 shows that routes do not
  // survive into a new install.
  auto after = Send("https://cdn.test/a");
  RunFrames(1);
  EXPECT_EQ(after->responseCode(), 404);  // the script was forgotten
}

// Takes its arguments by value, since a coroutine outlives the call that starts it and references
// to the caller's temporaries would dangle. Results go through shared pointers, which stay
// readable after the task has ended or was stopped.
Task<> Fetch(std::string url, std::shared_ptr<std::string> out, std::shared_ptr<long> frame) {
  auto req = WebRequest::Get(url);
  co_await req->SendWebRequest();
  *out = WebRequest::ResultName(req->result()) + std::string(":") + req->downloadHandler()->text();
  *frame = Time::frameCount();
}

TEST_F(WebFakeTest, ATaskAwaitsTheRequest) {
  FakeResponse resp = FakeResponse::Ok("payload");
  resp.delayFrames = 3;
  FakeWeb::Respond("https://cdn.test/t", resp);
  auto out = std::make_shared<std::string>();
  // The frame starts at -1, a value no real frame has, so a task that never resumed can be told
  // apart.
  auto frame = std::make_shared<long>(-1);
  TaskHandle h = Runner()->StartCoroutine(Fetch("https://cdn.test/t", out, frame));
  RunFrames(2);
  EXPECT_TRUE(h.IsRunning());
  RunFrames(2);
  EXPECT_FALSE(h.IsRunning());
  EXPECT_EQ(*out, "Success:payload");
  EXPECT_EQ(*frame, 3);  // resumed in the frame the response was delivered
}

TEST_F(WebFakeTest, StoppingTheTaskLeavesTheRequestRunning) {
  FakeResponse resp = FakeResponse::Ok("late");
  resp.delayFrames = 5;
  FakeWeb::Respond("https://cdn.test/s", resp);
  auto out = std::make_shared<std::string>();
  auto frame = std::make_shared<long>(-1);
  TaskHandle h = Runner()->StartCoroutine(Fetch("https://cdn.test/s", out, frame));
  RunFrames(1);
  // Destroys the waiting coroutine and with it the local reference to the request. The answer is
  // due after 5 frames, so the transfer is still under way here.
  Runner()->StopCoroutine(h);
  RunFrames(10);
  // Still empty, because the lines after the co_await did not run, while the transfer itself has
  // left the transport.
  EXPECT_TRUE(out->empty());
  EXPECT_EQ(FakeWeb::inFlight(), 0);
  EXPECT_EQ(FakeWeb::CountRequests("https://cdn.test/s"), 1);
}

// A handler that is still busy with what it was given (a file written on a worker) is handed
// nothing more until it is ready; the body then arrives whole and in order.
TEST_F(WebFakeTest, ABusyHandlerIsHandedNothingUntilItIsReady) {
  class Busy : public Recorder {
   public:
    bool ReadyForData() const override { return ready; }
    bool ready = true;
  };
  FakeResponse r = FakeResponse::Ok("abcdefghij");
  // Five pieces of 2 bytes need several frames, so after two frames the handler holds a part of
  // the body and can be made busy in the middle.
  r.chunkSize = 2;
  FakeWeb::Respond("http://x.test/busy", r);
  auto req = WebRequest::Get("http://x.test/busy");
  auto handler = std::make_shared<Busy>();
  req->SetDownloadHandler(handler);
  req->SendWebRequest();
  RunFrames(2);
  const std::size_t before = handler->body.size();
  EXPECT_GT(before, 0u);
  handler->ready = false;
  RunFrames(10);  // the fake has produced the rest meanwhile
  EXPECT_EQ(handler->body.size(), before);
  // The request may not finish while pieces wait for the handler, even if the transport has
  // nothing more to send.
  EXPECT_FALSE(req->isDone());
  handler->ready = true;
  RunFrames(10);
  EXPECT_TRUE(req->isDone());
  EXPECT_EQ(req->result(), Result::Success);
  EXPECT_EQ(handler->body, "abcdefghij");
  EXPECT_EQ(handler->completes, 1);
}

}  // namespace
}  // namespace sprout::engine
