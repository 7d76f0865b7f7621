// The promotion steps of an AdScript (see ad_script.h): the more-games button and a DynamicLoad
// group, on a canvas of their own ("[PromotionCanvas]", over the game, kept across scenes).
// Each logs what it did with the prefix "AdScript: ". Main thread only.
#pragma once

#include <string>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/task.h"

SPROUT_API_BEGIN

namespace sprout::engine {
class Button;
}

namespace sprout::ad_script {

// ShowMoreGameBtn, placed in the canvas's top right corner.
void ShowMoreGameButton();
// The icon button of the more-games button on screen, or null with the reason.
engine::Button* MoreGameIcon(std::string* why);
// Waits until the button on screen has shown `count` more icons, at most `within` seconds.
engine::Task<> WaitForIcons(int count, double within);
// One image per url down the canvas's left edge, preloaded as one DynamicLoad group; waits
// at most `within` seconds for the group.
engine::Task<> LoadPictures(std::vector<std::string> urls, double within);

}  // namespace sprout::ad_script

SPROUT_API_END
