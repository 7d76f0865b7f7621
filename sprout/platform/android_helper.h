// The native bridge: each operation calls one named method of the host Android activity
// (host::AndroidActivity::currentActivity(), fetched afresh for every call).
//
// Calls are not guarded: a method the activity lacks, or a result of the wrong type, raises
// host::JavaException to the caller. IsAppInstall and GetAllAppInstall read the activity's
// "getAllApp" list anew on every call ("size", then "get" by index, each element's text field
// "packageName").
//
// getInstance, getAndroidJavaObject and getObj are for the game-logic module; the system itself
// does not use them. A World reset forgets the bridge object.
// REQUIRES: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/host/jvalue.h"

SPROUT_API_BEGIN

namespace sprout {

class AndroidHelper {
 public:
  // The single bridge object, created on first use.
  static AndroidHelper* getInstance();
  // The activity handle this bridge object cached on first use.
  host::JObjectPtr getAndroidJavaObject();
  // A fresh handle to the current activity.
  static host::JObjectPtr getObj();

  static void openApplicationMarket(const std::string& url, const std::string& marketPackage);
  static bool IsAppInstall(const std::string& packageName);
  // Appends every installed package name to `list`, in the host's order; `list` is not cleared.
  static void GetAllAppInstall(std::vector<std::string>& list);
  static void goNetworkSetting();
  static void goNotificationSetting();
  static bool isNotificationEnable();
  static bool isTablet();
  static bool isInCN();
  static void popAlertDialog(const std::string& message);
  static void goToAppStore(const std::string& marketPackage);
  static void openUrlInAPP(const std::string& url);
  static std::int64_t GetFreeDiskSpace();
  static void CheckUpdate();
  static bool GetUpdateStatus();
  static void requestPermission(const std::string& permission, std::int32_t requestCode);
  static void refreshDCIM(const std::string& filePath);
  static void quitGame();

 private:
  AndroidHelper() = default;
  host::JObjectPtr _androidJavaObj;
};

}  // namespace sprout

SPROUT_API_END
