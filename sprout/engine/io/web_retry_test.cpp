// Retries of transient failures (WebRequest::retries) on the fake transport and the manual clock.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "sprout/engine/io/web_request.h"
#include "sprout/engine/io/web_transport.h"
#include "sprout/engine/testing/fake_web.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::engine {
namespace {

using testing::FakeResponse;
using testing::FakeWeb;
using Result = WebRequest::Result;

const std::string kUrl = "https://cdn.test/file.bin";

// Sends the first 4 bytes of a 10-byte body, then nothing for 1000 frames.
FakeResponse CutOff() {
  FakeResponse r = FakeResponse::Ok("0123456789");
  r.chunkSize = 4;
  r.framesPerChunk = 1000;
  return r;
}

class WebRetryTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    FakeWeb::Install();
  }
  // Sends with two retries and runs until done (at most 10 s of game time).
  std::shared_ptr<WebRequest> SendAndRun(int retries = 2) {
    auto r = WebRequest::Get(kUrl);
    r->retries = retries;
    r->completed.Subscribe([this](WebRequest&) { ++completions; });
    r->SendWebRequest();
    for (int i = 0; i < 600 && !r->isDone(); ++i) RunFrames(1);
    return r;
  }
  std::vector<float> SendTimes() const {
    std::vector<float> t;
    for (auto& q : FakeWeb::requests()) t.push_back(q.time);
    return t;
  }
  int completions = 0;
};

