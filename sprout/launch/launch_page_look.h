// The look of the launch page: colours, sprites and layout of the objects the launch scene
// builds (background, logo, progress bar with its track, loading texts).
//
// The page lays out against the canvas with anchors, so it holds on phones and tablets: the bar
// sits at the bottom (the start routine lifts it to H / 960 x 144), the texts a fixed fraction of
// the height above it. The sprites are drawn in code once per process and shared.
#pragma once

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout {

class LaunchPageManager;

void DressLaunchPage(LaunchPageManager* page);

}  // namespace sprout

SPROUT_API_END
