/*
 * Holds analytics events back until the client's dependency check has succeeded, then sends them
 * in the order they were raised. On a device, Start launches the check, whose callback parks an
 * outcome in the shared State; ApplyCheckResult, reached from the waiting task or from the next
 * event or property, consumes it and drains the queue through SendEvent_v417. State is read and
 * written under its mutex, and client calls are made after the lock is released. Off a device no
 * check runs and nothing is queued.
 */
#include "sprout/platform/analytics_manager.h"

#include <deque>
#include <mutex>
#include <optional>

#include "sprout/common/app_const.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/task.h"
#include "sprout/host/analytics_client.h"
#include "sprout/host/crash_reporter.h"
#include "sprout/platform/event_tip_manager.h"
#include "sprout/platform/interface_manager.h"

namespace sprout {

namespace {

struct State {
  std::mutex mu;
  std::deque<eventStruct> eventList;
  bool analyticsInitialized = false;
  bool checkApplied = false;                     // the first outcome was applied
  std::optional<host::DependencyStatus> parked;  // outcome waiting for the main thread
  std::uint64_t generation = 0;                  // a reset drops outcomes of older checks
};

State& S() {
  // Initialising the pointer through a lambda registers the reset hook once, on first use, however
  // many callers follow.
  static State* state = [] {
    static State storage;
    engine::World::OnReset([] {
      std::lock_guard<std::mutex> lock(storage.mu);
      storage.eventList.clear();
      storage.analyticsInitialized = false;
      storage.checkApplied = false;
      storage.parked.reset();
      ++storage.generation;
    });
    return &storage;
  }();
  return *state;
}

// An outcome is waiting, or one was applied already (by a sender) and there is nothing to wait for.
bool CheckSettled() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.parked.has_value() || s.checkApplied;
}

}  // namespace

std::string AnalyticsManager::EventText(const std::string& eventName, const EventParams& param) {
  std::string text = "Event:" + eventName;
  for (const auto& [name, value] : param) text += " (" + name + ":" + value + ")";
  return text;
}

void AnalyticsManager::Start() {
  engine::Log::Info("AnalyticsManager Start");
  if (!IsOnDevice()) return;
  std::uint64_t generation;
  {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    // Taken before the check starts, so that a reset during the check can be recognised: with 0
    // captured and the counter raised to 1 by a reset, the callback finds a mismatch and parks
    // nothing.
    generation = s.generation;
  }
  host::AnalyticsClient::CheckAndFixDependenciesAsync([generation](host::DependencyStatus status) {
    // On the client's thread: only park the outcome; the main thread applies it.
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.generation == generation && !s.parked && !s.checkApplied) s.parked = status;
  });
  StartCoroutine(WaitForDependencies());
}

engine::Task<> AnalyticsManager::WaitForDependencies() {
  co_await engine::UntilExternal(CheckSettled);
  ApplyCheckResult();
}

// The mutex is not recursive, so it is held only around State changes and not across
// SendEvent_v417, which locks it again.
void AnalyticsManager::ApplyCheckResult() {
  State& s = S();
  host::DependencyStatus status;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.parked || s.checkApplied) return;
    status = *s.parked;
    s.parked.reset();
    // Set before the queue is drained: SendEvent_v417 calls back into this method for each queued
    // event, and the nested call returns at the test above. After a failed check it also shuts out
    // later outcomes until a reset.
    s.checkApplied = true;
  }
  if (status != host::DependencyStatus::Available) {
    engine::Log::Error(
        std::string("AnalyticsManager Could not resolve all analytics dependencies: ") +
        host::DependencyStatusName(status));
    return;
  }
  engine::Log::Info("AnalyticsManager analytics dependencies available");
  host::AnalyticsClient::SetAnalyticsCollectionEnabled(true);
  {
    std::lock_guard<std::mutex> lock(s.mu);
    // Must come before the loop below. With the flag still false, SendEvent_v417 would append each
    // popped event to the queue again and the loop would not end.
    s.analyticsInitialized = true;
  }
  host::CrashReporter::SetReportUncaughtExceptionsAsFatal(true);
  while (true) {
    std::optional<eventStruct> next;
    {
      std::lock_guard<std::mutex> lock(s.mu);
      if (s.eventList.empty()) break;
      next.emplace(std::move(s.eventList.front()));
      s.eventList.pop_front();
    }
    SendEvent_v417(next->eventName, std::move(next->param), next->isSDK);
  }
}

void AnalyticsManager::SendEvent_v417(const std::string& eventName, EventParams param, bool isSDK) {
  bool device = IsOnDevice();
  if (device) {
    // Applying a waiting outcome first lets older queued events go out ahead of this one, and lets
    // this one pass straight through if the check succeeded.
    ApplyCheckResult();
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.analyticsInitialized) {
      s.eventList.emplace_back(eventName, std::move(param), isSDK);
      return;
    }
  }
  std::string text = "Event:" + eventName;
  if (param.empty()) {
    if (device) host::AnalyticsClient::LogEvent(eventName);
    engine::Log::Info(text);
  } else if (param.size() == 1) {
    const auto& [name, value] = *param.begin();
    if (device) host::AnalyticsClient::LogEvent(eventName, name, value);
    text += " (" + name + ":" + value + ")";
    engine::Log::Info(text);
  } else {
    std::vector<host::AnalyticsParameter> list;
    list.reserve(param.size());
    for (const auto& [name, value] : param) {
      list.push_back({name, value});
      text += " (" + name + ":" + value + ")";
    }
    engine::Log::Info(text);
    if (device) host::AnalyticsClient::LogEvent(eventName, list);
  }
  if (!AppConst::DebugMode()) return;
  int level = AppConst::eventLevel();
  // Levels are matched exactly, so 3 shows nothing. Instance() can return null; the event has been
  // logged and sent by then.
  if (level == 2 || (level == 1 && !isSDK))
    if (EventTipManager* tips = EventTipManager::Instance()) tips->CreateTip(text);
}

void AnalyticsManager::SetUserProperty(const std::string& name, const std::string& property) {
  bool device = IsOnDevice();
  if (device) ApplyCheckResult();
  if (device && analyticsInitialized()) host::AnalyticsClient::SetUserProperty(name, property);
  // Logged even when the property was dropped, so this line does not prove that the client
  // received it.
  engine::Log::Info("Event: SetUserProperty: (" + name + ":" + property + ")");
}

std::vector<eventStruct> AnalyticsManager::eventList() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  return {s.eventList.begin(), s.eventList.end()};
}

bool AnalyticsManager::checkOutcomeWaiting() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.parked.has_value();
}

bool AnalyticsManager::analyticsInitialized() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.analyticsInitialized;
}

}  // namespace sprout
