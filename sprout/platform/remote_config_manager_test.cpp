/*
 * Exercises RemoteConfigManager against a fake web and a fixed clock, on a platform setting that
 * counts as a device. Remote values arrive in two ways: RemoteValues plants them straight in the
 * client, which suits the parsing and fallback tests, while Fetch runs the whole chain of request,
 * completion and activation. Log entries are part of the checked behaviour, so changing a message
 * in the manager breaks tests here. The time format is tested without the fixture, as it is a
 * static function that depends on its argument alone.
 */
#include "sprout/platform/remote_config_manager.h"

#include <gtest/gtest.h>

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/clock.h"
#include "sprout/engine/testing/fake_web.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout {
namespace {

using sprout::engine::testing::FakeResponse;
using sprout::engine::testing::FakeWeb;

// Serves both as the client's configured source and as the address the fake web answers, so the
// two must stay equal.
constexpr const char* kUrl = "https://config.test/remote.json";
// Repeated here because the manager's own constant sits in an unnamed namespace and cannot be
// reached.
constexpr const char* kBanner = "============RemoteConfig Error==============";

class RemoteConfigManagerTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Without a device platform the manager's operations return early and the tests would see
    // nothing but the off-device answers.
    engine::Application::settings().platform = engine::RuntimePlatform::Android;
    FakeWeb::Install();
    // Pins the fetch time that the success message prints: 1700000000000 ms is 11/14/2023 10:13:20
    // PM UTC.
    engine::Clock::SetForTest([] { return std::int64_t{1700000000000}; });
    host::RemoteConfigClient::Settings s;
    s.source = kUrl;
    host::RemoteConfigClient::Configure(s);
  }
  // Makes `values` the client's current values (as in-client defaults: what GetValue answers).
  static void RemoteValues(std::map<std::string, std::string> values) {
    // Tests read the values right after this call without running the loop, so they count on the
    // defaults being in place when it returns.
    host::RemoteConfigClient::DefaultInstance().SetDefaultsAsync(std::move(values));
  }
  // A failed ASSERT leaves only this helper; the calling test goes on with its next statement.
  void Fetch(RemoteConfigManager& rc) {
    auto op = rc.FetchDataAsync();
    ASSERT_NE(op, nullptr);
    ASSERT_TRUE(RunUntil([&] { return op->IsCompleted(); }, 5));
  }
  RemoteConfigManager rc;
};

TEST_F(RemoteConfigManagerTest, DevelopmentEnvironmentAnswers) {
  engine::Application::settings().platform = engine::RuntimePlatform::LinuxPlayer;
  // Values are planted on purpose, so the empty answers below come from the platform check and not
  // from missing data. The remote flag is false while the expected answer is true.
  RemoteValues({{"k", R"({"url":"b"})"}, {"newest_version", R"({"newest_version":false})"}});
  rc.Init();
  EXPECT_EQ(rc.FetchDataAsync(), nullptr);
  // The same text throws on a device; here it must not be looked at.
  EXPECT_NO_THROW(rc.SetDefaultValue("not json"));
  EXPECT_EQ(rc.GetRemoteValue("k"), "");
  EXPECT_EQ(rc.GetRemoteValue("k", "url"), "");
  EXPECT_EQ(rc.GetCommonValue(), std::nullopt);
  EXPECT_TRUE(rc.IsNewestVersion());
  EXPECT_TRUE(logs().empty());
  EXPECT_EQ(FakeWeb::requests().size(), 0u);
}

TEST_F(RemoteConfigManagerTest, GetRemoteValueIsAPlainTextSearch) {
  struct Case {
    std::string value;
    std::optional<std::string> key;
    std::string result;
  };
  const std::string nameUrl = R"({"name":"a","url":"b"})";
  const std::vector<Case> cases = {
      {nameUrl, "url", "b"},
      {nameUrl, "name", "a"},
      {nameUrl, "missing", ""},
      {nameUrl, std::nullopt, nameUrl},
      {nameUrl, "a", "a"},                                // matches inside "name"
      {R"({"title":"url here","url":"b"})", "url", "b"},  // matches inside a value first
      {R"({"n":5,"s":"x"})", "n", "s"},                   // unquoted value: the next quoted text
      {R"({"n":5})", "n", ""},                            // no quote after the colon
      {R"({"n":"x})", "n", ""},                           // no closing quote
      {"abc", "b", ""},                                   // no colon
      {R"({"u":""})", "u", ""},
      {"", "url", ""},
  };
  for (const Case& c : cases) {
    // Names the failing row in the output, with a null key shown as <null>.
    SCOPED_TRACE(c.value + " / " + c.key.value_or("<null>"));
    RemoteValues({{"v", c.value}});
    EXPECT_EQ(rc.GetRemoteValue("v", c.key), c.result);
  }
  EXPECT_EQ(rc.GetRemoteValue("undefined"), "");
}

