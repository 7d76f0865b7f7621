/*
 * Exercises the analytics path end to end: event text, queueing before the client is ready, the
 * outcome of the dependency check, the client call shapes and the tip filter. Device tests switch
 * the platform to Android, configure the check's outcome, create the analytics object and run
 * frames until the manager reports ready. Results are then read back from three places: the engine
 * log, the lines recorded by the host client, and the tips in the overlay's container. Tests that
 * leave the platform alone cover the development environment, where the client must stay
 * untouched.
 */
#include "sprout/platform/analytics_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "sprout/common/app_const.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/scene/ui_elements.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/host/analytics_client.h"
#include "sprout/host/crash_reporter.h"
#include "sprout/platform/event_tip_manager.h"

namespace sprout {
namespace {

using nlohmann::ordered_json;
using sprout::engine::GameObject;

// Setup helpers come first, then readers that turn tips, client lines and logs into plain vectors,
// so a test can compare content and order in one assertion.
class AnalyticsManagerTest : public engine::testing::EngineTest {
 protected:
  void TearDown() override {
    EventTipManager::RegisterTemplates();  // a test may have replaced the overlay template
    EngineTest::TearDown();
  }
  void OnDevice() { engine::Application::settings().platform = engine::RuntimePlatform::Android; }
  void Debug(int level) {
    // Builds the config as JSON text; Debug(1) yields {"DebugMode":true,"eventLevel":1}.
    AppConst::SetConfig(R"({"DebugMode":true,"eventLevel":)" + std::to_string(level) + "}");
  }
  // Configure the outcome before the analytics object's Start runs, because Start is what launches
  // the check. The delay makes the outcome arrive some time after the check began.
  void CheckOutcome(host::DependencyStatus status, int delayMs = 5) {
    host::AnalyticsClient::Settings s;
    s.dependencyStatus = status;
    s.dependencyDelayMs = delayMs;
    host::AnalyticsClient::Configure(s);
  }
  // The analytics object a scene (or the program) sets up; Start runs in the next frame.
  AnalyticsManager* CreateAnalyticsObject() {
    return GameObject::Create("[AnalyticsManager]")->AddComponent<AnalyticsManager>();
  }
  // Texts of the tips created so far, oldest first.
  static std::vector<std::string> TipTexts() {
    std::vector<std::string> out;
    auto* tips = EventTipManager::Instance();
    if (!tips) return out;
    const auto& kids = tips->container->children();
    // CreateTip inserts each new tip as the first child, so walking the children backwards gives
    // creation order.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
      out.push_back((*it)->FindChild("info")->GetComponent<engine::Text>()->text);
    return out;
  }
  static std::vector<ordered_json> ClientEvents() {
    std::vector<ordered_json> out;
    // Parsed as ordered_json because the plain json type sorts object keys, which would hide a
    // wrong parameter order when the result is dumped.
    for (const std::string& l : host::AnalyticsClient::eventLines())
      out.push_back(ordered_json::parse(l));
    return out;
  }
  std::vector<std::string> EventLogs() const {
    std::vector<std::string> out;
    // rfind with position 0 matches only at the start of the text, so it works as a prefix test.
    // "AnalyticsManager Start" is left out, while the "Event: SetUserProperty" lines would be
    // kept.
    for (const auto& l : logs())
      if (l.text.rfind("Event:", 0) == 0) out.push_back(l.text);
    return out;
  }
};

TEST(AnalyticsEventText, Table) {
  struct Case {
    EventParams param;
    std::string text;
  };
  // A null map and an empty one must give the same bare text, and an empty value still prints its
  // pair as "(c:)". In the last case the second "a" overwrites the first value but keeps its place
  // ahead of "b".
  const std::vector<Case> cases = {
      {nullptr, "Event:update_start"},
      {{}, "Event:update_start"},
      {{{"sub_app_id", "mainapp"}}, "Event:update_start (sub_app_id:mainapp)"},
      {{{"b", "2"}, {"a", "1"}, {"c", ""}}, "Event:update_start (b:2) (a:1) (c:)"},
      {{{"a", "1"}, {"b", "2"}, {"a", "3"}},
       "Event:update_start (a:3) (b:2)"},  // a set replaces in place
  };
  for (const Case& c : cases)
    EXPECT_EQ(AnalyticsManager::EventText("update_start", c.param), c.text);
}

TEST_F(AnalyticsManagerTest, DevelopmentEnvironmentLogsAtOnceAndNeverReachesTheClient) {
  CreateAnalyticsObject();
  // Gives Start time to run and, if it wrongly began a check here, gives the waiting task a frame
  // as well.
  RunFrames(2);
  EXPECT_LOGGED("AnalyticsManager Start");
  AnalyticsManager::SendEvent_v417("update_start", {{"sub_app_id", "mainapp"}}, false);
  EXPECT_LOGGED("Event:update_start (sub_app_id:mainapp)");
  EXPECT_TRUE(AnalyticsManager::eventList().empty());
  EXPECT_FALSE(AnalyticsManager::analyticsInitialized());
  EXPECT_EQ(host::AnalyticsClient::eventCount(), 0);
}

// Mixes both isSDK values in the queue, so that a flag lost or shared while queued would change
// which tips appear at level 1. Expected tips differ from the logs by a line break before each
// parenthesis, which the tip overlay adds.
TEST_F(AnalyticsManagerTest, EventsBeforeTheClientIsReadyGoOutInOrderWithTheirOwnIsSdk) {
  OnDevice();
  Debug(1);
  CheckOutcome(host::DependencyStatus::Available);
  AnalyticsManager::SendEvent_v417("update_start", {{"sub_app_id", "mainapp"}}, false);
  AnalyticsManager::SendEvent_v417("ads_showed", {{"ads_type", "1"}, {"reason", "x"}}, true);
  AnalyticsManager::SendEvent_v417("resource_loading_finish", nullptr, false);
  // Queued: nothing logged, no tip, nothing sent yet.
  ASSERT_EQ(AnalyticsManager::eventList().size(), 3u);
  EXPECT_TRUE(AnalyticsManager::eventList()[1].isSDK);
  EXPECT_TRUE(EventLogs().empty());
  EXPECT_EQ(EventTipManager::Instance()->container->children().size(), 0u);

  CreateAnalyticsObject();
  // Readiness is set just before the queue is drained within the same call on the main thread, so
  // once this wait ends the queue has been sent too.
  ASSERT_TRUE(RunUntil([] { return AnalyticsManager::analyticsInitialized(); }));
  EXPECT_TRUE(AnalyticsManager::eventList().empty());
  EXPECT_TRUE(host::AnalyticsClient::collectionEnabled());
  EXPECT_TRUE(host::CrashReporter::ReportUncaughtExceptionsAsFatal());

  EXPECT_EQ(EventLogs(), (std::vector<std::string>{"Event:update_start (sub_app_id:mainapp)",
                                                   "Event:ads_showed (ads_type:1) (reason:x)",
                                                   "Event:resource_loading_finish"}));
  auto sent = ClientEvents();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["name"], "update_start");
  EXPECT_EQ(sent[1]["name"], "ads_showed");
  EXPECT_EQ(sent[1]["params"].dump(), R"({"ads_type":"1","reason":"x"})");
  EXPECT_EQ(sent[2]["name"], "resource_loading_finish");
  // Level 1: the advertising layer's event shows no tip.
  EXPECT_EQ(TipTexts(), (std::vector<std::string>{"Event:update_start \n(sub_app_id:mainapp)",
                                                  "Event:resource_loading_finish"}));

