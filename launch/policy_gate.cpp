#include "launch/policy_gate.h"

#include <exception>

#include "assets/audio_manager.h"
#include "engine/application.h"
#include "engine/log.h"
#include "engine/player_prefs.h"
#include "engine/tween.h"
#include "platform/interface_manager.h"

#ifndef SPROUT_PRIVACY_URL
#define SPROUT_PRIVACY_URL ""
#endif

namespace sprout {

namespace {

// A program setting like the CDN addresses: it outlives world resets.
std::string g_privacy_url_override;

void PlayButton() { AudioManager::Instance()->PlayMusic_v417("Button", 1, 1, 0); }

}  // namespace

PolicyGate::PolicyGate() : url(PrivacyUrl()) {}

std::string PolicyGate::PrivacyUrl() {
  return g_privacy_url_override.empty() ? std::string(SPROUT_PRIVACY_URL) : g_privacy_url_override;
}

void PolicyGate::SetPrivacyUrl(std::string u) { g_privacy_url_override = std::move(u); }

void PolicyGate::Start() {
  url = PrivacyUrl();
  engine::DontDestroyOnLoad(gameObject());
  if (!container) {
    engine::Log::Error("PolicyGate>>> no container to open");
    return;
  }
  engine::Ref<engine::GameObject> blocker = block;
  engine::tween::Scale(container.get(), 1.0f, kAnimationSeconds).OnComplete([blocker] {
    if (blocker) blocker->SetActive(false);
  });
}

void PolicyGate::CloseAni_v417() {
  if (block) block->SetActive(true);
  engine::Ref<PolicyGate> self(this);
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

void PolicyGate::ClickedNoBtn() {
  PlayButton();
  try {
    InterfaceManager::QuitGame();
  } catch (const std::exception& e) {
    // The host could not quit for us; refusing must still end the application.
    engine::Log::Error(std::string("PolicyGate>>> quitGame failed: ") + e.what());
    engine::Application::Quit(0);
  }
  CloseAni_v417();
}

void PolicyGate::ClickedYesBtn() {
  PlayButton();
  engine::PlayerPrefs::SetInt("Agreed", 1);
  // Consent is kept even if the process is killed before a clean exit.
  engine::PlayerPrefs::Save();
  CloseAni_v417();
}

void PolicyGate::OnClickedPrivacy() {
  PlayButton();
  try {
    InterfaceManager::openUrlInAPP(url);
  } catch (const std::exception& e) {
    engine::Log::Error(std::string("PolicyGate>>> openUrlInAPP failed: ") + e.what());
  }
}

}  // namespace sprout
