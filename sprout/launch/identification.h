// Identification: the real-name identification dialog of the China region.
//
// Built from the template "Identification" (registered in code, see RegisterTemplate), which
// sets every field and binds the yes and no buttons. Once started the dialog is kept across scene
// changes and grows its panel (touches blocked until it is open). Yes validates the name (in1)
// and the identity number (in2): an adult's valid entry plays "Button", stores
// "NoAdultAgreed" = 1 and destroys the dialog without animation and without onClose (the object
// goes at the end of the frame); anything else logs the error text, shows it in a native alert
// and keeps the dialog open, with no limit on attempts. No quits the application and closes
// (shrink, deactivate, onClose). The launch page creates the dialog only while "NoAdultAgreed"
// is 0.
// REQUIRES: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/media/audio.h"
#include "sprout/engine/scene/input_field.h"
#include "sprout/engine/scene/rect_transform.h"
#include "sprout/engine/scene/ui_elements.h"

SPROUT_API_BEGIN

namespace sprout {

class Identification : public engine::Component {
 public:
  static constexpr const char* kTemplateName = "Identification";
  static constexpr float kAnimationSeconds = 0.5f;  // the shared dialog animation
  // Logged and shown when the entry is refused.
  static constexpr const char* kInvalidEntry = "请输入正确格式的姓名和身份证号！";

  engine::Ref<engine::Image> mask;
  engine::Ref<engine::RectTransform> container;
  engine::Ref<engine::GameObject> block;
  std::shared_ptr<engine::AudioClip> playVoice;  // supplied by the template, never played here
  std::function<void()> onClose;                 // may be empty
  engine::Ref<engine::InputField> in1;           // the name
  engine::Ref<engine::InputField> in2;           // the identity number

  // Keeps the dialog across scenes and opens it (scale to 1, then `block` off).
  void Start() override;
  // Closes: `block` on, scale to 0, then the object is deactivated and onClose runs.
  void CloseAni_v417();
  // Refuses: plays "Button", quits the application, then closes.
  void ClickedNoBtn();
  // Validates the entry and accepts or refuses it (see above).
  void ClickedYesBtn();

  // Two or more characters, each in U+4E00..U+9FA5, and nothing else.
  static bool IsChinese(const std::string& input);
  // Six digits, optionally "18", "19" or "20", nine digits, a digit or X/x (16 or 18
  // characters), with the four characters from position 6 below 2007.
  static bool IsValidChineseId(const std::string& id);

  // Registers the template "Identification" (also done when the library loads). Idempotent.
  static void RegisterTemplate();
};

}  // namespace sprout

SPROUT_API_END
