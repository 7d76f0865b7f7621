#include "sprout/launch/identification.h"

#include <exception>

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/io/player_prefs.h"
#include "sprout/engine/scene/tween.h"
#include "sprout/launch/consent_dialog.h"
#include "sprout/launch/unicode_patterns.h"
#include "sprout/platform/interface_manager.h"

namespace sprout {

void Identification::Start() { consent_dialog::Open("Identification", this, container, block); }

void Identification::CloseAni_v417() { consent_dialog::Close(this, container, block, &onClose); }

void Identification::ClickedNoBtn() {
  consent_dialog::PlayButton();
  consent_dialog::QuitOnRefusal("Identification");
  CloseAni_v417();
}

void Identification::ClickedYesBtn() {
  bool valid = in1 && in2 && IsChinese(in1->text()) && IsValidChineseId(in2->text());
  if (!valid) {
    engine::Log::Info(kInvalidEntry);
    try {
      InterfaceManager::popAlertDialog(kInvalidEntry);
    } catch (const std::exception& e) {
      engine::Log::Error(std::string("Identification>>> popAlertDialog failed: ") + e.what());
    }
    return;
  }
  consent_dialog::PlayButton();
  engine::PlayerPrefs::SetInt("NoAdultAgreed", 1);
  // Consent is kept even if the process is killed before a clean exit.
  engine::PlayerPrefs::Save();
  // Destroy, not DestroyImmediate: this runs inside the click of a button the dialog owns, and
  // that button is still raising its event.
  engine::Destroy(gameObject());
}

bool Identification::IsChinese(const std::string& input) {
  return UnicodePatterns::IsChineseName(input);
}

bool Identification::IsValidChineseId(const std::string& id) {
  return UnicodePatterns::IsValidChineseId(id);
}

}  // namespace sprout
