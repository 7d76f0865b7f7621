#include "sprout/host/mobile_ads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sprout/engine/core/object.h"
#include "sprout/engine/testing/fixture.h"

namespace sprout::host {
namespace {

class MobileAdsTest : public engine::testing::EngineTest {
 protected:
  void Init(MobileAds::Settings s) {
    s.initLatency = 0;
    MobileAds::Configure(s);
    MobileAds::Initialize([](const InitializationStatus&) {});
  }
  // Records an ad's events by name, from whatever thread raises them.
  void Watch(FullScreenAd& ad) {
    ad.OnAdFullScreenContentOpened.Subscribe([this] { Note("opened"); });
    ad.OnAdImpressionRecorded.Subscribe([this] { Note("impression"); });
    ad.OnAdPaid.Subscribe(
        [this](AdValue v) { Note("paid " + std::to_string(v.value) + " " + v.currencyCode); });
    ad.OnAdClicked.Subscribe([this] { Note("clicked"); });
    ad.OnAdFullScreenContentClosed.Subscribe([this] { Note("closed"); });
    ad.OnAdFullScreenContentFailed.Subscribe([this](AdError e) { Note("failed: " + e.message); });
  }
  void Note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(what);
    onCallbackThread.push_back(MobileAds::OnCallbackThread());
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mu);
    return events;
  }
  std::shared_ptr<InterstitialAd> LoadInterstitial(const std::string& unit) {
    std::shared_ptr<InterstitialAd> ad;
    std::optional<AdError> error;
    bool done = false;
    InterstitialAd::Load(unit, AdRequest{},
                         [&](std::shared_ptr<InterstitialAd> a, std::optional<AdError> e) {
                           ad = a, error = e, done = true;
                         });
    EXPECT_TRUE(RunUntil([&] { return done; }));
    return ad;
  }

  std::mutex mu;
  std::vector<std::string> events;
  std::vector<bool> onCallbackThread;
};

TEST_F(MobileAdsTest, InitialiseReportsEveryAdapterInOrderAfterItsLatency) {
  MobileAds::Settings s;
  s.initLatency = 1.5;
  ASSERT_TRUE(MobileAds::ParseSettings(
      R"({"initLatency": 1.5, "adapters": {"com.google.android.gms.ads.MobileAds": "ready",
          "com.google.ads.mediation.vungle.VungleMediationAdapter": "not ready",
          "com.google.ads.mediation.fyber.FyberMediationAdapter": true}})",
      &s, nullptr));
  MobileAds::Configure(s);
  std::optional<InitializationStatus> got;
  MobileAds::Initialize([&](const InitializationStatus& st) { got = st; });
  RunFor(1.4);
  EXPECT_FALSE(got);
  RunFor(0.2);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[1].first, "com.google.ads.mediation.vungle.VungleMediationAdapter");
  EXPECT_EQ((*got)[1].second.state, AdapterState::NotReady);
  EXPECT_EQ((*got)[2].second.state, AdapterState::Ready);
}

TEST_F(MobileAdsTest, LoadsFollowTheUnitsOutcomesAndTheLastRepeats) {
  MobileAds::Settings s;
  s.units["u1"].loads = {"error:No fill.", "fill"};
  s.units["u1"].loadLatency = 2;
  Init(s);
  std::vector<std::string> outcomes;
  auto load = [&] {
    InterstitialAd::Load(
        "u1", AdRequest{}, [&](std::shared_ptr<InterstitialAd> ad, std::optional<AdError> e) {
          outcomes.push_back(ad ? "ad " + ad->GetAdUnitID() : "error " + e->message);
        });
  };
  load();
  RunFor(1.9);
  EXPECT_TRUE(outcomes.empty());
  RunFor(0.2);
  load();
  RunFor(2.1);
  load();
  RunFor(2.1);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"error No fill.", "ad u1", "ad u1"}));
  EXPECT_EQ(MobileAds::loadRequests("u1"), 3);
}

TEST_F(MobileAdsTest, BeforeInitialisationEveryLoadFails) {
  MobileAds::Configure({});
  std::optional<AdError> error;
  InterstitialAd::Load("u", AdRequest{}, [&](auto, std::optional<AdError> e) { error = e; });
  RunFor(1);
  ASSERT_TRUE(error);
  EXPECT_NE(error->message.find("not initialised"), std::string::npos);
}

