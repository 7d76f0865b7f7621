#include "sprout/launch/launch_services.h"

#include "sprout/ads/sdk_manager.h"
#include "sprout/assets/asset_bundle_manager.h"
#include "sprout/assets/audio_manager.h"
#include "sprout/common/analytics_event.h"
#include "sprout/platform/analytics_manager.h"

namespace sprout::launch_services {

void InitSdk() { SDKManager::Instance()->Init(); }

void InitExceptionOverlay() { SDKManager::Instance()->exception->Init(); }

void SendEvent(const std::string& name, const EventParams& params) {
  AnalyticsManager::SendEvent_v417(name, params, false);
}

void PlayLoadingMusic() { AudioManager::Instance()->PlayBgMusic("loading", 0, true); }

void DisposeAllBundles() { AssetBundleManager::Instance()->DisposeAll(); }

void LoadRewardAds() { SDKManager::Instance()->LoadRewardAds(); }

}  // namespace sprout::launch_services
