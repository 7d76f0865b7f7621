/*
 * Drives the analytics client through its static calls and checks what reaches the far ends: the
 * JSON lines of the event file, the log, the counters and the bodies of posted batches. A test
 * that needs other settings fills a Settings and passes it to Configure before it logs. The
 * posting tests install the fake web and its answers first, then log or flush, then run frames so
 * the post can finish before its request and the pending count are read. Dependency checks finish
 * on a real timer thread, so those tests wait in real time.
 */
#include "sprout/host/analytics_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "sprout/engine/core/clock.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/testing/fake_web.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::host {
namespace {

using nlohmann::ordered_json;
using sprout::engine::testing::FakeResponse;
using sprout::engine::testing::FakeWeb;

class AnalyticsClientTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Pins the engine clock so the "time" field is a known constant and whole lines can be
    // compared as text.
    engine::Clock::SetForTest([] { return std::int64_t{1700000000123}; });
  }

  // Parses the file line by line; parse throws on a torn or blank line, which fails the calling
  // test. ordered_json keeps keys as written, where plain json would sort them and hide a wrong
  // parameter order.
  std::vector<ordered_json> FileEvents(const std::filesystem::path& path) {
    std::vector<ordered_json> out;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);) out.push_back(ordered_json::parse(line));
    return out;
  }

  // Waits (real time, bounded) for a callback that a timer thread delivers.
  static bool WaitFor(const std::function<bool()>& pred) {
    // Measured on steady_clock because the engine clock is pinned by SetUp and would never reach a
    // deadline.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

TEST_F(AnalyticsClientTest, TheThreeLogShapesWriteOneLineEachWithParametersInOrder) {
  AnalyticsClient::LogEvent("launch");
  AnalyticsClient::LogEvent("update_start", "sub_app_id", "mainapp");
  // The names are deliberately unsorted: z, a, m would come back as a, m, z if the parameters
  // passed through a sorted map.
  AnalyticsClient::LogEvent("ads_showed", {{"z", "1"}, {"a", "2"}, {"m", "3"}});

  auto path = dataDir / "analytics.jsonl";
  EXPECT_EQ(AnalyticsClient::logPath(), path.string());
  std::vector<ordered_json> ev = FileEvents(path);
  // An ASSERT, since the indexing below would run past the end of a shorter list.
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].dump(), R"({"name":"launch","params":{},"time":1700000000123})");
  EXPECT_EQ(ev[1].dump(),
            R"({"name":"update_start","params":{"sub_app_id":"mainapp"},"time":1700000000123})");
  EXPECT_EQ(ev[2].dump(),
            R"({"name":"ads_showed","params":{"z":"1","a":"2","m":"3"},"time":1700000000123})");
  EXPECT_EQ(AnalyticsClient::eventCount(), 3);
  EXPECT_EQ(AnalyticsClient::eventLines().size(), 3u);
}

TEST_F(AnalyticsClientTest, CollectionSwitchDropsEventsWhileOff) {
  AnalyticsClient::SetAnalyticsCollectionEnabled(false);
  AnalyticsClient::LogEvent("dropped");
  AnalyticsClient::SetAnalyticsCollectionEnabled(true);
  AnalyticsClient::LogEvent("kept");
  // The single line also shows that an event logged while collection is off is not held back and
  // written once it is on again.
  auto ev = FileEvents(dataDir / "analytics.jsonl");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["name"], "kept");
}

TEST_F(AnalyticsClientTest, LogPathSettingAndAnUnwritablePathWarnOnce) {
  AnalyticsClient::Settings s;
  s.logPath = (root / "elsewhere" / "events.jsonl").string();
  AnalyticsClient::Configure(s);
  AnalyticsClient::LogEvent("one");
  EXPECT_EQ(FileEvents(s.logPath).size(), 1u);

  s.logPath = (root / "a-directory").string();
  // With a directory at the log path, opening it as a file fails whatever rights the test runs
  // with.
  std::filesystem::create_directories(s.logPath);
  AnalyticsClient::Configure(s);
  AnalyticsClient::LogEvent("two");
  // A second failure on the same path, which must add no warning to the one from "two".
  AnalyticsClient::LogEvent("three");
  int warnings = 0;
  for (auto& l : logs()) warnings += l.type == engine::LogType::Warning;
  EXPECT_EQ(warnings, 1);
  // One event written plus two that could not be: the count includes unwritable events and carries
  // on across Configure.
  EXPECT_EQ(AnalyticsClient::eventCount(), 3);
}

TEST_F(AnalyticsClientTest, DependencyCheckCompletesOnAnotherThreadWithTheConfiguredStatus) {
  for (DependencyStatus want :
       {DependencyStatus::Available, DependencyStatus::UnavailableUpdating}) {
    SCOPED_TRACE(DependencyStatusName(want));
    AnalyticsClient::Settings s;
    s.dependencyStatus = want;
    s.dependencyDelayMs = 20;
    AnalyticsClient::Configure(s);
    std::atomic<bool> done{false};
    // Starts as a status that neither pass expects, so a callback that delivered nothing could not
    // pass by chance.
    DependencyStatus got = DependencyStatus::UnavailableOther;
    std::thread::id thread;
    AnalyticsClient::CheckAndFixDependenciesAsync([&](DependencyStatus st) {
      got = st;
      thread = std::this_thread::get_id();
      // Set last: the atomic store publishes the plain writes to got and thread, so the test
      // thread may read both once it sees done as true.
      done = true;
    });
    EXPECT_FALSE(done.load());  // never synchronous
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    EXPECT_EQ(got, want);
    EXPECT_NE(thread, std::this_thread::get_id());
  }
}

