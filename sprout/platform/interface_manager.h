// The platform facade: what the rest of the system calls to reach the device.
//
// On a device (Application::platform() is Android or IPhonePlayer) an operation forwards to the
// native bridge (AndroidHelper) or answers for this build; elsewhere (the development
// environment, a desktop player) it returns a fixed answer and calls no host method:
//   isTablet true, GetFreeDiskSpace 100, IsAppInstall false, isSysNotificationEnabled false,
//   getUpdateStatus false, getAppStoreName "" (on a device "gp"), GetAllAppInstall leaves the
//   list as it is. isPopAtt is 0 everywhere; isUserNotificationEnabled true. isInCN asks the host
//   on a device ("isInCN"; a host without that method counts as false) and
//   is false elsewhere.
// The operations the iOS build needs (notifications, rating, app clips, saving images) do
// nothing in this build.
// openApplicationMarket logs "openApplicationMarket:" + url on every platform; a link that is not
// market:// or https:// is refused with a warning instead (IsStoreLink). QuitGame calls
// the bridge on every platform (on the desktop that ends the frame loop).
//
// Errors from the host are not caught: a method the host activity lacks raises
// host::JavaException to the caller. Every call is synchronous.
// REQUIRES: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout {

// True on the Android and iOS players: the platforms where the host and the hosted services exist.
bool IsOnDevice();
// A market:// or https:// link (any case), the links a store page may be opened with.
bool IsStoreLink(const std::string& url);

class InterfaceManager {
 public:
  static void openApplicationMarket(const std::string& url);
  static bool isTablet();
  static bool isInCN();
  static void autoRateUs();
  static std::string getAppStoreName();
  static void popAlertDialog(const std::string& message);
  static void switchNotificationStatus(bool enabled);
  static void registerNotification();
  static void goToNotificationSettings();
  static bool isSysNotificationEnabled();
  static bool isUserNotificationEnabled();
  static void GetAllAppInstall(std::vector<std::string>& list);
  static void checkNotificationStatus();
  static bool IsAppInstall(const std::string& packagename);
  static void goToAppStore();
  static void goNetworkSetting();
  static void openUrlInAPP(const std::string& url);
  static std::int64_t GetFreeDiskSpace();
  static void checkVersion();
  static bool getUpdateStatus();
  static void showAppOverlay(const std::string& url);
  static void showAppClip(const std::string& url);
  static void closeAppClip();
  static std::int32_t isPopAtt();
  static void saveImage(const std::string& path, std::string_view bytes, std::int32_t length,
                        bool ischinese);
  static void requestPermission(const std::string& permission, std::int32_t requestCode);
  static void refreshDCIM(const std::string& filePath);
  // True unless the device reports the network as not reachable.
  static bool netAvailable();
  static void QuitGame();
};

}  // namespace sprout

SPROUT_API_END
