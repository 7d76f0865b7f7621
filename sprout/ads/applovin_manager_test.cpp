/*
 * Runs ApplovinManager against a simulated SDK, mostly through SDKManager (`m`), while `net` gives
 * a direct view of the unit list, the reload queue and the on-screen state. A test scripts
 * adapters, load outcomes and latencies in `sim` before Start, since loading begins from there,
 * then moves time on with RunFor and checks logs, sent events and load counts. Rewarded units load
 * only after LoadRewardAds, so a test that shows one uses StartReady or makes that call itself.
 * The two tests with callbacks on another thread wait for conditions with RunUntil instead.
 */
#include "sprout/ads/applovin_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sprout/ads/network_ads_fixture.h"
#include "sprout/engine/io/player_prefs.h"

namespace sprout {
namespace {

using sprout::host::MobileAds;

// Each entry splits at the "-": "ADMOB-int/1" becomes platform ADMOB and unit id int/1.
const std::string kTwoAndTwo = R"({"PHONE_INTERSTITIAL_CROSS_IDS": "ADMOB-int/1,ADMOB-int/2",
                                    "PHONE_REWARDED_IDS": "ADMOB-rew/1,ADMOB-rew/2"})";

// StartReady leaves the interstitial unit at index 0 of adsList and the rewarded one at index 1
// under the default configuration. It calls LoadRewardAds itself, because Start alone would leave
// the rewarded unit unloaded.
class ApplovinManagerTest : public testing::NetworkAdsTest {
 protected:
  // A ready unit of each kind, the passes done.
  void StartReady(const std::string& config = R"({"PHONE_INTERSTITIAL_CROSS_IDS": "ADMOB-int/1",
                                                   "PHONE_REWARDED_IDS": "ADMOB-rew/1"})") {
    Start(config);
    m->LoadRewardAds();
    RunFor(6);
  }
};

TEST_F(ApplovinManagerTest, InitLogsEveryAdapterAndWaitsForTheFirstReadyOne) {
  // The adapter that is not ready is listed ahead of the ready one, so isInit has to come from a
  // later entry and not from the mere arrival of an answer.
  sim.adapters = {{"com.google.ads.mediation.vungle.VungleMediationAdapter",
                   {host::AdapterState::NotReady, ""}},
                  {"com.google.android.gms.ads.MobileAds", {host::AdapterState::Ready, ""}}};
  Start();
  EXPECT_FALSE(net->isInit);
  RunFor(0.3);
  EXPECT_LOGGED("Adapter: com.google.ads.mediation.vungle.VungleMediationAdapter not ready.");
  EXPECT_LOGGED("Adapter: com.google.android.gms.ads.MobileAds is initialized.");
  EXPECT_TRUE(net->isInit);
}

TEST_F(ApplovinManagerTest, NoAdapterReadyMeansNoUnitsAndEveryShowGoesToTheFallback) {
  sim.adapters = {{"com.google.android.gms.ads.MobileAds", {host::AdapterState::NotReady, ""}}};
  Start(kTwoAndTwo);
  RunFor(10);
  EXPECT_TRUE(net->adsList.empty());
  // Starts as true, so the false expected below proves that the callback ran, and ran before
  // ShowAds returned.
  bool answer = true;
  m->ShowAds(AdsType::INTERSTITIAL, "level_end", [&](bool r) { answer = r; });
  EXPECT_FALSE(answer);  // no promotion list yet: the fallback fails at once
  EXPECT_EQ(Param("interstitial_ads_show_failed", "failed_reason"), "loaded_failed");
}