// Neither a remote value nor a default exists, so this reaches the last fallbacks: null and true.
// The raw text is logged even when empty, hence the trailing spaces.
TEST_F(RemoteConfigManagerTest, WithNoValueAndNoConfigurationText) {
  EXPECT_EQ(rc.GetCommonValue(), std::nullopt);
  EXPECT_TRUE(rc.IsNewestVersion());
  EXPECT_LOGGED("Remote CommonValue ");
  EXPECT_LOGGED("Remote newest_version ");
}

TEST_F(RemoteConfigManagerTest, DefaultsComeFromTheConfigurationText) {
  // No remote value is planted, so both getters must reach the stored records. "remote_config" is
  // a member no reader asks for and has to be ignored.
  rc.SetDefaultValue(
      R"({"remote_config":{},"common_key":{"CloseBtns":[{"closeBtnColor":"#ffffff","closeBtnScale":1.5},
      {"closeBtnScale":2},5]},"newest_version":{"newest_version":false}})");
  auto common = rc.GetCommonValue();
  ASSERT_TRUE(common);
  ASSERT_EQ(common->CloseBtns.size(), 3u);
  EXPECT_EQ(common->CloseBtns[0].closeBtnColor, "#ffffff");
  EXPECT_FLOAT_EQ(common->CloseBtns[0].closeBtnScale, 1.5f);
  EXPECT_EQ(common->CloseBtns[1].closeBtnColor, "");
  EXPECT_FLOAT_EQ(common->CloseBtns[1].closeBtnScale, 2);
  EXPECT_FLOAT_EQ(common->CloseBtns[2].closeBtnScale, 1);  // not an object: the defaults
  EXPECT_FALSE(rc.IsNewestVersion());

  // A text without the members gives the records' defaults.
  rc.SetDefaultValue("{}");
  ASSERT_TRUE(rc.defaultCommonKey);
  EXPECT_TRUE(rc.defaultCommonKey->CloseBtns.empty());
  ASSERT_TRUE(rc.defaultNewestversion);
  EXPECT_TRUE(rc.IsNewestVersion());
}

// The default is false because true is also the answer without any default: a lost record would
// show at once.
TEST_F(RemoteConfigManagerTest, AnInvalidConfigurationTextThrowsAndKeepsTheDefaults) {
  rc.SetDefaultValue(R"({"newest_version":{"newest_version":false}})");
  // "{oops" and the empty text fail in the parser; the array and the string are valid JSON and
  // fail the object check.
  for (const char* bad : {"{oops", "[]", "", "\"text\""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(rc.SetDefaultValue(bad), std::invalid_argument);
    EXPECT_FALSE(rc.IsNewestVersion());
  }
}

// Defaults and remote values differ in both records, so each result shows which source it came
// from.
TEST_F(RemoteConfigManagerTest, RemoteRecordsWinOverTheDefaults) {
  rc.SetDefaultValue(
      R"({"common_key":{"CloseBtns":[]},"newest_version":{"newest_version":false}})");
  RemoteValues({{"common_key", R"({"CloseBtns":[{"closeBtnColor":"red"}]})"},
                {"newest_version", R"({"newest_version":true})"}});
  auto common = rc.GetCommonValue();
  ASSERT_TRUE(common);
  ASSERT_EQ(common->CloseBtns.size(), 1u);
  EXPECT_EQ(common->CloseBtns[0].closeBtnColor, "red");
  EXPECT_LOGGED(R"(Remote CommonValue {"CloseBtns":[{"closeBtnColor":"red"}]})");
  EXPECT_TRUE(rc.IsNewestVersion());
  EXPECT_LOGGED(R"(Remote newest_version {"newest_version":true})");
}

TEST_F(RemoteConfigManagerTest, AnInvalidRemoteValueLogsTheBannerAndReturnsTheDefault) {
  rc.SetDefaultValue(
      R"({"common_key":{"CloseBtns":[{"closeBtnColor":"default"}]},"newest_version":{"newest_version":false}})");
  // "not json" fails in the parser, whose wording is not pinned down, while "[1]" parses and fails
  // the object check with a message known exactly.
  RemoteValues({{"common_key", "not json"}, {"newest_version", "[1]"}});
  auto common = rc.GetCommonValue();
  ASSERT_TRUE(common);
  EXPECT_EQ(common->CloseBtns.at(0).closeBtnColor, "default");
  std::vector<std::string> t = LogTexts();
  // The four entries are the raw value, the banner, the reason and the banner again; their order
  // is part of the check.
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0], "Remote CommonValue not json");
  EXPECT_EQ(t[1], kBanner);
  EXPECT_FALSE(t[2].empty());  // the parse error's description
  EXPECT_EQ(t[3], kBanner);

  // Clearing here lets the banner count below cover IsNewestVersion alone.
  ClearLogs();
  EXPECT_FALSE(rc.IsNewestVersion());
  EXPECT_EQ(CountLog(kBanner), 2);
  EXPECT_LOGGED("JSON must represent an object type.");
}