TEST_F(MobileAdsTest, AFillRateDrawsTheSameOutcomesForTheSameSeed) {
  auto run = [&](std::uint32_t seed) {
    SetUp();
    MobileAds::Settings s;
    s.seed = seed;
    s.defaults.loads = {"rate:0.5"};
    s.defaults.loadLatency = 0;
    Init(s);
    std::string got;
    for (int i = 0; i < 40; ++i)
      RewardedAd::Load("r", AdRequest{}, [&](auto ad, auto) { got += ad ? 'F' : '-'; });
    return got;
  };
  std::string a = run(7);
  EXPECT_EQ(run(7), a);
  EXPECT_NE(run(8), a);
  EXPECT_NE(a.find('F'), std::string::npos);
  EXPECT_NE(a.find('-'), std::string::npos);
}

TEST_F(MobileAdsTest, AShownAdOpensPaysIsClickedAndClosesAfterItsTimeOnScreen) {
  MobileAds::Settings s;
  s.defaults.loadLatency = 0;
  s.defaults.onScreen = 4;
  s.defaults.click = true;
  Init(s);
  auto ad = LoadInterstitial("u");
  ASSERT_TRUE(ad);
  EXPECT_TRUE(ad->CanShowAd());
  Watch(*ad);
  ad->Show();
  EXPECT_FALSE(ad->CanShowAd()) << "an ad is shown once";
  EXPECT_TRUE(MobileAds::adOnScreen());
  EXPECT_EQ(Events(), (std::vector<std::string>{"opened", "impression", "paid 1500 USD"}));
  RunFor(2.05);
  EXPECT_EQ(Events().back(), "clicked");
  RunFor(1.9);
  EXPECT_EQ(Events().back(), "clicked");
  RunFor(0.1);
  EXPECT_EQ(Events().back(), "closed");
  EXPECT_FALSE(MobileAds::adOnScreen());
  ad->Show();
  EXPECT_EQ(Events().back(), "failed: The ad has already been shown.");
}

TEST_F(MobileAdsTest, ARewardedAdEarnsItsRewardBeforeItCloses) {
  MobileAds::Settings s;
  s.defaults.loadLatency = 0;
  s.defaults.onScreen = 1;
  s.defaults.reward = {"gems", 3};
  Init(s);
  std::shared_ptr<RewardedAd> ad;
  RewardedAd::Load("r", AdRequest{}, [&](auto a, auto) { ad = a; });
  ASSERT_TRUE(ad);
  Watch(*ad);
  ad->Show([&](Reward r) { Note("reward " + r.type + " " + std::to_string(int(r.amount))); });
  RunFor(1.1);
  auto ev = Events();
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[ev.size() - 2], "reward gems 3");
  EXPECT_EQ(ev.back(), "closed");
}

TEST_F(MobileAdsTest, ASecondAdWhileOneIsOnScreenAndAScriptedFailureFailToOpen) {
  MobileAds::Settings s;
  s.defaults.loadLatency = 0;
  s.units["broken"].loadLatency = 0;
  s.units["broken"].failToOpen = "Internal error.";
  Init(s);
  auto first = LoadInterstitial("u"), second = LoadInterstitial("u"),
       broken = LoadInterstitial("broken");
  first->Show();
  Watch(*second);
  second->Show();
  EXPECT_EQ(Events(), std::vector<std::string>{"failed: An ad is already showing."});
  RunFor(4);
  events.clear();
  Watch(*broken);
  broken->Show();
  EXPECT_EQ(Events(), std::vector<std::string>{"failed: Internal error."});
  EXPECT_FALSE(MobileAds::adOnScreen());
}

TEST_F(MobileAdsTest, ADestroyedAdRaisesNothingMoreAndFreesTheScreen) {
  MobileAds::Settings s;
  s.defaults.loadLatency = 0;
  Init(s);
  auto ad = LoadInterstitial("u");
  Watch(*ad);
  ad->Show();
  ad->Destroy();
  RunFor(4);
  EXPECT_EQ(Events().back(), "paid 1500 USD");
  EXPECT_FALSE(MobileAds::adOnScreen());
}

