#include "sprout/host/remote_config_client.h"

#include <gtest/gtest.h>

#include "sprout/engine/core/clock.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/testing/fake_web.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::host {
namespace {

using sprout::engine::testing::FakeResponse;
using sprout::engine::testing::FakeWeb;

constexpr const char* kUrl = "https://config.test/remote.json";

class RemoteConfigClientTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    FakeWeb::Install();
    now = 1700000000000;
    engine::Clock::SetForTest([this] { return now; });
    UseSource(kUrl);
  }
  static void UseSource(const std::string& source) {
    RemoteConfigClient::Settings s;
    s.source = source;
    RemoteConfigClient::Configure(s);
  }
  // Fetches and runs frames until the fetch has finished.
  std::shared_ptr<AsyncOp> Fetch(std::int64_t expiration = 0) {
    auto op = RemoteConfigClient::DefaultInstance().FetchAsync(expiration);
    EXPECT_TRUE(RunUntil([&] { return op->IsCompleted(); }, 5));
    return op;
  }
  // A fresh start of the program: a world reset keeps the data directory.
  void Restart() {
    engine::World::Reset();
    FakeWeb::Install();
    engine::Clock::SetForTest([this] { return now; });
    UseSource(kUrl);
  }
  std::int64_t now;
};

TEST_F(RemoteConfigClientTest, FetchedValuesBecomeActiveOnActivate) {
  FakeWeb::Respond(
      kUrl, FakeResponse::Ok(R"({"main_app_urls":"a,b","common_key":{"CloseBtns":[]},"n":3})"));
  auto& client = RemoteConfigClient::DefaultInstance();
  client.SetDefaultsAsync({{"main_app_urls", "default"}});
  EXPECT_EQ(client.GetValue("main_app_urls").StringValue, "default");
  EXPECT_EQ(client.GetValue("main_app_urls").Source, ValueSource::DefaultValue);
  EXPECT_EQ(client.Info().LastFetchStatus, FetchStatus::Pending);

  auto op = Fetch();
  EXPECT_FALSE(op->IsFaulted());
  EXPECT_EQ(client.Info().LastFetchStatus, FetchStatus::Success);
  EXPECT_EQ(client.Info().FetchTime, now);
  EXPECT_EQ(client.GetValue("main_app_urls").StringValue, "default");  // fetched, not active yet

  client.ActivateAsync();
  EXPECT_EQ(client.GetValue("main_app_urls").StringValue, "a,b");
  EXPECT_EQ(client.GetValue("main_app_urls").Source, ValueSource::RemoteValue);
  // Values that are not strings read as their JSON text.
  EXPECT_EQ(client.GetValue("common_key").StringValue, R"({"CloseBtns":[]})");
  EXPECT_EQ(client.GetValue("n").StringValue, "3");
  EXPECT_EQ(client.GetValue("unknown").StringValue, "");
  EXPECT_EQ(client.GetValue("unknown").Source, ValueSource::StaticValue);
}

TEST_F(RemoteConfigClientTest, AFailedFetchKeepsThePreviousValues) {
  struct Case {
    const char* name;
    FakeResponse response;
    std::string source = kUrl;
  };
  const std::vector<Case> cases = {
      {"http error", FakeResponse::Status(500, R"({"k":"bad"})")},
      {"connection error", FakeResponse::ConnectionFailure()},
      {"not json", FakeResponse::Ok("{oops")},
      {"not an object", FakeResponse::Ok(R"(["k","bad"])")},
      {"no source", FakeResponse::Ok(R"({"k":"bad"})"), ""},
      // Well-formed, but larger than a document may be.
      {"too large",
       FakeResponse::Ok(R"({"k":")" + std::string(RemoteConfigClient::kMaxDocumentBytes, 'x') +
                        R"("})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWeb::Clear();
    UseSource(kUrl);
    FakeWeb::RespondOnce(kUrl, FakeResponse::Ok(R"({"k":"good"})"));
    auto& client = RemoteConfigClient::DefaultInstance();
    Fetch();
    client.ActivateAsync();
    ASSERT_EQ(client.GetValue("k").StringValue, "good");
    std::int64_t goodTime = client.Info().FetchTime;

    now += 1000;
    UseSource(c.source);
    FakeWeb::Respond(kUrl, c.response);
    auto op = Fetch();
    EXPECT_TRUE(op->IsFaulted());
    EXPECT_EQ(client.Info().LastFetchStatus, FetchStatus::Failure);
    EXPECT_FALSE(client.Info().LastFetchFailureReason.empty());
    EXPECT_EQ(client.Info().FetchTime, goodTime);
    client.ActivateAsync();
    EXPECT_EQ(client.GetValue("k").StringValue, "good");
  }
}