  // Once ready, an event goes out at once.
  AnalyticsManager::SendEvent_v417("after", nullptr, false);
  // Three drained events plus this one make four, with no frame run in between.
  EXPECT_EQ(ClientEvents().size(), 4u);
}

// Raises one event before the failure and one after it, since both must end up in the queue: the
// first is never drained and the second finds the manager still not ready.
TEST_F(AnalyticsManagerTest, AFailedCheckLogsOneErrorAndKeepsEventsQueued) {
  OnDevice();
  CheckOutcome(host::DependencyStatus::UnavailableMissing);
  AnalyticsManager::SendEvent_v417("one", nullptr, false);
  CreateAnalyticsObject();
  ASSERT_TRUE(RunUntil([&] {
    for (auto& l : logs())
      if (l.type == engine::LogType::Error) return true;
    return false;
  }));
  // Extra frames give a repeated error the chance to appear before the count is taken.
  RunFrames(5);
  AnalyticsManager::SendEvent_v417("two", nullptr, false);
  // Counts errors of any origin, so an unrelated one fails the test as well.
  int errors = 0;
  for (auto& l : logs())
    if (l.type == engine::LogType::Error) {
      ++errors;
      EXPECT_NE(l.text.find("UnavailableMissing"), std::string::npos) << l.text;
    }
  EXPECT_EQ(errors, 1);
  EXPECT_FALSE(AnalyticsManager::analyticsInitialized());
  ASSERT_EQ(AnalyticsManager::eventList().size(), 2u);
  EXPECT_EQ(AnalyticsManager::eventList()[1].eventName, "two");
  EXPECT_EQ(host::AnalyticsClient::eventCount(), 0);
  EXPECT_FALSE(host::CrashReporter::ReportUncaughtExceptionsAsFatal());
}

// Covers no parameters (null and empty), one parameter and several. The keys z, y, x are in
// reverse alphabetical order, so a client list that had been sorted would not match.
TEST_F(AnalyticsManagerTest, TheThreeClientCallShapes) {
  OnDevice();
  CheckOutcome(host::DependencyStatus::Available);
  CreateAnalyticsObject();
  ASSERT_TRUE(RunUntil([] { return AnalyticsManager::analyticsInitialized(); }));
  AnalyticsManager::SendEvent_v417("null_map", nullptr, false);
  AnalyticsManager::SendEvent_v417("empty_map", EventParams{}, false);
  AnalyticsManager::SendEvent_v417("one", {{"k", "v"}}, false);
  AnalyticsManager::SendEvent_v417("many", {{"z", "1"}, {"y", "2"}, {"x", "3"}}, false);
  auto sent = ClientEvents();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0]["params"].dump(), "{}");
  EXPECT_EQ(sent[1]["params"].dump(), "{}");
  EXPECT_EQ(sent[2]["params"].dump(), R"({"k":"v"})");
  EXPECT_EQ(sent[3]["params"].dump(), R"({"z":"1","y":"2","x":"3"})");
  EXPECT_LOGGED("Event:null_map");
  EXPECT_LOGGED("Event:empty_map");
  EXPECT_LOGGED("Event:many (z:1) (y:2) (x:3)");
}

