// The process's remote configuration as a service of its own: the one RemoteConfigManager and
// where its start-up stands. The advertising layer drives the start-up (SDKManager's
// `remoteConfig` and `remoteInit` are views onto this); the update service only reads it, so a
// program that updates without the advertising layer never creates that layer.
//
// Start-up goes: nothing announced -> announced (ScheduleStart: a fetch is on its way, about
// 1.5 s after SDKManager::Init) -> started (remoteInit: the fetch is under way, not finished).
// A reader that needs the remote values waits only while a start is announced and not yet
// under way (StartPending); with nothing announced or started (Expected false) there is nothing
// to wait for.
//
// The state is dropped on a World reset (the next Shared() starts from nothing).
// REQUIRES: main thread only.
#pragma once

#include "sprout/engine/core/export.h"
#include "sprout/platform/remote_config_manager.h"

SPROUT_API_BEGIN

namespace sprout {

class RemoteConfigState {
 public:
  static RemoteConfigState& Shared();

  RemoteConfigManager remoteConfig;
  // Set once the fetch has been started (SDKManager::remoteInit).
  bool remoteInit = false;

  // A start-up will come: readers of remote values wait for it (within their own bound).
  void ScheduleStart() { startScheduled_ = true; }
  // The one who announced it will not start it after all (it was destroyed first).
  void CancelStart() { startScheduled_ = false; }
  bool StartPending() const { return startScheduled_ && !remoteInit; }
  // Remote configuration is in use in this run: announced or already started.
  bool Expected() const { return startScheduled_ || remoteInit; }

 private:
  bool startScheduled_ = false;
};

}  // namespace sprout

SPROUT_API_END