TEST_F(ApplovinManagerTest,
       UnitsLoadInOrderOneAtATimeASecondApartAndRewardedOnlyAfterLoadRewardAds) {
  // Longer than the one-second spacing, so the load itself decides when the second unit may start.
  sim.defaults.loadLatency = 1.5;
  Start(kTwoAndTwo);
  RunFor(8);
  ASSERT_EQ(net->adsList.size(), 4u);
  const char* ids[] = {"int/1", "int/2", "rew/1", "rew/2"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(net->adsList[i].id, ids[i]);
    EXPECT_EQ(net->adsList[i].platform, "ADMOB");
  }
  const double first = LoggedAt("SDKManage init LoadAds 0"),
               second = LoggedAt("SDKManage init LoadAds 1");
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  // The second waits for the first load (1.5 s), which is later than the one-second spacing.
  EXPECT_GE(second - first, 1.5 - 0.02);
  // The upper bound shows that the spacing runs alongside the load: a further second added after
  // it would give 1.5 + 1 = 2.5 s, far above 1.65.
  EXPECT_LT(second - first, 1.5 + 0.15);
  EXPECT_EQ(MobileAds::loadRequests("rew/1"), 0) << "rewarded units wait for the hand-over";
  EXPECT_TRUE(m->isInterstitialReady);
  EXPECT_EQ(net->adsList[0].status, AdsStatus::Ready);

  m->LoadRewardAds();
  RunFor(2.05);
  EXPECT_EQ(MobileAds::loadRequests("rew/1"), 1);
  RunFor(4);
  EXPECT_EQ(MobileAds::loadRequests("rew/2"), 1);
  EXPECT_TRUE(m->isRewardedReady);
}

TEST_F(ApplovinManagerTest, WithQuickLoadsTheOneSecondSpacingHolds) {
  // Shorter than the spacing, the reverse of the test above. The gap must be 1.0 s; a second
  // counted from the end of the load would give 1.1, outside the 0.05 tolerance.
  sim.defaults.loadLatency = 0.1;
  Start(kTwoAndTwo);
  RunFor(4);
  EXPECT_NEAR(LoggedAt("SDKManage init LoadAds 1") - LoggedAt("SDKManage init LoadAds 0"), 1.0,
              0.05);
}

TEST_F(ApplovinManagerTest, AFailedLoadIsReportedAndReloadedAfterTheTimer) {
  // Outcomes are used in order: the first load fails, the reload fills. The text after "error:" is
  // what arrives as failed_reason.
  sim.units["int/1"].loads = {"error:No fill.", "fill"};
  sim.units["int/1"].loadLatency = 0.5;
  Start(R"({"PHONE_INTERSTITIAL_CROSS_IDS": "ADMOB-int/1", "PHONE_REWARDED_IDS": "ADMOB-rew/1",
            "INTERSTITIAL_REWARDED_TIMER": 7})");
  RunFor(1);
  auto failed = Last("interstitial_ads_loaded_failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed->param.Find("ads_id"), "int/1");
  EXPECT_EQ(*failed->param.Find("failed_reason"), "No fill.");
  EXPECT_LOGGED("interstitial ad failed to load an ad with error : No fill.");
  EXPECT_EQ(net->failList, std::deque<std::string>{"int/1"});
  EXPECT_EQ(net->adsList[0].status, AdsStatus::Fail);

  // The pass ends a second after its request (at 1.3 s); the loop then waits its 7 s.
  const std::size_t before = SentCount();
  // The clock now goes from 1.0 to 7.9 s, just short of the reload due at 1.3 + 7 = 8.3 s; the
  // next second, to 8.9, passes it.
  RunFor(6.9);
  EXPECT_FALSE(HasLog("SDKManage Load Fail Ads int/1"));
  RunFor(1);
  EXPECT_LOGGED("SDKManage Load Fail Ads int/1");
  EXPECT_EQ(Count(Sent(before), "interstitial_ads_request"), 1);
  EXPECT_EQ(MobileAds::loadRequests("int/1"), 2);
  // The reload takes another 0.5 s to complete, and only its success turns the status from Fail to
  // Ready.
  RunFor(1);
  EXPECT_EQ(net->adsList[0].status, AdsStatus::Ready);
  EXPECT_TRUE(net->failList.empty());
}

