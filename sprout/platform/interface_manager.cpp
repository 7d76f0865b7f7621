#include "sprout/platform/interface_manager.h"

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/text.h"
#include "sprout/platform/android_helper.h"

namespace sprout {

namespace {

constexpr const char* kGooglePlay = "com.android.vending";

}  // namespace

bool IsOnDevice() {
  auto p = engine::Application::platform();
  return p == engine::RuntimePlatform::Android || p == engine::RuntimePlatform::IPhonePlayer;
}

// Store links come from a downloaded document: only a store page or a secure web page may be
// opened, never an intent, a file or a script the host would act on.
bool IsStoreLink(const std::string& url) {
  // Strictly longer than the scheme: a bare scheme names no page.
  auto starts = [&](std::string_view p) {
    return url.size() > p.size() && engine::StartsWithIgnoreCase(url, p);
  };
  return starts("market://") || starts("https://");
}

void InterfaceManager::openApplicationMarket(const std::string& url) {
  if (!IsStoreLink(url)) {
    engine::Log::Warning("openApplicationMarket refused (not a market:// or https:// link): " +
                         url);
    return;
  }
  engine::Log::Info("openApplicationMarket:" + url);
  if (IsOnDevice()) AndroidHelper::openApplicationMarket(url, kGooglePlay);
}

bool InterfaceManager::isTablet() { return IsOnDevice() ? AndroidHelper::isTablet() : true; }

// The host knows the device's region (the desktop host from its settings, `sprout launch --region
// CN`). Older hosts lack the method; that reads as outside the region, as this build always was.
bool InterfaceManager::isInCN() {
  if (!IsOnDevice()) return false;
  try {
    return AndroidHelper::isInCN();
  } catch (const host::JavaException&) {
    return false;
  }
}

void InterfaceManager::autoRateUs() {}

std::string InterfaceManager::getAppStoreName() { return IsOnDevice() ? "gp" : ""; }

void InterfaceManager::popAlertDialog(const std::string& message) {
  if (IsOnDevice()) AndroidHelper::popAlertDialog(message);
}

void InterfaceManager::switchNotificationStatus(bool) {}
void InterfaceManager::registerNotification() {}

void InterfaceManager::goToNotificationSettings() {
  if (IsOnDevice()) AndroidHelper::goNotificationSetting();
}

bool InterfaceManager::isSysNotificationEnabled() {
  return IsOnDevice() ? AndroidHelper::isNotificationEnable() : false;
}

bool InterfaceManager::isUserNotificationEnabled() { return true; }

void InterfaceManager::GetAllAppInstall(std::vector<std::string>& list) {
  if (IsOnDevice()) AndroidHelper::GetAllAppInstall(list);
}

void InterfaceManager::checkNotificationStatus() {}

bool InterfaceManager::IsAppInstall(const std::string& packagename) {
  return IsOnDevice() ? AndroidHelper::IsAppInstall(packagename) : false;
}

void InterfaceManager::goToAppStore() {
  if (IsOnDevice()) AndroidHelper::goToAppStore(kGooglePlay);
}

void InterfaceManager::goNetworkSetting() {
  if (IsOnDevice()) AndroidHelper::goNetworkSetting();
}

void InterfaceManager::openUrlInAPP(const std::string& url) {
  if (IsOnDevice()) AndroidHelper::openUrlInAPP(url);
}

std::int64_t InterfaceManager::GetFreeDiskSpace() {
  return IsOnDevice() ? AndroidHelper::GetFreeDiskSpace() : 100;
}

void InterfaceManager::checkVersion() {
  if (IsOnDevice()) AndroidHelper::CheckUpdate();
}

bool InterfaceManager::getUpdateStatus() {
  return IsOnDevice() ? AndroidHelper::GetUpdateStatus() : false;
}

void InterfaceManager::showAppOverlay(const std::string&) {}
void InterfaceManager::showAppClip(const std::string&) {}
void InterfaceManager::closeAppClip() {}

// Only the iOS build asks for tracking permission; 0 reads as "no prompt was shown".
std::int32_t InterfaceManager::isPopAtt() { return 0; }

void InterfaceManager::saveImage(const std::string&, std::string_view, std::int32_t, bool) {}

void InterfaceManager::requestPermission(const std::string& permission, std::int32_t requestCode) {
  if (IsOnDevice()) AndroidHelper::requestPermission(permission, requestCode);
}

void InterfaceManager::refreshDCIM(const std::string& filePath) {
  if (IsOnDevice()) AndroidHelper::refreshDCIM(filePath);
}

bool InterfaceManager::netAvailable() {
  return engine::Application::internetReachability() != engine::NetworkReachability::NotReachable;
}

void InterfaceManager::QuitGame() { AndroidHelper::quitGame(); }

}  // namespace sprout
