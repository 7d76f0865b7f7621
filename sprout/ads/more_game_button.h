// MoreGameButton: the cross-promotion button the game places on its screens. It cycles through
// the more-games entries of SDKManager::moregameList whose icon has been loaded (the media queue
// fills `sprite`), one every few seconds with a spin, a fade and a particle burst; a tap reports
// where it came from and which app it showed, and opens that app's store page with a referrer
// naming the campaign.
//
// ShowMoreGameBtn builds the template "[MoreGameButton]" (registered in code on first use unless
// the program registered its own): children "BgImage", "FrontImage", "IconButton" (an image with
// a button) and "particle" (its first three children carry particle systems). The button is
// invisible until the first icon is shown; from then on the last icon stays visible and tappable.
//
// Each enabling after the first start, Show() and the message "OnMoreGameDownloadImagesFinished"
// restart the cycle from the stored position ("moregameicon"; a value below -1 or past the list
// counts as -1) and report "moregame_show". The cycle looks for the next entry with an icon,
// storing the position of each entry it passes over; with one it waits 0.1 s, spins the button
// and fades the icon out (0.3 s, unscaled), waits 0.3 s, plays the particles, shows the icon
// fading in, and waits 5 s; without one it waits 5 s. Waits are on the game clock.
//
// A tap reports "button_click" {from, button: moregame} and "moregame_clicked" {icon, store_id,
// ads_id} for the entry whose icon is on screen (a copy taken when it was shown, so neither the
// cycle moving on nor a refreshed list changes which app a tap opens), opens the store link when
// the entry's store_id is a package name, and restarts the cycle after that entry. A tap while no
// icon has been shown is ignored.
//
// Analytics go through AnalyticsManager::SendEvent_v417 with isSDK false. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sprout/ads/sdk_config.h"
#include "sprout/engine/core/event.h"
#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/core/task.h"
#include "sprout/engine/media/material.h"
#include "sprout/engine/scene/ui_elements.h"
#include "sprout/ui/event_with_int.h"

SPROUT_API_BEGIN

namespace sprout {

class MoreGameButton : public engine::Component {
 public:
  static constexpr const char* kTemplate = "[MoreGameButton]";
  // Not read by this layer.
  static bool show;

  // A new button from the template at local position (0, 0, 0) and scale (1, 1, 1); the caller
  // gives it its parent and place. Null (logged) when the template builds no button.
  static engine::GameObject* ShowMoreGameBtn();
  static void RegisterTemplate();

  // "market://details?id=" + store_id + the campaign referrer (campaign: icon_name up to its
  // first ".", "moregame" replaced by "mg", percent-encoded as a value inside the referrer);
  // nullopt for a store_id that is not a package name (letters, digits and "_" in non-empty
  // "."-separated segments).
  static std::optional<std::string> StoreLink(const std::string& store_id,
                                              const std::string& icon_name);
  // Where a tap comes from: "doll_in", "doll_out", or by the stored "sub_app_id" "map",
  // "decorate" or "subapp".
  static std::string TapSource();

  std::shared_ptr<engine::Material> material;
  engine::Event<> OnMoreGameAppear;
  engine::Event<> OnMoreGameDisappear;
  engine::Event<> OnMoreGameButtonClicked;
  EventWithInt OnMoreGameButtonClickedWithIndex;
  engine::Ref<engine::Image> m_bgImage;
  engine::Ref<engine::Image> m_frontImage;
  engine::Ref<engine::Image> m_childImage;
  std::string ads_id;
  std::int32_t m_iconIndex = -1;
  engine::Ref<engine::GameObject> particle;
  engine::TaskHandle cycleHandle;

  void Show();
  void OnMoreGameDownloadImagesFinished(const std::string& message);
  void OnMoreGameDidAppear(const std::string& message);
  void OnMoreGameDidDisappear(const std::string& message);
  // The icon button's click handler.
  void OnIconClicked();

  // Position in moregameList of the entry whose icon is on screen; -1 before the first.
  std::int32_t shownIndex() const { return shownIndex_; }
  // Icons shown since the button was made.
  std::int64_t shownCount() const { return shownCount_; }

  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  engine::Task<> Cycle();
  void RestartCycle();
  void PlayParticles();
  engine::GameObject* Particles();

  std::int32_t shownIndex_ = -1;
  std::int64_t shownCount_ = 0;
  std::optional<MoregameStruct> shown_;
};

}  // namespace sprout

SPROUT_API_END