TEST_F(ApplovinManagerTest, AClosedAdReportsClosedThenRequestAndIsReloadedByTheLoop) {
  StartReady(R"({"PHONE_INTERSTITIAL_CROSS_IDS": "ADMOB-int/1", "PHONE_REWARDED_IDS": "ADMOB-rew/1",
                 "INTERSTITIAL_REWARDED_TIMER": 5})");
  std::vector<bool> answers;
  // Marks how many events were sent so far, so Sent(before) returns only those caused by this
  // show.
  const std::size_t before = SentCount();
  m->ShowAds(AdsType::INTERSTITIAL, "level_end", [&](bool r) { answers.push_back(r); });
  EXPECT_LOGGED("SDKManage ShowInterstitial int/1");
  EXPECT_LOGGED("Showing interstitial ad.");
  RunFor(3.1);
  EXPECT_EQ(answers, std::vector<bool>{true});
  auto sent = Sent(before);
  // placement, showed (+ summary), closed (+ summary first), request.
  const std::vector<std::string> expected = {
      "interstitial_ads_placement", "ads_showed",
      "interstitial_ads_showed",    "ads_closed",
      "interstitial_ads_closed",    "interstitial_ads_request"};
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(net->adsList[0].status, AdsStatus::Wait);
  // The reload queue also takes units that closed normally, since a shown ad is used up; failList
  // is not limited to failures.
  EXPECT_EQ(net->failList, std::deque<std::string>{"int/1"});
  EXPECT_EQ(net->onHide, nullptr);
  EXPECT_EQ(MobileAds::loadRequests("int/1"), 1) << "the actual reload waits for the loop";
  // Covers a whole 5-second period, so the loop gets a turn wherever it stood when the ad closed.
  // The request event is then counted twice: once at the close, once at the actual reload.
  RunFor(5.2);
  EXPECT_EQ(MobileAds::loadRequests("int/1"), 2);
  EXPECT_EQ(Count(Sent(before), "interstitial_ads_request"), 2);
}

TEST_F(ApplovinManagerTest, ARewardedAdIsShownItsRewardLoggedAndTheCallerToldTrue) {
  sim.defaults.reward = {"coins", 2.5};
  StartReady();
  std::vector<bool> answers;
  m->ShowAds(AdsType::REWARDED, "bonus", [&](bool r) { answers.push_back(r); });
  EXPECT_LOGGED("SDKManage ShowRewardedAd rew/1");
  RunFor(3.1);
  EXPECT_EQ(answers, std::vector<bool>{true});
  EXPECT_LOGGED("Rewarded ad rewarded the user. Type: coins, amount: 2.5.");
  EXPECT_LOGGED("Rewarded ad paid 1500 USD.");
  EXPECT_LOGGED("Rewarded ad recorded an impression.");
  EXPECT_EQ(Param("ads_closed", "ad_rewarded"), "no");
}

TEST_F(ApplovinManagerTest, AnAdThatFailsToOpenAnswersFalseAndIsQueuedForReload) {
  // The load still succeeds and only the opening fails, so this failure carries the SDK's own
  // text, not the "loaded_failed" reported when there is nothing to show.
  sim.units["int/1"].failToOpen = "Internal error.";
  StartReady();
  std::vector<bool> answers;
  m->ShowAds(AdsType::INTERSTITIAL, "x", [&](bool r) { answers.push_back(r); });
  RunFrames(2);
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_EQ(Param("interstitial_ads_show_failed", "failed_reason"), "Internal error.");
  EXPECT_EQ(net->adsList[0].status, AdsStatus::Fail);
  EXPECT_EQ(net->failList.back(), "int/1");
  EXPECT_FALSE(net->AdOnScreen());
}

TEST_F(ApplovinManagerTest, FallbacksRewardedWithOnlyInterstitialsAndBannerWithoutPlacement) {
  Start(R"({"PHONE_INTERSTITIAL_CROSS_IDS": "ADMOB-int/1", "PHONE_REWARDED_IDS": "ADMOB-rew/1"})");
  RunFor(3);                                    // interstitial ready, rewarded never loaded
  m->vitialList = std::vector<VitialStruct>{};  // applied, but nothing to promote
  struct Case {
    AdsType type;
    std::vector<std::string> sent;
  } cases[] = {
      {AdsType::REWARDED, {"reward_ads_placement", "ads_show_failed", "reward_ads_show_failed"}},
      {AdsType::BANNER, {}},
  };
  for (const Case& c : cases) {
    const std::size_t before = SentCount();
    int calls = 0;
    bool answer = true;
    // Counts the calls as well as keeping the answer, because a second call with the same value
    // would otherwise go unnoticed.
    m->ShowAds(c.type, "menu", [&](bool r) { ++calls, answer = r; });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(answer);
    EXPECT_EQ(Sent(before), c.sent);
  }
  // The interstitial was ready throughout, so zero shows means a rewarded request is not served by
  // a unit of another type.
  EXPECT_EQ(MobileAds::shows(), 0);
}

