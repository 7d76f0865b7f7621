/*
 * Keeps the process-wide current activity and creates a default DesktopActivity whenever it is
 * asked for while none is installed.
 */
#include "sprout/host/android_activity.h"

#include "sprout/engine/core/object.h"
#include "sprout/host/desktop_activity.h"

namespace sprout::host {

namespace {

std::shared_ptr<AndroidActivity>& Current() {
  // The initializer runs once, so the reset handler is registered a single time, on first use.
  static std::shared_ptr<AndroidActivity>* current = [] {
    static std::shared_ptr<AndroidActivity> storage;
    engine::World::OnReset([] { storage.reset(); });
    return &storage;
  }();
  return *current;
}

}  // namespace

std::shared_ptr<AndroidActivity> AndroidActivity::currentActivity() {
  auto& current = Current();
  if (!current) current = std::make_shared<DesktopActivity>();
  return current;
}

void AndroidActivity::SetCurrent(std::shared_ptr<AndroidActivity> activity) {
  Current() = std::move(activity);
}

}  // namespace sprout::host