TEST_F(RemoteConfigClientTest, ActiveValuesPersistUntilAFetchSucceeds) {
  FakeWeb::Respond(kUrl, FakeResponse::Ok(R"({"k":"one"})"));
  Fetch();
  RemoteConfigClient::DefaultInstance().ActivateAsync();

  Restart();
  FakeWeb::Respond(kUrl, FakeResponse::Status(404));
  auto& client = RemoteConfigClient::DefaultInstance();
  EXPECT_EQ(client.GetValue("k").StringValue, "one");
  Fetch();
  client.ActivateAsync();
  EXPECT_EQ(client.GetValue("k").StringValue, "one");

  FakeWeb::Respond(kUrl, FakeResponse::Ok(R"({"k":"two"})"));
  Fetch();
  client.ActivateAsync();
  Restart();
  EXPECT_EQ(RemoteConfigClient::DefaultInstance().GetValue("k").StringValue, "two");
}

TEST_F(RemoteConfigClientTest, ABrokenPersistedFileIsIgnoredWithAWarning) {
  WriteFile(dataDir, RemoteConfigClient::kFileName, "{broken");
  EXPECT_EQ(RemoteConfigClient::DefaultInstance().GetValue("k").StringValue, "");
  EXPECT_EQ(logs().back().type, engine::LogType::Warning);
}

TEST_F(RemoteConfigClientTest, AnOversizedPersistedFileIsIgnoredUnread) {
  const std::string big = R"({"fetchTime":1,"values":{"k":")" +
                          std::string(RemoteConfigClient::kMaxStoredBytes, 'x') + R"("}})";
  WriteFile(dataDir, RemoteConfigClient::kFileName, big);
  EXPECT_EQ(RemoteConfigClient::DefaultInstance().GetValue("k").StringValue, "");
  EXPECT_EQ(logs().back().type, engine::LogType::Warning);
  EXPECT_NE(logs().back().text.find(std::to_string(big.size()) + " bytes, the limit is "),
            std::string::npos)
      << logs().back().text;
}

TEST_F(RemoteConfigClientTest, CacheExpirationServesARecentFetchWithoutARequest) {
  FakeWeb::Respond(kUrl, FakeResponse::Ok(R"({"k":"v"})"));
  Fetch(3600);
  EXPECT_EQ(FakeWeb::CountRequests(kUrl), 1);
  now += 1000;
  auto op = RemoteConfigClient::DefaultInstance().FetchAsync(3600);
  EXPECT_TRUE(op->IsCompleted());
  EXPECT_EQ(FakeWeb::CountRequests(kUrl), 1);
  Fetch(0);  // zero expiration always asks
  EXPECT_EQ(FakeWeb::CountRequests(kUrl), 2);
}

TEST_F(RemoteConfigClientTest, FetchesFromAFileToo) {
  auto path = WriteFile(root, "remote.json", R"({"k":"from file"})");
  UseSource(path.string());
  Fetch();
  RemoteConfigClient::DefaultInstance().ActivateAsync();
  EXPECT_EQ(RemoteConfigClient::DefaultInstance().GetValue("k").StringValue, "from file");
}