TEST_F(ApplovinManagerTest, ShowingByIndexReportsTheUnitsPlacementAndHasNoCallback) {
  StartReady();
  const std::size_t before = SentCount();
  net->ShowAds(1);  // the rewarded unit
  EXPECT_EQ(Sent(before),
            (std::vector<std::string>{"reward_ads_placement", "ads_showed", "reward_ads_showed"}));
  EXPECT_EQ(Param("reward_ads_showed", "ads_id"), "rew/1");
  EXPECT_TRUE(net->AdOnScreen());
  RunFor(3.1);
  EXPECT_FALSE(net->AdOnScreen());
  EXPECT_EQ(Count(Sent(before), "reward_ads_closed"), 1);
  // The unit has been used and not reloaded, so the show count stays at 1 and no self-promotion
  // view opens in its place.
  net->ShowAds(1);  // shown already: nothing to show, no fallback
  EXPECT_EQ(MobileAds::shows(), 1);
  EXPECT_EQ(VitialManager::Active(), nullptr);
  // The list holds two units, so only indexes 0 and 1 exist; a larger one is logged and otherwise
  // ignored.
  net->ShowAds(7);
  EXPECT_LOGGED("SDKManage ShowAds: no unit at 7");
}

TEST_F(ApplovinManagerTest,
       ARequestWhileAnAdIsOnScreenIsAnsweredFalseAndTheFirstStillGetsItsAnswer) {
  StartReady();
  std::vector<std::string> answers;
  m->ShowAds(AdsType::INTERSTITIAL, "first",
             [&](bool r) { answers.push_back(std::string("first ") + (r ? "true" : "false")); });
  RunFor(1);
  m->ShowAds(AdsType::REWARDED, "second",
             [&](bool r) { answers.push_back(std::string("second ") + (r ? "true" : "false")); });
  // Checked without running any frames: the refusal comes inside the ShowAds call, while the first
  // caller is still waiting.
  EXPECT_EQ(answers, std::vector<std::string>{"second false"});
  EXPECT_EQ(m->showReason, "first") << "the refused request does not relabel the ad on screen";
  RunFor(2.5);
  EXPECT_EQ(answers, (std::vector<std::string>{"second false", "first true"}));
  EXPECT_EQ(Param("ads_closed", "ad_placement"), "first");
}

TEST_F(ApplovinManagerTest, TheCloseCallbackMayShowTheNextAd) {
  // Two interstitials are needed, because the first is used up when its close callback asks for
  // another.
  StartReady(
      R"({"PHONE_INTERSTITIAL_CROSS_IDS": "ADMOB-int/1,ADMOB-int/2", "PHONE_REWARDED_IDS": "ADMOB-rew/1"})");
  std::vector<bool> second;
  m->ShowAds(AdsType::INTERSTITIAL, "a", [&](bool) {
    // Runs inside the first ad's callback, so the manager must have left the on-screen state
    // before calling it; otherwise this request would be answered false.
    m->ShowAds(AdsType::INTERSTITIAL, "b", [&](bool r) { second.push_back(r); });
  });
  RunFor(3.1);
  // The first callback has to be taken out of onHide before it is called. Clearing onHide
  // afterwards would erase the one this nested request has just stored.
  ASSERT_NE(net->onHide, nullptr) << "the second request's callback survives the first close";
  RunFor(3.1);
  EXPECT_EQ(second, std::vector<bool>{true});
}

