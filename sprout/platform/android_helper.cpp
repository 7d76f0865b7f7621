/*
 * Forwards each operation to a named Java method on the current Android activity, passing
 * arguments and results straight through. Most operations are single calls; the two installed-app
 * queries share ForEachInstalled, which walks a Java list by index and hands each package name to
 * a visitor. The only state kept is the bridge object and the activity handle it caches, both
 * dropped on a World reset.
 */
#include "sprout/platform/android_helper.h"

#include <memory>

#include "sprout/engine/core/object.h"
#include "sprout/host/android_activity.h"

namespace sprout {

namespace {

std::unique_ptr<AndroidHelper>& Instance() {
  static std::unique_ptr<AndroidHelper>* inst = [] {
    static std::unique_ptr<AndroidHelper> storage;
    // Registered once, when the holder is first used. Pointers obtained from getInstance() before
    // a reset dangle after it, so callers should fetch the object again.
    engine::World::OnReset([] { storage.reset(); });
    return &storage;
  }();
  return *inst;
}

host::JObjectPtr Activity() { return host::AndroidActivity::currentActivity(); }

// A null element or list is a null handle on the Java side: calling through it fails there too.
host::JObjectPtr NonNull(host::JObjectPtr o, const char* what) {
  if (!o)
    throw host::JavaException(std::string("java.lang.NullPointerException: ") + what + " is null");
  return o;
}

// Walks the activity's installed-app list; `visit` returns false to stop.
template <class F>
void ForEachInstalled(F&& visit) {
  host::JObjectPtr list = NonNull(Activity()->Call<host::JObjectPtr>("getAllApp"), "getAllApp()");
  // The size is read once, so the walk assumes the list does not shrink meanwhile; an empty list
  // calls the visitor zero times.
  std::int32_t size = list->Call<std::int32_t>("size");
  for (std::int32_t i = 0; i < size; ++i) {
    host::JObjectPtr item = NonNull(list->Call<host::JObjectPtr>("get", i), "list element");
    if (!visit(item->Get<std::string>("packageName"))) return;
  }
}

}  // namespace

AndroidHelper* AndroidHelper::getInstance() {
  auto& inst = Instance();
  if (!inst) inst.reset(new AndroidHelper());
  return inst.get();
}

host::JObjectPtr AndroidHelper::getAndroidJavaObject() {
  // Keeps the first non-null handle for the life of this object. If the current activity changes
  // later, getObj() returns the new one and this method still returns the old.
  if (!_androidJavaObj) _androidJavaObj = Activity();
  return _androidJavaObj;
}

host::JObjectPtr AndroidHelper::getObj() { return Activity(); }

void AndroidHelper::openApplicationMarket(const std::string& url,
                                          const std::string& marketPackage) {
  Activity()->Call("openApplicationMarket", url, marketPackage);
}

bool AndroidHelper::IsAppInstall(const std::string& packageName) {
  bool found = false;
  ForEachInstalled([&](const std::string& name) {
    // Overwritten on each visit, which is correct because the walk stops at the first match:
    // seeking b in a, b, c visits two names. An empty list leaves it false.
    found = name == packageName;
    return !found;
  });
  return found;
}

void AndroidHelper::GetAllAppInstall(std::vector<std::string>& list) {
  ForEachInstalled([&](const std::string& name) {
    // Names are appended as they are read, so an exception at a null element leaves the earlier
    // ones in the caller's list.
    list.push_back(name);
    return true;
  });
}

void AndroidHelper::goNetworkSetting() { Activity()->Call("goNetworkSetting"); }
// The Java method name differs from the C++ one here and in some other calls; the string has to
// match the activity's method.
void AndroidHelper::goNotificationSetting() { Activity()->Call("jumpToNoti"); }
bool AndroidHelper::isNotificationEnable() { return Activity()->Call<bool>("getNoti"); }
bool AndroidHelper::isTablet() { return Activity()->Call<bool>("isTablet"); }
bool AndroidHelper::isInCN() { return Activity()->Call<bool>("isInCN"); }
void AndroidHelper::popAlertDialog(const std::string& message) {
  Activity()->Call("popAlertDialog", message);
}
void AndroidHelper::goToAppStore(const std::string& marketPackage) {
  Activity()->Call("goToAppStore", marketPackage);
}
void AndroidHelper::openUrlInAPP(const std::string& url) { Activity()->Call("openUrlInAPP", url); }
std::int64_t AndroidHelper::GetFreeDiskSpace() {
  return Activity()->Call<std::int64_t>("GetFreeDiskSpace");
}
void AndroidHelper::CheckUpdate() { Activity()->Call("checkUpdate"); }
bool AndroidHelper::GetUpdateStatus() { return Activity()->Call<bool>("getUpdateStatus"); }
void AndroidHelper::requestPermission(const std::string& permission, std::int32_t requestCode) {
  Activity()->Call("checkPermission", permission, requestCode);
}
void AndroidHelper::refreshDCIM(const std::string& filePath) {
  Activity()->Call("refreshDCIM", filePath);
}
void AndroidHelper::quitGame() { Activity()->Call("quitGame"); }

}  // namespace sprout
