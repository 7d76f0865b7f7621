// The host Android activity: the object the system's native bridge calls methods on by name.
//
// On a device the activity is the host application's Java activity, reached through the player
// class's static field. Here the "current activity" is whatever the program installed with
// SetCurrent; until then (and after a World reset) it is a DesktopActivity with default settings,
// so a call always finds an activity. Each method is looked up by name when it is called: a name
// the activity lacks raises host::JavaException to the caller.
//
// The native-plugin methods an activity implements (names, arguments, results):
//   "openApplicationMarket" (url, store package)     "getAllApp" () -> java.util.List of records
//   "goNetworkSetting" ()  "jumpToNoti" ()           with a text field "packageName"
//   "getNoti" () -> boolean  "isTablet" () -> boolean  "popAlertDialog" (message)
//   "goToAppStore" (store package)  "openUrlInAPP" (url)  "GetFreeDiskSpace" () -> long
//   "checkUpdate" ()  "getUpdateStatus" () -> boolean  "checkPermission" (permission, int code)
//   "refreshDCIM" (file path)  "quitGame" ()
// "checkUpdate" answers later with the named message "OnNeedUpgradeVersion" (text "true" when an
// update is needed) to the scene object "SDKManager".
//
// REQUIRES: main thread only.
#pragma once

#include <memory>
#include <string>

#include "sprout/engine/core/export.h"
#include "sprout/host/jvalue.h"

SPROUT_API_BEGIN

namespace sprout::host {

class AndroidActivity : public JObject {
 public:
  std::string className() const override { return "com.sprout.host.MainActivity"; }

  // The current activity (the player's static "currentActivity" field). Never null.
  static std::shared_ptr<AndroidActivity> currentActivity();
  // Installs the activity the bridge reaches; null puts back a default DesktopActivity on the
  // next use. A World reset forgets the installed activity.
  static void SetCurrent(std::shared_ptr<AndroidActivity> activity);
};

}  // namespace sprout::host

SPROUT_API_END