TEST(AsyncOpTest, ContinuationsRunOnCompletionOrAtOnce) {
  auto op = std::make_shared<AsyncOp>();
  std::vector<std::string> order;
  auto after = op->ContinueWithOnMainThread(
      [&](const AsyncOp& o) { order.push_back(o.IsFaulted() ? "faulted" : "ok"); });
  EXPECT_TRUE(order.empty());
  EXPECT_FALSE(after->IsCompleted());
  op->Fail("boom");
  op->Complete();  // ignored: already completed
  EXPECT_EQ(order, std::vector<std::string>{"faulted"});
  EXPECT_TRUE(after->IsCompleted());
  EXPECT_FALSE(after->IsFaulted());
  EXPECT_EQ(op->error(), "boom");

  auto late = AsyncOp::Done()->ContinueWithOnMainThread(
      [&](const AsyncOp&) { order.push_back("at once"); });
  EXPECT_EQ(order.back(), "at once");
  EXPECT_TRUE(late->IsCompleted());

  auto thrown = AsyncOp::Done()->ContinueWithOnMainThread(
      [](const AsyncOp&) { throw std::runtime_error("x"); });
  EXPECT_TRUE(thrown->IsFaulted());
  EXPECT_EQ(thrown->error(), "x");
}

// The document fetched last is asked for only if changed; a 304 is a successful fetch of the
// same values, across a restart, and a persisted record that is damaged sends no validators.
TEST_F(RemoteConfigClientTest, AnUnchangedDocumentIsAskedForConditionallyAndA304KeepsItsValues) {
  FakeResponse doc = FakeResponse::Ok(R"({"main_app_urls":"a,b"})");
  doc.headers = {{"ETag", "W/\"5f-1\""}, {"Last-Modified", "Mon, 04 Jan 2027 00:00:00 GMT"}};
  FakeWeb::Respond(kUrl, doc);
  ASSERT_FALSE(Fetch()->IsFaulted());
  EXPECT_FALSE(FakeWeb::requests().back().header("If-None-Match"));
  RemoteConfigClient::DefaultInstance().ActivateAsync();

  Restart();
  FakeWeb::Respond(kUrl, doc);
  auto& client = RemoteConfigClient::DefaultInstance();
  now += 1000;
  auto op = Fetch();
  ASSERT_EQ(FakeWeb::requests().size(), 1u);
  EXPECT_EQ(FakeWeb::requests()[0].header("If-None-Match"), "W/\"5f-1\"");
  EXPECT_EQ(FakeWeb::requests()[0].header("If-Modified-Since"), "Mon, 04 Jan 2027 00:00:00 GMT");
  EXPECT_FALSE(op->IsFaulted()) << op->error();
  EXPECT_EQ(client.Info().LastFetchStatus, FetchStatus::Success);
  EXPECT_EQ(client.Info().FetchTime, now);
  EXPECT_TRUE(client.hasUnactivatedFetch());
  client.ActivateAsync();
  EXPECT_EQ(client.GetValue("main_app_urls").StringValue, "a,b");

  // A changed document replaces the values and its own validators are used from then on.
  FakeResponse changed = FakeResponse::Ok(R"({"main_app_urls":"c"})");
  changed.headers = {{"ETag", "\"2\""}};
  FakeWeb::Respond(kUrl, changed);
  ASSERT_FALSE(Fetch()->IsFaulted());
  client.ActivateAsync();
  EXPECT_EQ(client.GetValue("main_app_urls").StringValue, "c");
  Restart();
  FakeWeb::Respond(kUrl, changed);
  ASSERT_FALSE(Fetch()->IsFaulted());
  EXPECT_EQ(FakeWeb::requests().back().header("If-None-Match"), "\"2\"");

  // Damaged: nothing persisted is trusted, the fetch is whole.
  WriteFile(dataDir, RemoteConfigClient::kFileName, "{\"values\": {\"main_app_urls\": ");
  Restart();
  FakeWeb::Respond(kUrl, changed);
  ASSERT_FALSE(Fetch()->IsFaulted());
  EXPECT_FALSE(FakeWeb::requests().back().header("If-None-Match"));
  RemoteConfigClient::DefaultInstance().ActivateAsync();
  EXPECT_EQ(RemoteConfigClient::DefaultInstance().GetValue("main_app_urls").StringValue, "c");
}

// A 304 to a request that named no validators is no document.
TEST_F(RemoteConfigClientTest, AnUnaskedFor304IsAFailedFetch) {
  FakeWeb::Respond(kUrl, FakeResponse::Status(304));
  auto op = Fetch();
  EXPECT_TRUE(op->IsFaulted());
  EXPECT_EQ(RemoteConfigClient::DefaultInstance().Info().LastFetchStatus, FetchStatus::Failure);
}

}  // namespace
}  // namespace sprout::host