TEST_F(AnalyticsManagerTest, TipFilter) {
  struct Case {
    bool debug;
    int level;
    bool isSDK;
    bool tip;
  };
  // Levels 3 and -1 pin down that the filter compares for equality with 1 and 2 and is not a
  // threshold. The debug-off rows use levels that would show a tip if debug were on.
  const std::vector<Case> cases = {
      {true, 0, false, false}, {true, 0, true, false},   {true, 1, false, true},
      {true, 1, true, false},  {true, 2, false, true},   {true, 2, true, true},
      {true, 3, false, false}, {true, -1, false, false}, {false, 1, false, false},
      {false, 2, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "debug " << c.debug << " level " << c.level << " isSDK " << c.isSDK);
    // Each case has to start with an empty container, because TipTexts counts whatever is there:
    // the third case creates a tip and the fourth expects none.
    engine::World::Reset();
    AppConst::SetConfig(std::string(R"({"DebugMode":)") + (c.debug ? "true" : "false") +
                        R"(,"eventLevel":)" + std::to_string(c.level) + "}");
    AnalyticsManager::SendEvent_v417(c.isSDK ? "ads_showed" : "update_start", nullptr, c.isSDK);
    EXPECT_EQ(TipTexts().size(), c.tip ? 1u : 0u);
  }
}