TEST_F(WebRetryTest, TransientFailuresAreRetriedTwiceWithABackOffThenReported) {
  struct Case {
    const char* name;
    std::vector<FakeResponse> script;  // one response per attempt
    int requests;
    Result result;
    long code;
    std::string body;
  } cases[] = {
      {"5xx then success",
       {FakeResponse::Status(503, "busy"), FakeResponse::Status(500, "oops"),
        FakeResponse::Ok("payload")},
       3,
       Result::Success,
       200,
       "payload"},
      {"connection errors then success",
       {FakeResponse::ConnectionFailure(), FakeResponse::ConnectionFailure(),
        FakeResponse::Ok("payload")},
       3,
       Result::Success,
       200,
       "payload"},
      {"5xx three times: the last one is reported, with its body",
       {FakeResponse::Status(502, "a"), FakeResponse::Status(502, "b"),
        FakeResponse::Status(503, "last")},
       3,
       Result::ProtocolError,
       503,
       "last"},
      {"connection error three times",
       {FakeResponse::ConnectionFailure("reset"), FakeResponse::ConnectionFailure("reset"),
        FakeResponse::ConnectionFailure("reset")},
       3,
       Result::ConnectionError,
       0,
       ""},
      {"a 4xx is final",
       {FakeResponse::Status(404, "none"), FakeResponse::Ok("x")},
       1,
       Result::ProtocolError,
       404,
       "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWeb::Clear();
    for (const FakeResponse& f : c.script) FakeWeb::RespondOnce(kUrl, f);
    completions = 0;
    auto r = SendAndRun();
    ASSERT_TRUE(r->isDone());
    EXPECT_EQ(r->result(), c.result);
    EXPECT_EQ(r->responseCode(), c.code);
    EXPECT_EQ(std::string(r->downloadHandler()->data()), c.body);
    EXPECT_EQ(FakeWeb::CountRequests(kUrl), c.requests);
    EXPECT_EQ(r->retryCount(), c.requests - 1);
    EXPECT_EQ(completions, 1);
    // Half a second before the first retry, a second before the next, each stretched by up to
    // a quarter at random (and give or take the frame in which the failure is seen and the one in
    // which the new attempt is sent).
    std::vector<float> t = SendTimes();
    const float gaps[] = {0.5f, 1.0f};
    for (std::size_t i = 1; i < t.size(); ++i) {
      EXPECT_GE(t[i] - t[i - 1], gaps[i - 1]) << i;
      EXPECT_LE(t[i] - t[i - 1], gaps[i - 1] * 1.25f + 3.0f / 60) << i;
    }
  }
}

// Many requests cut off in the same frame (one outage, a fleet of clients) must not all come
// back in the same frame: their retries spread over the back-off's window.
TEST_F(WebRetryTest, RequestsFailedTogetherRetrySpreadOverTheBackOffWindow) {
  constexpr int kRequests = 40;
  std::vector<std::shared_ptr<WebRequest>> sent;
  for (int i = 0; i < kRequests; ++i) {
    std::string url = kUrl + "?n=" + std::to_string(i);
    FakeWeb::RespondOnce(url, FakeResponse::ConnectionFailure("reset"));
    FakeWeb::Respond(url, FakeResponse::Ok("payload"));
    auto r = WebRequest::Get(url);
    r->retries = 2;
    r->SendWebRequest();
    sent.push_back(r);
  }
  RunFor(2);
  std::map<std::string, std::vector<float>> times;
  for (auto& q : FakeWeb::requests()) times[q.url].push_back(q.time);
  std::set<float> retriedAt;
  for (auto& r : sent) {
    EXPECT_EQ(r->result(), Result::Success);
    const std::vector<float>& t = times[r->url()];
    ASSERT_EQ(t.size(), 2u) << r->url();
    EXPECT_GE(t[1] - t[0], 0.5f) << r->url();
    EXPECT_LE(t[1] - t[0], 0.625f + 3.0f / 60) << r->url();
    retriedAt.insert(t[1]);
  }
  // 40 draws over the 7 or 8 frames of an eighth of a second: all in a frame or two would be
  // in step.
  EXPECT_GE(retriedAt.size(), 5u);
}

TEST_F(WebRetryTest, WithoutRetriesOrForTheOverallTimeOutTheFirstFailureIsFinal) {
  FakeWeb::RespondOnce(kUrl, FakeResponse::Status(503));
  FakeWeb::Respond(kUrl, FakeResponse::Ok("later"));
  auto plain = SendAndRun(0);
  EXPECT_EQ(plain->result(), Result::ProtocolError);
  EXPECT_EQ(FakeWeb::CountRequests(kUrl), 1);

  FakeWeb::Clear();
  FakeWeb::Respond(kUrl, FakeResponse::Hang());
  auto r = WebRequest::Get(kUrl);
  r->retries = 2;
  r->timeout = 1;
  r->SendWebRequest();
  RunFor(5);
  EXPECT_EQ(r->error(), "Request timeout");
  EXPECT_EQ(FakeWeb::CountRequests(kUrl), 1);
}

TEST_F(WebRetryTest, ABodyCutOffMidwayStartsOverInTheBuffer) {
  // The first attempt sends one chunk and then nothing, so the stall limit ends it.
  FakeWeb::RespondOnce(kUrl, CutOff());
  FakeWeb::Respond(kUrl, FakeResponse::Ok("0123456789"));
  auto r = WebRequest::Get(kUrl);
  r->retries = 2;
  r->stallTimeout = 0.5f;
  r->SendWebRequest();
  RunFor(3);
  ASSERT_TRUE(r->isDone());
  EXPECT_EQ(r->result(), Result::Success);
  EXPECT_EQ(r->downloadHandler()->text(), "0123456789");
  EXPECT_EQ(r->downloadedBytes(), 10u);
  EXPECT_EQ(FakeWeb::CountRequests(kUrl), 2);
}

// A handler that streams elsewhere cannot take a body again once it has part of it.
class Streamed : public DownloadHandlerScript {
 public:
  bool ReceiveData(const char* d, std::size_t n) override {
    got.append(d, n);
    return true;
  }
  std::string got;
};

TEST_F(WebRetryTest, AHandlerThatCannotStartOverGetsTheFailure) {
  FakeWeb::RespondOnce(kUrl, CutOff());
  FakeWeb::Respond(kUrl, FakeResponse::Ok("0123456789"));
  auto h = std::make_shared<Streamed>();
  auto r = WebRequest::Get(kUrl);
  r->SetDownloadHandler(h);
  r->retries = 2;
  r->stallTimeout = 0.5f;
  r->SendWebRequest();
  RunFor(3);
  EXPECT_EQ(r->result(), Result::ConnectionError);
  EXPECT_EQ(h->got, "0123");
  EXPECT_EQ(FakeWeb::CountRequests(kUrl), 1);

  // Nothing received yet: starting over costs nothing, so a failure before the body is retried.
  FakeWeb::Clear();
  FakeWeb::RespondOnce(kUrl, FakeResponse::Status(503));
  FakeWeb::Respond(kUrl, FakeResponse::Ok("whole"));
  auto h2 = std::make_shared<Streamed>();
  auto r2 = WebRequest::Get(kUrl);
  r2->SetDownloadHandler(h2);
  r2->retries = 2;
  r2->SendWebRequest();
  RunFor(3);
  EXPECT_EQ(r2->result(), Result::Success);
  EXPECT_EQ(h2->got, "whole");
}

TEST_F(WebRetryTest, AbortDuringTheBackOffEndsTheRequestAndNothingMoreIsSent) {
  FakeWeb::Respond(kUrl, FakeResponse::Status(503));
  auto r = WebRequest::Get(kUrl);
  r->retries = 2;
  r->SendWebRequest();
  RunFrames(3);
  ASSERT_FALSE(r->isDone());
  EXPECT_EQ(FakeWeb::CountRequests(kUrl), 1);
  r->Abort();
  EXPECT_EQ(r->error(), "Request aborted");
  RunFor(3);
  EXPECT_EQ(FakeWeb::CountRequests(kUrl), 1);
}

TEST_F(WebRetryTest, ATaskAwaitingTheRequestResumesOnceWithTheFinalOutcome) {
  FakeWeb::RespondOnce(kUrl, FakeResponse::Status(500));
  FakeWeb::Respond(kUrl, FakeResponse::Ok("done"));
  struct Seen {
    int resumed = 0;
    std::string body;
  };
  auto seen = std::make_shared<Seen>();
  struct Waiter {
    static Task<> Run(std::shared_ptr<Seen> seen) {
      auto r = WebRequest::Get(kUrl);
      r->retries = 2;
      co_await r->SendWebRequest();
      ++seen->resumed;
      seen->body = r->downloadHandler()->text();
    }
  };
  Runner()->StartCoroutine(Waiter::Run(seen));
  RunFor(3);
  EXPECT_EQ(seen->resumed, 1);
  EXPECT_EQ(seen->body, "done");
}

// The offline transport answers at once, for every scheme it routes, and a retry budget does not
// hold the caller up: offline is not transient. File URLs still read.
TEST_F(WebRetryTest, OfflineRefusesEveryHttpRequestAtOnceWithoutRetries) {
  detail::SetHttpTransport(detail::OfflineTransport());
  WriteFile(dataDir, "local.txt", "here");
  for (const std::string& url : {kUrl, std::string("http://127.0.0.1:1/x")}) {
    auto r = WebRequest::Get(url);
    r->retries = 2;
    r->SendWebRequest();
    RunFrames(2);
    ASSERT_TRUE(r->isDone()) << url;
    EXPECT_EQ(r->result(), Result::ConnectionError) << url;
    EXPECT_EQ(r->error(), detail::kOfflineError) << url;
  }
  auto local = WebRequest::Get("file://" + (dataDir / "local.txt").string());
  local->SendWebRequest();
  ASSERT_TRUE(RunUntil([&] { return local->isDone(); }));
  EXPECT_EQ(local->result(), Result::Success);
  EXPECT_EQ(local->downloadHandler()->text(), "here");
  EXPECT_TRUE(FakeWeb::requests().empty());  // the world's reset puts the fake back as it was
}

}  // namespace
}  // namespace sprout::engine