TEST_F(MobileAdsTest, CallbacksOnTheOtherThreadArriveThereInOrder) {
  MobileAds::Settings s;
  s.callbacksOnOtherThread = true;
  s.defaults.loadLatency = 0.1;
  s.defaults.onScreen = 0.5;
  s.defaults.click = true;
  Init(s);
  std::atomic<bool> loaded{false};
  std::shared_ptr<InterstitialAd> ad;
  std::atomic<bool> onOther{false};
  InterstitialAd::Load("u", AdRequest{}, [&](auto a, auto) {
    onOther = MobileAds::OnCallbackThread();
    ad = a;
    loaded = true;
  });
  ASSERT_TRUE(RunUntil([&] { return loaded.load(); }));
  EXPECT_TRUE(onOther);
  Watch(*ad);
  ad->Show();
  ASSERT_TRUE(RunUntil([&] { return Events().size() == 5; }));
  EXPECT_EQ(Events(), (std::vector<std::string>{"opened", "impression", "paid 1500 USD", "clicked",
                                                "closed"}));
  for (bool b : onCallbackThread) EXPECT_TRUE(b);
}

TEST_F(MobileAdsTest, AWorldResetWithCallbacksInFlightDropsThem) {
  MobileAds::Settings s;
  s.callbacksOnOtherThread = true;
  s.defaults.loadLatency = 0;
  Init(s);
  auto calls = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 200; ++i)
    InterstitialAd::Load("u", AdRequest{}, [calls](auto, auto) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      ++*calls;
    });
  engine::World::Reset();
  int after = calls->load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(calls->load(), after) << "nothing runs after the reset";
  EXPECT_FALSE(MobileAds::settings().callbacksOnOtherThread);
}

TEST_F(MobileAdsTest, SettingsParseAndNonsenseIsRefusedWithTheReason) {
  MobileAds::Settings s;
  std::string error;
  ASSERT_TRUE(MobileAds::ParseSettings(R"({"seed": 9, "callbacks": "thread",
      "defaults": {"loads": "rate:0.25", "onScreen": 2},
      "units": {"ca-app-pub-1/2": {"loads": ["error:No fill.", "fill"], "click": true,
                                   "failToOpen": "Boom", "reward": {"type": "gems", "amount": 5}}}})",
                                       &s, &error))
      << error;
  EXPECT_EQ(s.seed, 9u);
  EXPECT_TRUE(s.callbacksOnOtherThread);
  EXPECT_EQ(s.defaults.loads, std::vector<std::string>{"rate:0.25"});
  const auto& u = s.units.at("ca-app-pub-1/2");
  EXPECT_EQ(u.onScreen, 2) << "a unit starts from the defaults";
  EXPECT_TRUE(u.click);
  EXPECT_EQ(u.failToOpen, "Boom");
  EXPECT_EQ(u.reward.type, "gems");

  struct Case {
    const char* json;
    const char* why;
  } bad[] = {
      {"[1]", "not a JSON object"},
      {R"({"callbacks": "worker"})", "callbacks"},
      {R"({"initLatency": -1})", "initLatency"},
      {R"({"adapters": {"x": "maybe"}})", "adapters.x"},
      {R"({"units": {"u": {"loads": ["fil"]}}})", "units.u.loads[0]"},
      {R"({"units": {"u": {"loads": ["rate:1.5"]}}})", "rate:P"},
      {R"({"units": {"u": {"loads": []}}})", "at least one"},
      {R"({"defaults": {"onScreen": "long"}})", "defaults.onScreen"},
  };
  for (const Case& c : bad) {
    MobileAds::Settings untouched;
    untouched.seed = 77;
    EXPECT_FALSE(MobileAds::ParseSettings(c.json, &untouched, &error)) << c.json;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.json << " -> " << error;
    EXPECT_EQ(untouched.seed, 77u);
  }
}

TEST_F(MobileAdsTest, ConsentIsUnsetUntilSetAndAResetForgetsIt) {
  EXPECT_FALSE(Fyber::gdprConsent());
  Fyber::SetGDPRConsent(true);
  Fyber::SetCCPAString("1YNN");
  EXPECT_EQ(Fyber::gdprConsent(), true);
  EXPECT_EQ(Fyber::ccpaString(), "1YNN");
  EXPECT_FALSE(Fyber::gdprConsentString());
  engine::World::Reset();
  EXPECT_FALSE(Fyber::gdprConsent());
}

}  // namespace
}  // namespace sprout::host
