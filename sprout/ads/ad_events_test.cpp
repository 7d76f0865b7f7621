/*
 * Feeds incoming ad event names to SDKManager::SendEvent_v417 and compares what reaches
 * AnalyticsManager::eventList with tables of expected events. The first test starts every Scenario
 * with a new SDKManager and plays its Calls in order on that one manager. Counters, placement,
 * stored preferences and game time therefore carry over from Call to Call, and adding, removing or
 * moving a Call shifts the values expected further down. After the last Call the manager's
 * counters are compared too. The second test covers a manager that was created without an ad
 * network.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sprout/ads/fake_ad_network.h"
#include "sprout/ads/sdk_manager.h"
#include "sprout/engine/core/application.h"
#include "sprout/engine/io/player_prefs.h"
#include "sprout/engine/testing/fixture.h"
#include "sprout/host/desktop_activity.h"
#include "sprout/platform/analytics_manager.h"

namespace sprout {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// The parameters are a list of pairs rather than a map, so a wrong order or a repeated key fails
// the comparison just as a wrong value does.
struct Sent {
  std::string name;
  Params params;
};

// One call of SendEvent_v417, what is set up before it, and the events it must send in order.
struct Call {
  // Runs after `advance` has passed and before the events are counted, so anything it sends is not
  // taken for output of the call. Null means nothing to set up.
  std::function<void(SDKManager&)> before;
  double advance;  // game seconds run before the call
  // Passed on unchanged. For the network ad events `id` is expected back as "ads_id"; for the
  // tavo_vitial events it comes back as "name", while "ads_id" is kTavo.
  std::string name, id, reason;
  // The complete list: an extra event fails the test as much as a missing one. An event expected
  // without parameters is still listed, with an empty Params.
  std::vector<Sent> sent;
};

// The tables fill this by position, so the field order matters: {0, 0, 0, 1, 2, 1, 5} means no
// interstitial activity, then 1 rewarded request number, 2 as reward number, 1 show and a stored
// click count of 5.
struct Counters {
  int interstitialRequest, interstitial, interstitialShow, rewardRequest, reward, rewardShow;
  int subappClickTimes;  // the stored "subapp_click_times" afterwards
};

// One independent run. Nothing may depend on the scenario before it, while the Calls inside it
// build on each other.
struct Scenario {
  std::string title;
  // Runs once, after the manager exists and before the first Call, so it can overwrite counters on
  // the manager directly. Null leaves the fresh state.
  std::function<void(SDKManager&)> setup;
  std::vector<Call> calls;
  Counters after;
};

// Must equal the manager's tavo_ads_id. Its tail repeats the version "1.3.0" that the test sets
// before creating the manager, so a change to one of them calls for a look at the other.
const std::string kTavo = "VELD417GP-Phone-Vitial-v1.3.0";

// Builds a step that writes the type and placement straight into the manager, without going
// through ShowAds, so no ad is requested. The values stay until the next Show: "level_end", set
// for the interstitial placement, is still the ad_placement of the later showed, closed and
// show_failed summaries. Both arguments are captured by copy because the step runs long after this
// function has returned.
auto Show(AdsType type, std::string reason) {
  return [type, reason](SDKManager& m) {
    m.adsType = type;
    m.showReason = reason;
  };
}

class AdEventsTest : public engine::testing::EngineTest {};

TEST_F(AdEventsTest, EveryIncomingNameSendsItsEventsWithParametersInOrder) {
  // Expected times are texts of whole seconds, cut and not rounded, and they add up within a
  // scenario. In the first one 12.9 s are followed by 2 s more, so the close at 14.9 s reports
  // "14".
  const std::vector<Scenario> scenarios = {
      {"interstitial ads, any placement",
       nullptr,
       {
           // 12.9 s after creation the request reports 12 whole seconds.
           {nullptr,
            12.9,
            "interstitial_ads_request",
            "U",
            "",
            {{"interstitial_ads_request",
              {{"ads_id", "U"}, {"ads_number", "0"}, {"time_interval", "12"}}}}},
           // The counter moves first: the first load reports 1, and so does the next request.
           {nullptr,
            0,
            "interstitial_ads_loaded",
            "U",
            "",
            {{"interstitial_ads_loaded", {{"ads_id", "U"}, {"ads_number", "1"}}}}},
           {nullptr,
            0,
            "interstitial_ads_request",
            "U",
            "",
            {{"interstitial_ads_request",
              {{"ads_id", "U"}, {"ads_number", "1"}, {"time_interval", "12"}}}}},
           {nullptr,
            0,
            "interstitial_ads_loaded_failed",
            "U",
            "no fill",
            {{"interstitial_ads_loaded_failed",
              {{"ads_id", "U"}, {"ads_number", "1"}, {"failed_reason", "no fill"}}}}},
           {Show(AdsType::INTERSTITIAL, "level_end"),
            0,
            "interstitial_ads_placement",
            "",
            "",
            {{"interstitial_ads_placement", {{"ads_number", "1"}, {"time_interval", "12"}}}}},
           {nullptr,
            0,
            "interstitial_ads_showed",
            "U",
            "",
            {{"ads_showed",
              {{"ads_id", "U"},
               {"ads_number", "1"},
               {"time_interval", "12"},
               {"ad_placement", "level_end"},
               {"ads_showed_times", "1"},
               {"sub_app_id", ""}}},
             {"interstitial_ads_showed",
              {{"ads_id", "U"},
               {"ads_number", "1"},
               {"time_interval", "12"},
               {"ad_placement", "level_end"}}}}},
           {nullptr,
            0,
            "interstitial_ads_clicked",
            "U",
            "",
            {{"interstitial_ads_clicked", {{"ads_id", "U"}, {"ads_number", "1"}}}}},
           // The summary goes first and has neither times nor ad_rewarded.
           {nullptr,
            2,
            "interstitial_ads_closed",
            "U",
            "",
            {{"ads_closed",
              {{"ads_id", "U"},
               {"ads_number", "1"},
               {"time_interval", "14"},
               {"ad_placement", "level_end"},
               {"ads_showed_times", "1"},
               {"sub_app_id", ""}}},
             {"interstitial_ads_closed", {{"ads_id", "U"}, {"ads_number", "1"}}}}},
           {nullptr,
            0,
            "interstitial_ads_show_failed",
            "U",
            "expired",
            {{"ads_show_failed",
              {{"ads_number", "1"},
               {"time_interval", "14"},
               {"failed_reason", "expired"},
               {"ad_placement", "level_end"},
               {"sub_app_id", ""}}},
             {"interstitial_ads_show_failed",
              {{"ads_id", "U"},
               {"ads_number", "1"},
               {"time_interval", "14"},
               {"failed_reason", "expired"}}}}},
       },
       {1, 1, 1, 0, 0, 0, 0}},

      {"rewarded ads unlocking a sub-app, 4 clicks stored",
       [](SDKManager&) {
         // Starting from 4 tells an increment from a plain write: the expected 5 can only come
         // from reading the stored value and adding one.
         engine::PlayerPrefs::SetInt("subapp_click_times", 4);
         // The summary events must pick this up as "sub_app_id". Scenarios that store nothing
         // expect the parameter to be present with an empty text, not to be left out.
         engine::PlayerPrefs::SetString("sub_app_id", "puzzle");
       },
       {
           {nullptr,
            0,
            "reward_ads_request",
            "R",
            "",
            {{"reward_ads_request",
              {{"ads_id", "R"}, {"ads_number", "0"}, {"time_interval", "0"}}}}},
           {nullptr,
            0,
            "reward_ads_loaded",
            "R",
            "",
            {{"reward_ads_loaded", {{"ads_id", "R"}, {"ads_number", "1"}}}}},
           {nullptr,
            0,
            "reward_ads_loaded_failed",
            "R",
            "timeout",
            {{"reward_ads_loaded_failed",
              {{"ads_id", "R"}, {"ads_number", "1"}, {"failed_reason", "timeout"}}}}},
           // The placement makes the stored count 5, which the summaries then carry.
           {Show(AdsType::REWARDED, "unlock_subapp"),
            0,
            "reward_ads_placement",
            "",
            "",
            {{"reward_ads_placement", {{"ads_number", "1"}, {"time_interval", "0"}}}}},
           // Unlike the interstitial one, the incoming showed event has no ad_placement.
           {nullptr,
            0,
            "reward_ads_showed",
            "R",
            "",
            {{"ads_showed",
              {{"ads_id", "R"},
               {"ads_number", "1"},
               {"time_interval", "0"},
               {"ad_placement", "unlock_subapp"},
               {"ads_showed_times", "1"},
               {"sub_app_id", "puzzle"},
               {"times", "5"}}},
             {"reward_ads_showed",
              {{"ads_id", "R"}, {"ads_number", "1"}, {"time_interval", "0"}}}}},
           {nullptr,
            0,
            "reward_ads_clicked",
            "R",
            "",
            {{"reward_ads_clicked", {{"ads_id", "R"}, {"ads_number", "1"}}}}},
           {nullptr,
            0,
            "reward_ads_closed",
            "R",
            "",
            {{"ads_closed",
              {{"ads_id", "R"},
               {"ads_number", "1"},
               {"time_interval", "0"},
               {"ad_placement", "unlock_subapp"},
               {"ads_showed_times", "1"},
               {"sub_app_id", "puzzle"},
               {"times", "5"},
               {"ad_rewarded", "no"}}},
             {"reward_ads_closed", {{"ads_id", "R"}, {"ads_number", "1"}}}}},
           // Once a rewarded stand-in closed normally, every later rewarded close says yes.
           {[](SDKManager& m) { m.applovin->receiveReward = true; },
            0,
            "reward_ads_closed",
            kTavo,
            "",
            {{"ads_closed",
              {{"ads_id", kTavo},
               {"ads_number", "1"},
               {"time_interval", "0"},
               {"ad_placement", "unlock_subapp"},
               {"ads_showed_times", "1"},
               {"sub_app_id", "puzzle"},
               {"times", "5"},
               {"ad_rewarded", "yes"}}},
             {"reward_ads_closed", {{"ads_id", kTavo}, {"ads_number", "1"}}}}},
           {nullptr,
            0,
            "reward_ads_show_failed",
            "R",
            "x",
            {{"ads_show_failed",
              {{"ads_number", "1"},
               {"time_interval", "0"},
               {"failed_reason", "x"},
               {"ad_placement", "unlock_subapp"},
               {"sub_app_id", "puzzle"},
               {"times", "5"}}},
             {"reward_ads_show_failed",
              {{"ads_id", "R"},
               {"ads_number", "1"},
               {"time_interval", "0"},
               {"failed_reason", "x"}}}}},
           // Another placement: no times, and the stored count stays.
           {Show(AdsType::REWARDED, "shop"),
            0,
            "reward_ads_placement",
            "",
            "",
            {{"reward_ads_placement", {{"ads_number", "2"}, {"time_interval", "0"}}}}},
       },
       {0, 0, 0, 1, 2, 1, 5}},

      {"self-promotion views and media",
       [](SDKManager& m) {
         // Show only builds the step; the trailing (m) runs it at once. The "subapp_click"
         // placement is what makes the first click carry "times", which is absent once the
         // placement is "menu".
         Show(AdsType::REWARDED, "subapp_click")(m);
         // The rewarded and interstitial values differ so that a mix-up shows. The video click,
         // under REWARDED, must report 3 and 2; the image click after the switch to INTERSTITIAL
         // must report 7 and 6.
         m.reward_number = 3;
         m.reward_show_times = 2;
         m.interstitial_number = 7;
         m.interstitial_show_times = 6;
         // Clicking only reads this count: it goes out as "times" = "2" and is still 2 at the end.
         // Here no placement event occurs to raise it.
         engine::PlayerPrefs::SetInt("subapp_click_times", 2);
       },
       {
           {nullptr,
            1,
            "tavo_vitial_video_showed",
            "promo-rank1",
            "",
            {{"tavo_vitial_video_showed", {{"ads_id", kTavo}, {"name", "promo-rank1"}}}}},
           // view_time counts from the showed event, time_interval from the creation.
           {nullptr,
            3.6,
            "tavo_vitial_video_clicked",
            "promo-rank1",
            "",
            {{"back_to_game_after_ads_out_app",
              {{"ads_id", kTavo},
               {"time_interval", "4"},
               {"ad_placement", "subapp_click"},
               {"sub_app_id", ""},
               {"ads_number", "3"},
               {"ads_showed_times", "2"},
               {"times", "2"}}},
             {"tavo_vitial_video_clicked",
              {{"ads_id", kTavo}, {"name", "promo-rank1"}, {"view_time", "3"}}}}},
           {nullptr,
            0,
            "tavo_vitial_video_closed",
            "promo-rank1",
            "",
            {{"tavo_vitial_video_closed",
              {{"ads_id", kTavo}, {"name", "promo-rank1"}, {"view_time", "3"}}}}},
           {nullptr,
            0,
            "tavo_vitial_image_showed",
            "pic-rank1",
            "",
            {{"tavo_vitial_image_showed", {{"ads_id", kTavo}, {"name", "pic-rank1"}}}}},
           {Show(AdsType::INTERSTITIAL, "menu"),
            2.3,
            "tavo_vitial_image_clicked",
            "pic-rank1",
            "",
            {{"back_to_game_after_ads_out_app",
              {{"ads_id", kTavo},
               {"time_interval", "6"},
               {"ad_placement", "menu"},
               {"sub_app_id", ""},
               {"ads_number", "7"},
               {"ads_showed_times", "6"}}},
             {"tavo_vitial_image_clicked",
              {{"ads_id", kTavo}, {"name", "pic-rank1"}, {"view_time", "2"}}}}},
           // A banner request carries no counters.
           {Show(AdsType::BANNER, "menu"),
            0,
            "tavo_vitial_image_clicked",
            "pic-rank1",
            "",
            {{"back_to_game_after_ads_out_app",
              {{"ads_id", kTavo},
               {"time_interval", "6"},
               {"ad_placement", "menu"},
               {"sub_app_id", ""}}},
             {"tavo_vitial_image_clicked",
              {{"ads_id", kTavo}, {"name", "pic-rank1"}, {"view_time", "2"}}}}},
           {nullptr,
            0,
            "tavo_vitial_image_closed",
            "pic-rank1",
            "",
            {{"tavo_vitial_image_closed",
              {{"ads_id", kTavo}, {"name", "pic-rank1"}, {"view_time", "2"}}}}},
           {nullptr,
            0,
            "tavo_vitial_image_download_start",
            "pic-rank1",
            "",
            {{"tavo_vitial_image_download_start", {{"ads_id", kTavo}, {"name", "pic-rank1"}}}}},
           {nullptr,
            0,
            "tavo_vitial_image_download_success",
            "pic-rank1",
            "",
            {{"tavo_vitial_image_download_success", {{"ads_id", kTavo}, {"name", "pic-rank1"}}}}},
           {nullptr,
            0,
            "tavo_vitial_video_download_start",
            "promo-rank1",
            "",
            {{"tavo_vitial_video_download_start", {{"ads_id", kTavo}, {"name", "promo-rank1"}}}}},
           {nullptr,
            0,
            "tavo_vitial_video_download_success",
            "promo-rank1",
            "",
            {{"tavo_vitial_video_download_success", {{"ads_id", kTavo}, {"name", "promo-rank1"}}}}},
       },
       {0, 7, 6, 0, 3, 2, 2}},

      {"a click with no showed event before it measures from 0",
       nullptr,
       {{nullptr,
         5.5,
         "tavo_vitial_image_closed",
         "pic-rank2",
         "",
         {{"tavo_vitial_image_closed",
           {{"ads_id", kTavo}, {"name", "pic-rank2"}, {"view_time", "5"}}}}}},
       {0, 0, 0, 0, 0, 0, 0}},

      {"configuration events and names not in the tables",
       [](SDKManager& m) { m.configDownloadStartTime = m.startTime + 3.2f; },
       {
           {nullptr,
            8.7,
            "rc_timeout",
            "",
            "",
            {{"rc_timeout", {{"start_time", "3"}, {"end_time", "8"}}}}},
           {nullptr,
            0,
            "rc_complete",
            "",
            "",
            {{"rc_complete", {{"start_time", "3"}, {"end_time", "8"}}}}},
           {Show(AdsType::REWARDED, "unlock_subapp"),
            0,
            "level_won",
            "some id",
            "some reason",
            {{"level_won", {}}}},
       },
       {0, 0, 0, 0, 0, 0, 0}},
  };

  // A failed ASSERT inside the loop leaves the whole test body, so the scenarios after it do not
  // run. A failed EXPECT lets them continue.
  for (const Scenario& s : scenarios) {
    // All scenarios share the same assertion lines, so this title, together with the call name
    // traced further down, is what identifies the failing row.
    SCOPED_TRACE(s.title);
    // The framework runs SetUp once per test, not once per loop pass. It is repeated here so that
    // each scenario starts fresh: the rewarded one, for example, expects "0" as ads_number on its
    // first request.
    SetUp();
    // Platform, version, activity and ad network are all put in place before the first Instance()
    // call, since the manager is built there and takes its network from the factory at that
    // moment.
    engine::Application::settings().platform = engine::RuntimePlatform::Android;
    engine::Application::settings().version = "1.3.0";
    host::AndroidActivity::SetCurrent(std::make_shared<host::DesktopActivity>());
    // Gives the manager a network object. The rewarded scenario writes to applovin->receiveReward
    // without a null check and depends on this.
    testing::FakeAdNetwork::Install();
    // Creation is the zero point of time_interval, so running the clock between this line and the
    // first Call would shift the expected values.
    SDKManager* m = SDKManager::Instance();
    // Checked before any Call, because every tavo_vitial row compares its "ads_id" with kTavo and
    // would otherwise fail with a less direct message.
    ASSERT_EQ(m->tavo_ads_id, kTavo);
    if (s.setup) s.setup(*m);
    for (const Call& c : s.calls) {
      SCOPED_TRACE(c.name);
      // Time passes before `before` runs, so it elapses under the old placement. In the
      // self-promotion scenario 1 + 3.6 + 2.3 gives 6.9 s, reported as time_interval "6", while
      // the image showed at 4.6 s has a view_time of 2.3 s, reported as "2".
      if (c.advance > 0) RunFor(c.advance);
      if (c.before) c.before(*m);
      // The event list keeps growing through a scenario. Remembering its size here limits the
      // comparison to what this call adds and leaves out earlier calls, setup and events sent
      // while time ran.
      const std::size_t before = AnalyticsManager::eventList().size();
      // The id and reason are passed even where no output should use them: "level_won" gets both
      // and must still go out without parameters.
      m->SendEvent_v417(c.name, c.id, c.reason);
      // Every send is done within the call.
      auto events = AnalyticsManager::eventList();
      // Has to be an ASSERT, because the loop below indexes the list by the expected count and
      // would read past its end if fewer events had arrived.
      ASSERT_EQ(events.size() - before, c.sent.size());
      // Comparing by position also fixes the order of sends, such as "ads_showed" before
      // "interstitial_ads_showed".
      for (std::size_t i = 0; i < c.sent.size(); ++i) {
        const eventStruct& e = events[before + i];
        EXPECT_EQ(e.eventName, c.sent[i].name);
        // Holds for every row, including "level_won", which is in no table of the manager.
        EXPECT_TRUE(e.isSDK);
        // Copying into the vector type makes the comparison cover order, number and text of the
        // parameters. The event name is added to the message because one call can send two events.
        EXPECT_EQ(Params(e.param.begin(), e.param.end()), c.sent[i].params) << e.eventName;
      }
    }
    // Filled by position, so these lines must keep the order of the fields in Counters. A click
    // count that was never stored reads as 0.
    const Counters got{m->interstitial_request_number,
                       m->interstitial_number,
                       m->interstitial_show_times,
                       m->reward_request_number,
                       m->reward_number,
                       m->reward_show_times,
                       engine::PlayerPrefs::GetInt("subapp_click_times", 0)};
    // Not a plain count of request events: the first scenario sends two interstitial_ads_request
    // and expects 1.
    EXPECT_EQ(got.interstitialRequest, s.after.interstitialRequest);
    EXPECT_EQ(got.interstitial, s.after.interstitial);
    EXPECT_EQ(got.interstitialShow, s.after.interstitialShow);
    EXPECT_EQ(got.rewardRequest, s.after.rewardRequest);
    // Not a plain count of loads either: the rewarded scenario has one reward_ads_loaded but ends
    // at 2, the number its last placement event already reports.
    EXPECT_EQ(got.reward, s.after.reward);
    EXPECT_EQ(got.rewardShow, s.after.rewardShow);
    EXPECT_EQ(got.subappClickTimes, s.after.subappClickTimes);
  }
}

// "ad_rewarded" depends on a flag of the network object. With no such object the parameter must
// still be sent, as "no", and the missing object must not be dereferenced.
TEST_F(AdEventsTest, ARewardedCloseWithoutAnAdNetworkSaysNotRewarded) {
  engine::Application::settings().platform = engine::RuntimePlatform::Android;
  // Cleared before Instance(), because the factory is consulted when the manager is created;
  // clearing it later would leave an existing network in place.
  SDKManager::adNetworkFactory() = nullptr;
  SDKManager* m = SDKManager::Instance();
  // Without this check the test could pass for the wrong reason, since a network whose
  // receiveReward is still false also leads to "no".
  ASSERT_EQ(m->applovin, nullptr);
  m->SendEvent_v417("reward_ads_closed", "R", "");
  auto events = AnalyticsManager::eventList();
  // The list is read from its start here, so this also requires that creating the manager sent
  // nothing. Index 0 is then the "ads_closed" summary, ahead of "reward_ads_closed".
  ASSERT_EQ(events.size(), 2u);
  // Find gives a pointer that is null for an absent parameter, so the test has to stop here before
  // the next line dereferences it.
  ASSERT_NE(events[0].param.Find("ad_rewarded"), nullptr);
  EXPECT_EQ(*events[0].param.Find("ad_rewarded"), "no");
}

}  // namespace
}  // namespace sprout