TEST_F(RemoteConfigManagerTest, InitAndASuccessfulFetchActivateTheValues) {
  // Members of the response body become remote keys: "main_app_urls" is read back by name at the
  // end.
  FakeWeb::Respond(kUrl, FakeResponse::Ok(R"({"main_app_urls":"https://a/,https://b/"})"));
  rc.Init();
  EXPECT_LOGGED("RemoteConfigManager Init...");
  Fetch(rc);
  EXPECT_LOGGED("Fetching data...");
  EXPECT_LOGGED("Remote data loaded and ready for use. Last fetch time 11/14/2023 10:13:20 PM.");
  EXPECT_EQ(rc.GetRemoteValue("main_app_urls"), "https://a/,https://b/");
}

TEST_F(RemoteConfigManagerTest, AFailedFetchWarnsAndKeepsThePreviousValues) {
  // The first request gets the good answer once; the requests after it get status 503.
  FakeWeb::RespondOnce(kUrl, FakeResponse::Ok(R"({"k":"old"})"));
  FakeWeb::Respond(kUrl, FakeResponse::Status(503));
  Fetch(rc);
  ASSERT_EQ(rc.GetRemoteValue("k"), "old");
  ClearLogs();
  Fetch(rc);
  EXPECT_LOGGED("FetchComplete was unsuccessful\nLastFetchStatus: Failure");
  // The warning must be the last entry, so nothing may be logged after a failed fetch.
  EXPECT_EQ(logs().back().type, engine::LogType::Warning);
  EXPECT_EQ(rc.GetRemoteValue("k"), "old");
  EXPECT_EQ(FakeWeb::CountRequests(kUrl), 2);  // no retry
}

TEST_F(RemoteConfigManagerTest, FetchCompleteOnAnUnfinishedFetchWarns) {
  // A default-constructed operation is not completed, which reaches the early return without
  // involving the client.
  host::AsyncOp pending;
  RemoteConfigManager::FetchComplete(pending);
  EXPECT_LOGGED("Retrieval hasn't finished.");
}

// Covers midnight and noon (43200000 ms is 12 hours), both shown as 12, then 999 ms being dropped
// instead of rounded up, and a leap day whose 5 seconds are padded to 05.
TEST(RemoteConfigFetchTime, FormatsAsEnUsGeneralDateTime) {
  EXPECT_EQ(RemoteConfigManager::FormatFetchTime(0), "1/1/1970 12:00:00 AM");
  EXPECT_EQ(RemoteConfigManager::FormatFetchTime(43200000), "1/1/1970 12:00:00 PM");
  EXPECT_EQ(RemoteConfigManager::FormatFetchTime(1700000000999), "11/14/2023 10:13:20 PM");
  EXPECT_EQ(RemoteConfigManager::FormatFetchTime(1709164805000), "2/29/2024 12:00:05 AM");
}

}  // namespace
}  // namespace sprout
