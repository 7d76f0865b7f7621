// The hosted analytics client's stand-in.
//
// Calls, as a hosted analytics SDK offers them: a dependency check that completes later (on
// another thread), the collection switch, logging an event by name alone, with one text
// parameter or with a list of them, and user properties.
//
// Every logged event (while collection is on, the default) is appended to the event file, one
// JSON object a line, parameters in the order given:
//   {"name":"update_start","params":{"sub_app_id":"mainapp"},"time":1700000000000}
// The file is Settings::logPath, or "analytics.jsonl" in the data directory when that is empty
// (resolved at each write, so it follows the current data directory). Each line is written with
// one append, so lines of concurrent writers never interleave. A file that cannot be written is
// logged as a warning once per path; the event is then only counted.
//
// With Settings::collectorUrl set, events are also posted to it in batches (HTTP POST, JSON):
//   {"events":[<event objects as above>],"user_properties":{"name":"value",...}}
// A batch goes when `batchSize` events are waiting or on Flush(). One post is in flight at a
// time; a failed post keeps its events for the next one (at most kMaxPendingEvents are kept,
// the oldest are dropped with a warning). Posting is a web request, so it runs on the main
// thread: events logged elsewhere wait for the next main-thread call.
//
// The dependency check completes after Settings::dependencyDelayMs of real time on a timer
// thread, with Settings::dependencyStatus; the callback runs on that thread. A World reset
// cancels checks that have not completed and restores the default settings and state.
//
// Thread-safe, apart from the collector (see above).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::host {

enum class DependencyStatus {
  Available,
  UnavailableDisabled,
  UnavailableInvalid,
  UnavailableMissing,
  UnavailablePermission,
  UnavailableUpdaterequired,
  UnavailableUpdating,
  UnavailableOther,
};
// The status's name as written: "Available", "UnavailableMissing", ...
const char* DependencyStatusName(DependencyStatus s);

// One text parameter of an event.
struct AnalyticsParameter {
  std::string name;
  std::string value;
};

class AnalyticsClient {
 public:
  static constexpr const char* kFileName = "analytics.jsonl";
  static constexpr std::size_t kMaxPendingEvents = 1000;

  struct Settings {
    DependencyStatus dependencyStatus = DependencyStatus::Available;
    int dependencyDelayMs = 0;
    std::string logPath;       // empty: <data directory>/analytics.jsonl
    std::string collectorUrl;  // empty: no posting
    int batchSize = 20;
  };
  static void Configure(const Settings& s);
  static Settings settings();

  // Starts a check; `done` is called once with the outcome, on the timer thread.
  static void CheckAndFixDependenciesAsync(std::function<void(DependencyStatus)> done);

  static void SetAnalyticsCollectionEnabled(bool enabled);
  static bool collectionEnabled();

  static void LogEvent(const std::string& name);
  static void LogEvent(const std::string& name, const std::string& parameterName,
                       const std::string& parameterValue);
  static void LogEvent(const std::string& name, const std::vector<AnalyticsParameter>& parameters);

  static void SetUserProperty(const std::string& name, const std::string& property);
  static std::map<std::string, std::string> userProperties();

  // Posts the waiting events now (when a collector is set and no post is in flight).
  static void Flush();

  // Diagnostics: events logged (kept) since the start or the last reset; the last 1000 lines
  // as written; events waiting for the collector.
  static int eventCount();
  static std::vector<std::string> eventLines();
  static std::size_t pendingForCollector();
  // The event file in use now.
  static std::string logPath();
};

}  // namespace sprout::host

SPROUT_API_END
