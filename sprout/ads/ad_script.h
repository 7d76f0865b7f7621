// AdScript: a small timed script of show requests and taps on the self-promotion view, for
// driving an ad session without a person (sprout launch --ad-script FILE; the sample game module
// follows it after the hand-over).
//
//   {"steps": [
//     {"at": 4,   "show": "REWARDED", "reason": "unlock_subapp"},
//     {"after": 2, "tap": "promotion"},                 // 2 s after the step before
//     {"after": 2, "tap": "close"}
//   ], "answerWithin": 60}
//
// A step runs "at" seconds (game clock) after the script starts, or "after" seconds after the
// step before it; times never go backwards (a step set earlier than the one before it is an
// error). "show" is INTERSTITIAL, REWARDED or BANNER and calls SDKManager::ShowAds with "reason"
// (default empty); each answer is logged as "AdScript: ShowAds(TYPE, REASON) -> true|false".
// "tap" clicks a control of the self-promotion view on screen: "promotion" (the video, or the end
// picture once it shows), "close" (the end picture's close button) or "left" (the left close
// control); it logs "AdScript: tap NAME" or why nothing was tapped. After the last step the run
// waits up to "answerWithin" seconds (default 60) for answers still missing.
//
// Promotion steps (ad_script_promotion.h), on a canvas of their own:
//     {"at": 1, "call": "ShowMoreGameBtn"},            // the more-games button, top right
//     {"at": 1, "pictures": ["ui/a.png", "ui/b.png", "ui/a.png"]},  // a DynamicLoad group
//     {"after": 1, "wait": "moregame_icons", "count": 2, "within": 30},
//     {"after": 0.5, "tap": "moregame"}                // the icon on screen
// "wait" holds the script until the button has shown "count" (1 to 100, default 1) more icons,
// at most "within" seconds (default 30); "pictures" (1 to 16 package-root urls) waits as long
// for the group. Each logs what it did ("AdScript: ShowMoreGameBtn", "AdScript: saw 2 more-games
// icons", "AdScript: pictures shown: 3 of 3", ...).
// REQUIRES: main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sprout/ads/ad_network.h"
#include "sprout/engine/core/export.h"
#include "sprout/engine/core/task.h"

SPROUT_API_BEGIN

namespace sprout {

struct AdScript {
  struct Step {
    double at = 0;  // seconds after the start
    bool show = true;
    AdsType type = AdsType::INTERSTITIAL;
    std::string reason;
    std::string tap;   // for a tap: promotion, close, left, moregame
    std::string call;  // ShowMoreGameBtn
    std::string wait;  // moregame_icons
    int count = 1;
    double within = 30;
    std::vector<std::string> pictures;
  };
  std::vector<Step> steps;
  double answerWithin = 60;

  // False with a readable reason for text that is not a script.
  static std::optional<AdScript> Parse(const std::string& text, std::string* error);
  // The script of this run (set by the launcher, followed by the game module); nullopt: none.
  static std::optional<AdScript>& Current();

  // One show request and its answer.
  struct Answer {
    AdsType type;
    std::string reason;
    std::optional<bool> shown;  // nullopt: never answered
  };
  // Runs the script on the awaiting task's clock and yields every request with its answer.
  static engine::Task<std::vector<Answer>> Run(AdScript script);
};

const char* AdsTypeName(AdsType type);

}  // namespace sprout

SPROUT_API_END