TEST_F(AnalyticsManagerTest, WithoutTheOverlayTheEventIsStillSentAndLogged) {
  OnDevice();
  Debug(2);
  // The name stays registered but its factory yields nothing, so Instance() does not register the
  // normal templates again and returns null. SendEvent_v417 must then skip the tip alone.
  engine::Templates::Register(EventTipManager::kTemplate, []() -> GameObject* { return nullptr; });
  CheckOutcome(host::DependencyStatus::Available);
  CreateAnalyticsObject();
  ASSERT_TRUE(RunUntil([] { return AnalyticsManager::analyticsInitialized(); }));
  AnalyticsManager::SendEvent_v417("update_start", nullptr, false);
  EXPECT_LOGGED("Event:update_start");
  EXPECT_EQ(host::AnalyticsClient::eventCount(), 1);
}

// Properties have no queue, unlike events: "early" is logged but must not turn up on the client
// once it is ready, while "late" must.
TEST_F(AnalyticsManagerTest, SetUserPropertyBeforeReadyIsDroppedForGood) {
  OnDevice();
  CheckOutcome(host::DependencyStatus::Available);
  AnalyticsManager::SetUserProperty("early", "1");
  EXPECT_LOGGED("Event: SetUserProperty: (early:1)");
  CreateAnalyticsObject();
  ASSERT_TRUE(RunUntil([] { return AnalyticsManager::analyticsInitialized(); }));
  EXPECT_TRUE(host::AnalyticsClient::userProperties().empty());
  AnalyticsManager::SetUserProperty("late", "2");
  EXPECT_LOGGED("Event: SetUserProperty: (late:2)");
  EXPECT_EQ(host::AnalyticsClient::userProperties(),
            (std::map<std::string, std::string>{{"late", "2"}}));
}

TEST_F(AnalyticsManagerTest, DevelopmentEnvironmentSetUserPropertyOnlyLogs) {
  AnalyticsManager::SetUserProperty("p", "v");
  EXPECT_LOGGED("Event: SetUserProperty: (p:v)");
  EXPECT_TRUE(host::AnalyticsClient::userProperties().empty());
}

TEST_F(AnalyticsManagerTest, AnOutcomeArrivingAfterTheObjectWasDestroyedIsAppliedByTheNextSender) {
  OnDevice();
  // The longer delay leaves room to destroy the object before the outcome arrives.
  CheckOutcome(host::DependencyStatus::Available, 30);
  AnalyticsManager::SendEvent_v417("queued", nullptr, false);
  AnalyticsManager* mgr = CreateAnalyticsObject();
  RunFrames(1);  // Start: the check is under way
  engine::DestroyImmediate(mgr->gameObject());
  // The timer thread delivers the outcome; a real thread, so a bounded real-time wait.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Sleeps instead of running frames, so nothing on the main thread can apply the outcome during
  // the wait and it stays parked for the sender below.
  while (!AnalyticsManager::checkOutcomeWaiting() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(AnalyticsManager::checkOutcomeWaiting());
  EXPECT_FALSE(AnalyticsManager::analyticsInitialized());
  // This call applies the parked outcome first, which drains "queued", and only then sends "next";
  // hence the order expected below.
  AnalyticsManager::SendEvent_v417("next", nullptr, false);
  EXPECT_TRUE(AnalyticsManager::analyticsInitialized());
  EXPECT_EQ(EventLogs(), (std::vector<std::string>{"Event:queued", "Event:next"}));
}

}  // namespace
}  // namespace sprout
