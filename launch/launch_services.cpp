/*
 * Forwards launch steps to the managers that carry them out, so callers need not include the
 * managers' headers. Music and bundle disposal depend on headers looked up at compile time;
 * without them those calls do nothing.
 */
#include "launch/launch_services.h"

#include "ads/sdk_manager.h"
#include "common/analytics_event.h"
#include "platform/analytics_manager.h"

#if __has_include("assets/audio_manager.h")
#include "assets/audio_manager.h"
#define SPROUT_HAS_AUDIO 1
#endif
#if __has_include("assets/asset_bundle_manager.h")
#include "assets/asset_bundle_manager.h"
#define SPROUT_HAS_BUNDLES 1
#endif

namespace sprout::launch_services {

void InitSdk() { SDKManager::Instance()->Init(); }

// Reaches through the manager's exception member, which must be set by then.
void InitExceptionOverlay() { SDKManager::Instance()->exception->Init(); }

void SendEvent(const std::string& name, const std::vector<std::pair<std::string, std::string>>& params) {
  EventParams p;
  // Pairs are set in the caller's order.
  for (auto& [k, v] : params) p.Set(k, v);
  AnalyticsManager::SendEvent_v417(name, p, false);
}

void PlayLoadingMusic() {
#ifdef SPROUT_HAS_AUDIO
  AudioManager::Instance()->PlayBgMusic("loading", 0, true);
#endif
}

void DisposeAllBundles() {
#ifdef SPROUT_HAS_BUNDLES
  AssetBundleManager::Instance()->DisposeAll();
#endif
}

// Rewarded ads come with the ad network layer.
void LoadRewardAds() {}

}  // namespace sprout::launch_services
