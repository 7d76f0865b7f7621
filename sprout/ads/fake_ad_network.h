// Test support: an AdNetwork that records what SDKManager asks of it.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "sprout/ads/ad_network.h"
#include "sprout/ads/sdk_manager.h"

namespace sprout::testing {

class FakeAdNetwork : public AdNetwork {
 public:
  struct Calls {
    int init = 0, interstitialPasses = 0, rewardedPasses = 0;
    std::vector<AdsType> shows;
    std::function<void(bool)> lastCallback;
  };
  // `calls` is shared with the test, which keeps it while SDKManager owns the network.
  explicit FakeAdNetwork(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}

  void Init() override { ++calls_->init; }
  engine::Task<> InterstitialLoadPass() override {
    ++calls_->interstitialPasses;
    co_return;
  }
  engine::Task<> RewardedLoadPass() override {
    ++calls_->rewardedPasses;
    co_return;
  }
  void ShowAds(AdsType type, std::function<void(bool)> callback) override {
    calls_->shows.push_back(type);
    calls_->lastCallback = std::move(callback);
  }

  // Makes SDKManager create this fake from now on (until a World reset); returns its record.
  static std::shared_ptr<Calls> Install() {
    auto calls = std::make_shared<Calls>();
    SDKManager::adNetworkFactory() = [calls] { return std::make_unique<FakeAdNetwork>(calls); };
    return calls;
  }

 private:
  std::shared_ptr<Calls> calls_;
};

}  // namespace sprout::testing
