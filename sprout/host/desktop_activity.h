// The desktop stand-in for the host Android activity: answers the native-plugin methods (see
// host/android_activity.h) from its settings.
//
// - "getAllApp": the installed packages of the settings, in order.
// - "isTablet", "getNoti", "getUpdateStatus": the settings' switches ("getUpdateStatus" is the
//   update-needed switch).
// - "isInCN": whether the settings' `region` is "CN" (the device is in the region whose consent
//   dialogs the launch shows).
// - "GetFreeDiskSpace": the settings' value when given, else the free space of the file system
//   holding the data directory (statvfs), in whole MB (MiB). When that cannot be measured it
//   answers 0 and logs a warning, so callers that need space hold back.
// - "checkUpdate": after `updateAnswerSeconds` of game time, sends "OnNeedUpgradeVersion" with
//   "true" or "false" to the scene object "SDKManager" (a missing object is logged as a warning).
//   The wait runs on a small runner object, "[DesktopActivity]", kept across scenes.
// - "quitGame": Application::Quit(0), which ends the frame loop.
// - Store pages, browser opens, alerts, settings screens, permission requests and gallery
//   refreshes do nothing else but are logged ("DesktopActivity>>> <method>: <args>") and
//   recorded, so tests and the launcher can show them.
// Every call, answered or not, lands in calls() and raises `called`. A method listed in
// `missingMethods` behaves as absent (an older host build): it raises JavaException.
//
// REQUIRES: main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sprout/engine/core/event.h"
#include "sprout/engine/core/export.h"
#include "sprout/host/android_activity.h"

SPROUT_API_BEGIN

namespace sprout::host {

class DesktopActivity : public AndroidActivity {
 public:
  struct Settings {
    std::vector<std::string> installedPackages;
    bool tablet = false;
    bool notificationsEnabled = false;
    bool updateNeeded = false;
    std::string region;  // ISO country code of the device's region, e.g. "CN"; empty: none
    float updateAnswerSeconds = 0.5f;
    std::optional<std::int64_t> freeDiskSpaceMB;  // measured when unset
    std::set<std::string> missingMethods;
  };

  struct CallRecord {
    std::string method;
    std::vector<std::string> args;  // JValue::ToString of each argument
  };

  DesktopActivity() = default;
  explicit DesktopActivity(Settings s) : settings(std::move(s)) {}

  std::string className() const override { return "com.sprout.host.DesktopActivity"; }
  JValue Invoke(const std::string& method, const std::vector<JValue>& args) override;

  Settings settings;

  const std::vector<CallRecord>& calls() const { return calls_; }
  // The recorded calls of one method, oldest first.
  std::vector<CallRecord> CallsOf(const std::string& method) const;
  void ClearCalls() { calls_.clear(); }
  engine::Event<const CallRecord&> called;

  // Free space of the data directory's file system in MB, or nullopt when it cannot be read.
  static std::optional<std::int64_t> MeasureFreeSpaceMB();

 private:
  void Record(const std::string& method, const std::vector<JValue>& args, bool log);
  void AnswerUpdateLater();

  std::vector<CallRecord> calls_;
};

}  // namespace sprout::host

SPROUT_API_END
