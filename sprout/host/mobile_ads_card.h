// What the simulated SDK shows while one of its ads is on screen: a full-screen card naming the
// ad (its type, unit and serving adapter) with a countdown to its close, so pictures and the
// window show that an ad is up. Main thread only.
#pragma once

#include <string>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"

SPROUT_API_BEGIN

namespace sprout::host::ad_card {

inline constexpr const char* kName = "[SimulatedAd]";
inline constexpr int kSortingOrder = 2000;  // over the game, its dialogs and the self-promotion

// Shows the card for `seconds` of game time; the card counts down until Close. `clickAt` >= 0:
// the seconds at which the simulated user taps it (the card then says so).
engine::GameObject* Show(const std::string& unitId, const std::string& response, bool rewarded,
                         double seconds, double clickAt);
void Close(engine::GameObject* card);

}  // namespace sprout::host::ad_card

SPROUT_API_END