TEST_F(ApplovinManagerTest, AnImmediateCloseReachesTheCallback) {
  // With no time on screen the ad closes within the show call itself, so the callback must be
  // stored before the SDK is asked to show.
  sim.defaults.onScreen = 0;
  sim.defaults.loadLatency = 0;
  StartReady();
  int calls = 0;
  m->ShowAds(AdsType::INTERSTITIAL, "x", [&](bool r) {
    EXPECT_TRUE(r);
    ++calls;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(net->AdOnScreen());
}

TEST_F(ApplovinManagerTest, AnImmediateLoadFailureDuringAReloadIsQueuedAgain) {
  sim.defaults.loadLatency = 0;
  // The single scripted error also answers the later loads, so every reload in the loop below
  // fails.
  sim.units["int/1"].loads = {"error:No fill."};
  sim.units["int/1"].loadLatency = 0;  // the SDK answers within the load call
  Start(R"({"PHONE_INTERSTITIAL_CROSS_IDS": "ADMOB-int/1", "PHONE_REWARDED_IDS": "ADMOB-rew/1",
            "INTERSTITIAL_REWARDED_TIMER": 2})");
  RunFor(1.5);
  ASSERT_EQ(net->failList, std::deque<std::string>{"int/1"});
  // With a failure arriving inside the load call, the id must leave the queue before the load
  // starts; removing it afterwards would drop the entry that the failure has just put back. Each
  // 2-second step covers one reload, so the request count runs 2, 3, 4.
  for (int reload = 2; reload <= 4; ++reload) {
    RunFor(2);
    EXPECT_EQ(MobileAds::loadRequests("int/1"), reload);
    EXPECT_EQ(net->failList, std::deque<std::string>{"int/1"}) << "lost from the reload queue";
  }
}

TEST_F(ApplovinManagerTest, OneReloadLoopHoweverOftenRewardedAdsAreAskedFor) {
  sim.units["int/1"].loads = {"error:No fill."};
  Start(R"({"PHONE_INTERSTITIAL_CROSS_IDS": "ADMOB-int/1", "PHONE_REWARDED_IDS": "ADMOB-rew/1",
            "INTERSTITIAL_REWARDED_TIMER": 5})");
  RunFor(2);
  // Each of these passes reaches the point that starts the reload loop, on top of the initial
  // interstitial pass.
  for (int i = 0; i < 3; ++i) m->LoadRewardAds();
  RunFor(6);
  ASSERT_TRUE(net->reloadLoopRunning());
  // Taken once the loop is running, so only its steady pace is measured: 20 s / 5 s = 4 reloads.
  const int loads = MobileAds::loadRequests("int/1");
  RunFor(20);
  // One loop: one reload of the failing unit per 5-second period (three loops would triple it).
  EXPECT_EQ(MobileAds::loadRequests("int/1") - loads, 4);
}

TEST_F(ApplovinManagerTest, EntriesWithoutANetworkAndRepeatedUnitIdsAreSkippedWithAWarning) {
  // The empty rewarded list gives one empty entry.
  Start(
      R"({"PHONE_INTERSTITIAL_CROSS_IDS": "ADMOB-int/1,broken,MAX-int/1,ADMOB-", "PHONE_REWARDED_IDS": ""})");
  RunFor(6);
  ASSERT_EQ(net->adsList.size(), 1u);
  // The first entry with an id wins: int/1 stays with ADMOB, and MAX-int/1 does not replace it.
  // "broken" has no "-" and "ADMOB-" has no unit id.
  EXPECT_EQ(net->adsList[0].id, "int/1");
  EXPECT_EQ(net->adsList[0].platform, "ADMOB");
  for (const char* e : {"broken", "ADMOB-", ""})
    EXPECT_TRUE(
        HasLog("SDKManage skipped the ad entry '" + std::string(e) + "' (not NETWORK-unitid)"))
        << e;
  EXPECT_LOGGED("SDKManage skipped the ad entry 'MAX-int/1' (its unit id is listed already)");
  EXPECT_EQ(MobileAds::loadRequests("int/1"), 1);
  EXPECT_EQ(Count(Sent(), "interstitial_ads_request"), 1);
  // The rewarded pass finds no rewarded unit and still ends.
  m->LoadRewardAds();
  RunFor(3);
  EXPECT_TRUE(m->isRewardedReady);
}