TEST_F(AnalyticsClientTest, ResetCancelsAPendingCheck) {
  AnalyticsClient::Settings s;
  s.dependencyDelayMs = 50;
  AnalyticsClient::Configure(s);
  std::atomic<bool> called{false};
  AnalyticsClient::CheckAndFixDependenciesAsync([&](DependencyStatus) { called = true; });
  // Comes well inside the 50 ms delay, so the check is still pending when the reset cancels it.
  engine::World::Reset();
  std::this_thread::sleep_for(
      std::chrono::milliseconds(150));  // well past the delay: nothing arrives
  EXPECT_FALSE(called.load());
}

TEST_F(AnalyticsClientTest, UserPropertiesAreKeptAndPostedWithBatches) {
  FakeWeb::Install();
  FakeWeb::Respond("https://collector.test/batch", FakeResponse::Ok("ok"));
  AnalyticsClient::Settings s;
  s.collectorUrl = "https://collector.test/batch";
  // With a batch of two, "a" only waits and "b" fills the batch, so the post starts from LogEvent
  // without a Flush.
  s.batchSize = 2;
  AnalyticsClient::Configure(s);
  AnalyticsClient::SetUserProperty("tracking", "yes");
  EXPECT_EQ(AnalyticsClient::userProperties().at("tracking"), "yes");

  AnalyticsClient::LogEvent("a");
  EXPECT_EQ(FakeWeb::requests().size(), 0u);  // batch not full yet
  AnalyticsClient::LogEvent("b", "k", "v");
  RunFrames(3);
  ASSERT_EQ(FakeWeb::CountRequests("https://collector.test/batch"), 1);
  const auto& req = FakeWeb::requests()[0];
  EXPECT_EQ(req.method, "POST");
  // value_or turns an absent header into a failed comparison instead of a read of an empty
  // optional.
  EXPECT_EQ(req.header("Content-Type").value_or(""), "application/json");
  ordered_json body = ordered_json::parse(req.body);
  ASSERT_EQ(body["events"].size(), 2u);
  EXPECT_EQ(body["events"][0]["name"], "a");
  EXPECT_EQ(body["events"][1]["params"]["k"], "v");
  EXPECT_EQ(body["user_properties"]["tracking"], "yes");
  EXPECT_EQ(AnalyticsClient::pendingForCollector(), 0u);
}

TEST_F(AnalyticsClientTest, AFailedPostKeepsItsEventsForTheNextOne) {
  FakeWeb::Install();
  // The single 503 answers the first post; the standing reply below answers the second.
  FakeWeb::RespondOnce("https://collector.test/batch", FakeResponse::Status(503));
  FakeWeb::Respond("https://collector.test/batch", FakeResponse::Ok("ok"));
  AnalyticsClient::Settings s;
  s.collectorUrl = "https://collector.test/batch";
  // Larger than the two events logged, so posts start only from the explicit Flush calls.
  s.batchSize = 10;
  AnalyticsClient::Configure(s);
  AnalyticsClient::LogEvent("first");
  AnalyticsClient::Flush();
  RunFrames(3);
  EXPECT_EQ(AnalyticsClient::pendingForCollector(), 1u);
  AnalyticsClient::LogEvent("second");
  AnalyticsClient::Flush();
  RunFrames(3);
  ASSERT_EQ(FakeWeb::CountRequests("https://collector.test/batch"), 2);
  ordered_json body = ordered_json::parse(FakeWeb::requests()[1].body);
  // The retry carries the kept event and the new one together, oldest first.
  ASSERT_EQ(body["events"].size(), 2u);
  EXPECT_EQ(body["events"][0]["name"], "first");
  EXPECT_EQ(body["events"][1]["name"], "second");
  EXPECT_EQ(AnalyticsClient::pendingForCollector(), 0u);
}

TEST_F(AnalyticsClientTest, ConcurrentWritersNeverInterleaveLines) {
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // Each thread writes ids such as "3-199", unique across threads, padded with 300 characters
      // so that a line written in pieces would be likely to get mixed with another.
      for (int i = 0; i < kEach; ++i)
        AnalyticsClient::LogEvent(
            "e", "id", std::to_string(t) + "-" + std::to_string(i) + std::string(300, 'x'));
    });
  for (auto& th : threads) th.join();
  auto ev = FileEvents(dataDir / "analytics.jsonl");  // every line parses
  ASSERT_EQ(ev.size(), static_cast<std::size_t>(kThreads * kEach));
  std::set<std::string> ids;
  for (auto& e : ev) ids.insert(e["params"]["id"].get<std::string>());
  // 4 x 200 = 800 lines with 800 distinct ids: no event is lost or written twice.
  EXPECT_EQ(ids.size(), ev.size());
}

}  // namespace
}  // namespace sprout::host
