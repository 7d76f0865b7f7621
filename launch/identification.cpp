#include "launch/identification.h"

#include <exception>

#include "assets/audio_manager.h"
#include "engine/application.h"
#include "engine/log.h"
#include "engine/player_prefs.h"
#include "engine/tween.h"
#include "launch/unicode_patterns.h"
#include "platform/interface_manager.h"

namespace sprout {

namespace {

void PlayButton() { AudioManager::Instance()->PlayMusic_v417("Button", 1, 1, 0); }

}  // namespace

void Identification::Start() {
  engine::DontDestroyOnLoad(gameObject());
  if (!container) {
    engine::Log::Error("Identification>>> no container to open");
    return;
  }
  engine::Ref<engine::GameObject> blocker = block;
  engine::tween::Scale(container.get(), 1.0f, kAnimationSeconds).OnComplete([blocker] {
    if (blocker) blocker->SetActive(false);
  });
}

void Identification::CloseAni_v417() {
  if (block) block->SetActive(true);
  engine::Ref<Identification> self(this);
  auto finish = [self] {
    if (!self) return;
    self->gameObject()->SetActive(false);
    engine::Invoke(self->onClose);
  };
  if (!container) {
    finish();
    return;
  }
  // A close during the opening replaces it: the opening's end would switch `block` off and the
  // two tweens would pull the panel both ways.
  engine::tween::Kill(container.get(), false);
  engine::tween::Scale(container.get(), 0.0f, kAnimationSeconds).OnComplete(finish);
}

void Identification::ClickedNoBtn() {
  PlayButton();
  try {
    InterfaceManager::QuitGame();
  } catch (const std::exception& e) {
    // The host could not quit for us; refusing must still end the application.
    engine::Log::Error(std::string("Identification>>> quitGame failed: ") + e.what());
    engine::Application::Quit(0);
  }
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
  PlayButton();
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
