// ApplovinManager: the network ads, interstitial and rewarded, served by the mobile ads SDK
// (host::MobileAds) with its mediation adapters. SDKManager owns the one instance (`applovin`).
//
// Init starts the SDK; its answer logs each adapter ("Adapter: <name> is initialized." / "...
// not ready.") and sets isInit at the first ready one. The Fyber adapter then gets the user's
// consent answer as the consent dialogs stored it ("Agreed" = 1: given; any other stored value:
// refused; nothing stored: no answer is passed on). The load passes and the reload loop are
// tasks of SDKManager (see AdNetwork): the initial interstitial pass adds one unit per
// configuration entry (interstitials, then rewarded; an entry without "-" or a unit id met
// before is skipped with a warning) and loads the interstitial units one at a time, a second
// apart; each rewarded pass loads the rewarded units likewise; the reload loop (one per
// manager, however many passes end) reloads one unit of the reload queue every
// INTERSTITIAL_REWARDED_TIMER seconds (at least 1) while no load is in progress.
//
// ShowAds(type, callback) reports the placement and shows the first ready unit of that type, or
// hands the request to the self-promotion view (VitialManager). The callback is called exactly
// once: true when the ad closed, false when it failed to open or nothing could be shown. While an
// ad (network or self-promotion) is on screen a new request is answered false at once.
//
// The SDK may call back on another thread: every completion and ad event is brought to the main
// thread (through a pump component on SDKManager's object) before any of this runs; callbacks
// that arrive after the manager is gone are dropped. REQUIRES: main thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sprout/ads/ad_network.h"
#include "sprout/engine/core/export.h"
#include "sprout/engine/core/task.h"
#include "sprout/host/mobile_ads.h"

SPROUT_API_BEGIN

namespace sprout {

enum class AdsStatus : std::int32_t { Wait = 0, Ready = 1, Fail = 2 };

// One ad unit.
struct AdsStruct {
  std::string id;
  std::string platform;  // the network name of the configuration entry
  AdsType type = AdsType::INTERSTITIAL;
  AdsStatus status = AdsStatus::Wait;  // informational; showing asks the SDK
  double revenue = -1;
  std::shared_ptr<host::InterstitialAd> _interstitialAd;
  std::shared_ptr<host::RewardedAd> _rewardedAd;
};

class ApplovinManager : public AdNetwork {
 public:
  ApplovinManager();
  ~ApplovinManager() override;

  std::vector<AdsStruct> adsList;
  std::deque<std::string> failList;  // the reload queue
  std::function<void(bool)> onHide;  // the callback of the ad on screen
  bool isInit = false;
  bool interstitialReady = true;  // no interstitial load in progress
  bool rewardedReady = true;      // no rewarded load in progress

  void Init() override;
  engine::Task<> InterstitialLoadPass() override;
  engine::Task<> RewardedLoadPass() override;
  void ShowAds(AdsType type, std::function<void(bool)> callback) override;
  bool AdOnScreen() const override;

  // Appends a unit for the entry "NETWORK-unitid"; false (logged) when the entry is skipped.
  bool AddAdsItem(const std::string& str, AdsType type, AdsStatus status);
  void LoadAds(int index);
  void LoadFailAds();
  // Shows the unit at `index` when it can be shown: no callback, no fallback.
  void ShowAds(int index);
  // The first unit with that id, or null.
  AdsStruct* FindAdsById(const std::string& id);
  void LoadInterstitialAd(AdsStruct& ads);
  void LoadRewardedAd(AdsStruct& ads);
  void ShowInterstitialAd(AdsStruct& ads);
  void ShowRewardedAd(AdsStruct& ads);

  // The reload loop (started by the passes; one per manager).
  engine::Task<> ReloadLoop();
  bool reloadLoopRunning() const { return reloadLoop_.IsRunning(); }

  // The SDK's callbacks wait here until the main thread runs them.
  class Inbox;

 private:
  void OnInitialized(const host::InitializationStatus& status);
  void GiveConsent(const std::string& adapter);
  void StartReloadLoop();
  template <class Ad>
  struct Kind;
  static const Kind<host::InterstitialAd> kInterstitial;
  static const Kind<host::RewardedAd> kRewarded;
  template <class Ad>
  void Load(const Kind<Ad>& kind, AdsStruct& ads);
  template <class Ad>
  void OnLoaded(const Kind<Ad>& kind, const std::string& id, std::shared_ptr<Ad> ad,
                std::optional<host::AdError> error);
  void Watch(host::FullScreenAd& ad, AdsType type);
  void OnClosed(const std::string& id, AdsType type);
  void OnShowFailed(const std::string& id, AdsType type, const std::string& error);
  void Report(const std::string& event, const std::string& id, const std::string& reason = "");
  // Wraps a main-thread handler as an SDK callback (see the header comment).
  template <class... A, class F>
  std::function<void(A...)> Marshal(F fn);

  std::shared_ptr<Inbox> inbox_;
  engine::TaskHandle reloadLoop_;
  bool showing_ = false;   // a network ad is on screen (onHide may be empty)
  std::string showingId_;  // and its unit
};

}  // namespace sprout

SPROUT_API_END