TEST_F(ApplovinManagerTest, ConsentComesFromTheStoredAnswerAndNeverFromPlaceholders) {
  const std::string fyber = "com.google.ads.mediation.fyber.FyberMediationAdapter";
  struct Case {
    std::optional<int> agreed;
    // Nothing stored must stay distinct from a refusal: no value means Fyber is told nothing,
    // while a stored 0 passes on false.
    std::optional<bool> consent;
  } cases[] = {{std::nullopt, std::nullopt}, {1, true}, {0, false}};
  for (const Case& c : cases) {
    // The test framework runs SetUp once per test, so it is repeated here to give each case its
    // own Start.
    SetUp();
    sim.adapters = {{"com.google.android.gms.ads.MobileAds", {host::AdapterState::Ready, ""}},
                    {fyber, {host::AdapterState::Ready, ""}}};
    if (c.agreed) engine::PlayerPrefs::SetInt("Agreed", *c.agreed);
    Start();
    RunFor(0.3);
    EXPECT_EQ(host::Fyber::gdprConsent(), c.consent);
    // Both strings stay unset even when consent is given; only the yes or no answer is passed on.
    EXPECT_FALSE(host::Fyber::gdprConsentString());
    EXPECT_FALSE(host::Fyber::ccpaString());
  }
}

TEST_F(ApplovinManagerTest, CallbacksFromTheSdkThreadRunOnTheMainThread) {
  sim.callbacksOnOtherThread = true;
  sim.defaults.loadLatency = 0.1;
  sim.defaults.onScreen = 0.5;
  sim.defaults.click = true;
  Start(R"({"PHONE_INTERSTITIAL_CROSS_IDS": "ADMOB-int/1", "PHONE_REWARDED_IDS": "ADMOB-rew/1"})");
  m->LoadRewardAds();
  ASSERT_TRUE(RunUntil([&] { return m->isRewardedReady; }, 20));
  // The end of the pass does not show that the load succeeded, so the unit's own status is awaited
  // before showing it.
  ASSERT_TRUE(RunUntil([&] { return net->adsList[1].status == AdsStatus::Ready; }));
  // Atomic, because a callback wrongly run on the SDK's thread would otherwise race with the
  // checks here.
  std::atomic<int> calls{0};
  std::atomic<bool> onMain{false};
  m->ShowAds(AdsType::REWARDED, "bonus", [&](bool r) {
    onMain = engine::Log::OnMainThread();
    // Makes the total tell the outcomes apart: one true gives 1, two give 2, and a false adds 100.
    calls += r ? 1 : 100;
  });
  ASSERT_TRUE(RunUntil([&] { return calls.load() > 0; }));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(onMain);
  const std::vector<std::string> tail = {"ads_closed", "reward_ads_closed", "reward_ads_request"};
  auto sent = Sent();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(sent.end() - 3, sent.end()), tail);
  EXPECT_EQ(Count(sent, "reward_ads_clicked"), 1);
}

TEST_F(ApplovinManagerTest, CallbacksArrivingAfterTheManagerIsGoneAreDropped) {
  sim.callbacksOnOtherThread = true;
  sim.defaults.loadLatency = 0.05;
  Start(R"({"PHONE_INTERSTITIAL_CROSS_IDS": "ADMOB-int/1", "PHONE_REWARDED_IDS": ""})");
  // Stops once the load has been requested, so that the manager is destroyed while its completion
  // is still on the way.
  ASSERT_TRUE(RunUntil([&] { return MobileAds::loadRequests("int/1") > 0; }));
  engine::DestroyImmediate(m->gameObject());
  // Thirty sleeps of 2 ms last at least 60 ms, longer than the 0.05 s load latency, and the frames
  // between them give a late callback the chance to run.
  for (int i = 0; i < 30; ++i)
    RunFrames(1), std::this_thread::sleep_for(std::chrono::milliseconds(2));
  SUCCEED();  // under ASan: the late completion touched nothing that is gone
}

}  // namespace
}  // namespace sprout
