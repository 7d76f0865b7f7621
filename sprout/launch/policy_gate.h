// PolicyGate: the privacy consent dialog of the China region.
//
// Built from the template "PolicyGate" (registered in code, see RegisterTemplate), which sets
// every field but `url` and binds the privacy, yes and no buttons. Once started the dialog is
// kept across scene changes and grows its panel (touches blocked until it is open). Yes stores
// "Agreed" = 1 and closes; no quits the application and closes; the privacy button opens the
// policy page in the application's browser view. Closing shrinks the panel, deactivates the
// object and then calls onClose. The launch page creates the dialog only while "Agreed" is 0.
//
// The policy address is a setting of the build (SPROUT_PRIVACY_URL) that a program may replace
// with SetPrivacyUrl before a dialog is made; it is read into `url` on construction and again at
// start.
// REQUIRES: main thread only.
#pragma once

#include <functional>
#include <string>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/scene/rect_transform.h"
#include "sprout/engine/scene/ui_elements.h"

SPROUT_API_BEGIN

namespace sprout {

class PolicyGate : public engine::Component {
 public:
  static constexpr const char* kTemplateName = "PolicyGate";
  static constexpr float kAnimationSeconds = 0.5f;  // the shared dialog animation

  PolicyGate();

  std::string url;
  engine::Ref<engine::Image> mask;
  engine::Ref<engine::RectTransform> container;
  engine::Ref<engine::GameObject> block;
  engine::Ref<engine::Button> privacyBtn;  // bound to OnClickedPrivacy
  engine::Ref<engine::Button> yesBtn;      // bound to ClickedYesBtn
  std::function<void()> onClose;           // may be empty

  // Keeps the dialog across scenes and opens it (scale to 1, then `block` off).
  void Start() override;
  // Closes: `block` on, scale to 0, then the object is deactivated and onClose runs.
  void CloseAni_v417();
  // Refuses: plays "Button", quits the application, then closes.
  void ClickedNoBtn();
  // Accepts: plays "Button", stores "Agreed" = 1, then closes.
  void ClickedYesBtn();
  // Plays "Button" and opens `url` in the application's browser view.
  void OnClickedPrivacy();

  // The privacy policy address: the program's override, else the build setting.
  static std::string PrivacyUrl();
  // Replaces the build setting for dialogs made from now on; empty puts the build setting back.
  static void SetPrivacyUrl(std::string url);

  // Registers the template "PolicyGate" (also done when the library loads). Idempotent.
  static void RegisterTemplate();
};

}  // namespace sprout

SPROUT_API_END
