#include "sprout/launch/policy_gate.h"

#include <exception>

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/io/player_prefs.h"
#include "sprout/engine/scene/tween.h"
#include "sprout/launch/consent_dialog.h"
#include "sprout/platform/interface_manager.h"

#ifndef SPROUT_PRIVACY_URL
#define SPROUT_PRIVACY_URL ""
#endif

namespace sprout {

namespace {

// A program setting like the CDN addresses: it outlives world resets.
std::string g_privacy_url_override;

}  // namespace

PolicyGate::PolicyGate() : url(PrivacyUrl()) {}

std::string PolicyGate::PrivacyUrl() {
  return g_privacy_url_override.empty() ? std::string(SPROUT_PRIVACY_URL) : g_privacy_url_override;
}

void PolicyGate::SetPrivacyUrl(std::string u) { g_privacy_url_override = std::move(u); }

void PolicyGate::Start() {
  url = PrivacyUrl();
  consent_dialog::Open("PolicyGate", this, container, block);
}

void PolicyGate::CloseAni_v417() { consent_dialog::Close(this, container, block, &onClose); }

void PolicyGate::ClickedNoBtn() {
  consent_dialog::PlayButton();
  consent_dialog::QuitOnRefusal("PolicyGate");
  CloseAni_v417();
}

void PolicyGate::ClickedYesBtn() {
  consent_dialog::PlayButton();
  engine::PlayerPrefs::SetInt("Agreed", 1);
  // Consent is kept even if the process is killed before a clean exit.
  engine::PlayerPrefs::Save();
  CloseAni_v417();
}

void PolicyGate::OnClickedPrivacy() {
  consent_dialog::PlayButton();
  try {
    InterfaceManager::openUrlInAPP(url);
  } catch (const std::exception& e) {
    engine::Log::Error(std::string("PolicyGate>>> openUrlInAPP failed: ") + e.what());
  }
}

}  // namespace sprout
