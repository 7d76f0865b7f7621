/*
 * Answers activity methods called by name. Invoke matches the name, checks the argument types,
 * records the call and only then acts or answers, so a call with an absent name or wrong arguments
 * raises before it leaves a record. Most answers come straight from the public settings, read at
 * each call; the update answer instead travels through a coroutine on a runner object and arrives
 * as a scene message.
 */
#include "sprout/host/desktop_activity.h"

#include <sys/statvfs.h>

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/core/task.h"

namespace sprout::host {

namespace {

// Owns the delayed answers of "checkUpdate", so they step with the frame loop like the
// messages a real host posts to the player.
class ActivityRunner : public engine::Component {};

engine::Ref<ActivityRunner>& Runner() {
  static engine::Ref<ActivityRunner> runner;
  return runner;
}

// The answer is taken by value because the coroutine outlives the call that started it.
engine::Task<> SendUpgradeAnswer(float seconds, std::string answer) {
  co_await engine::Seconds(seconds);
  // Looked up after the wait, so a target created in the meantime is still found.
  engine::GameObject* target = engine::GameObject::Find("SDKManager");
  if (!target) {
    engine::Log::Warning("DesktopActivity>>> OnNeedUpgradeVersion: no object named SDKManager");
    co_return;
  }
  target->SendMessage("OnNeedUpgradeVersion", answer);
}

}  // namespace

std::optional<std::int64_t> DesktopActivity::MeasureFreeSpaceMB() {
  struct statvfs fs {};
  if (statvfs(engine::Application::persistentDataPath().c_str(), &fs) != 0) return std::nullopt;
  // f_bavail counts blocks of f_frsize bytes open to unprivileged users. It is widened before
  // multiplying to avoid 32-bit overflow: 2560 blocks of 4096 bytes are 10485760 bytes, which
  // gives 10 below.
  unsigned long long bytes = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
  return static_cast<std::int64_t>(bytes / (1024ull * 1024ull));
}

std::vector<DesktopActivity::CallRecord> DesktopActivity::CallsOf(const std::string& method) const {
  std::vector<CallRecord> out;
  for (const CallRecord& c : calls_)
    if (c.method == method) out.push_back(c);
  return out;
}

void DesktopActivity::Record(const std::string& method, const std::vector<JValue>& args, bool log) {
  CallRecord rec{method, {}};
  for (const JValue& a : args) rec.args.push_back(a.ToString());
  if (log) {
    std::string line = "DesktopActivity>>> " + method;
    // The first argument follows a colon and later ones a comma, as in "checkPermission: p, 7";
    // without arguments the line is the bare method name.
    for (std::size_t i = 0; i < rec.args.size(); ++i) line += (i == 0 ? ": " : ", ") + rec.args[i];
    engine::Log::Info(line);
  }
  calls_.push_back(rec);
  // Listeners get a reference into calls_, valid only until the list grows or is cleared, so they
  // copy what they keep.
  called.Invoke(calls_.back());
}

void DesktopActivity::AnswerUpdateLater() {
  auto& runner = Runner();
  if (!runner) {
    engine::GameObject* obj = engine::GameObject::Create("[DesktopActivity]");
    engine::DontDestroyOnLoad(obj);
    runner = obj->AddComponent<ActivityRunner>();
  }
  // Delay and answer are read here, so changing the settings during the wait does not alter a
  // pending answer.
  runner->StartCoroutine(
      SendUpgradeAnswer(settings.updateAnswerSeconds, settings.updateNeeded ? "true" : "false"));
}

JValue DesktopActivity::Invoke(const std::string& method, const std::vector<JValue>& args) {
  using T = JValue::Type;
  // Tested before any name is matched, so it hides methods that are implemented below.
  if (settings.missingMethods.count(method)) NoSuchMethod(method);

  if (method == "openApplicationMarket") {
    ExpectArgs(method, args, {T::String, T::String});
    Record(method, args, true);
    return {};
  }
  if (method == "getAllApp") {
    ExpectArgs(method, args, {});
    Record(method, args, false);
    auto list = std::make_shared<JArrayList>();
    for (const std::string& p : settings.installedPackages)
      list->items.emplace_back(
          std::make_shared<JRecord>("android.content.pm.PackageInfo",
                                    std::map<std::string, JValue>{{"packageName", JValue(p)}}));
    return JValue(list);
  }
  if (method == "goNetworkSetting" || method == "jumpToNoti" || method == "checkUpdate" ||
      method == "quitGame") {
    ExpectArgs(method, args, {});
    Record(method, args, true);
    if (method == "checkUpdate") AnswerUpdateLater();
    if (method == "quitGame") engine::Application::Quit(0);
    return {};
  }
  if (method == "getNoti" || method == "isTablet" || method == "getUpdateStatus" ||
      method == "isInCN") {
    ExpectArgs(method, args, {});
    Record(method, args, false);
    if (method == "getNoti") return settings.notificationsEnabled;
    if (method == "isTablet") return settings.tablet;
    if (method == "isInCN") return settings.region == "CN";
    return settings.updateNeeded;
  }
  if (method == "popAlertDialog" || method == "goToAppStore" || method == "openUrlInAPP" ||
      method == "refreshDCIM") {
    ExpectArgs(method, args, {T::String});
    Record(method, args, true);
    return {};
  }
  if (method == "GetFreeDiskSpace") {
    ExpectArgs(method, args, {});
    Record(method, args, false);
    // A set value wins even when it is 0; only an unset one leads to measuring.
    if (settings.freeDiskSpaceMB) return *settings.freeDiskSpaceMB;
    if (auto mb = MeasureFreeSpaceMB()) return *mb;
    engine::Log::Warning("DesktopActivity>>> GetFreeDiskSpace: cannot read the file system of " +
                         engine::Application::persistentDataPath());
    return std::int64_t{0};
  }
  if (method == "checkPermission") {
    ExpectArgs(method, args, {T::String, T::Int});
    Record(method, args, true);
    return {};
  }
  NoSuchMethod(method);
}

}  // namespace sprout::host
