// The launch page's calls into the other subsystems, in one place: the advertising layer, the
// diagnostics overlay, analytics, the loading music and the bundle cache. Each call is what the
// launch needs of that subsystem and nothing more; none of them can stop the launch.
#pragma once

#include <string>

#include "sprout/common/analytics_event.h"
#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::launch_services {

void InitSdk();
void InitExceptionOverlay();
void SendEvent(const std::string& name, const EventParams& params);
void PlayLoadingMusic();
void DisposeAllBundles();
void LoadRewardAds();

}  // namespace sprout::launch_services

SPROUT_API_END
