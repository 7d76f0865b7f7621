// AdNetwork: what SDKManager needs of the network ad manager (ApplovinManager implements it).
//
// SDKManager owns one (its `applovin`, made at creation by adNetworkFactory()) and calls it
// from four places: Init initialises the SDK, InitRemote runs the initial interstitial load pass,
// LoadRewardAds runs a rewarded load pass, ShowAds hands it a show request. The load passes are
// tasks of SDKManager: the network manager builds them and SDKManager starts them on itself, so
// they stop with it. `receiveReward` is read by the ad event reporting ("ad_rewarded").
//
// REQUIRES: main thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/task.h"

SPROUT_API_BEGIN

namespace sprout {

enum class AdsType : std::int32_t { INTERSTITIAL = 0, REWARDED = 1, BANNER = 2 };

class AdNetwork {
 public:
  virtual ~AdNetwork() = default;

  // Set once a self-promotion ad standing in for a rewarded ad closed normally.
  bool receiveReward = false;

  // Starts the SDK (asynchronously); called once, by SDKManager::Init.
  virtual void Init() = 0;
  // The initial interstitial load pass; started by InitRemote once the identifiers are known.
  virtual engine::Task<> InterstitialLoadPass() = 0;
  // A rewarded load pass; each LoadRewardAds starts one.
  virtual engine::Task<> RewardedLoadPass() = 0;
  // Shows a ready ad of `type` or the self-promotion fallback; `callback` (may be empty) is
  // called once, later: true when an ad was shown and closed, false when none could be shown.
  virtual void ShowAds(AdsType type, std::function<void(bool)> callback) = 0;
  // An ad (network or self-promotion) is on screen now: a new show request is answered false at
  // once, before it changes the reported placement of the one on screen.
  virtual bool AdOnScreen() const { return false; }
};

}  // namespace sprout

SPROUT_API_END
