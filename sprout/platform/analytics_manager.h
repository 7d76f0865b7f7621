// The one path for analytics events and user properties (see common/analytics_event.h).
//
// SendEvent_v417 reports one event: on a device, events raised before the analytics client is
// ready wait in `eventList` (nothing logged, no tip) and go out in order, each with its own
// isSDK, once the client's dependency check succeeds. A sent event is logged as its event text,
// "Event:" + name + " (" + parameter + ":" + value + ")" per parameter in order, handed to the
// client (by name alone, with its single parameter, or with the whole list) and, in debug builds,
// shown as a tip: DebugMode on and eventLevel 2, or eventLevel 1 for events not relayed by the
// advertising layer (isSDK false). In the development environment events are logged (and
// tipped) at once and never reach a client.
//
// The analytics object is a component the program or a scene creates (no code of the system
// does); its Start begins the client's dependency check. The check completes on another thread:
// its outcome is parked under a lock and applied on the main thread, by the object's own task or
// by the next SendEvent_v417 / SetUserProperty, whichever comes first. Only the first outcome
// counts: a failed check logs one error and leaves the manager not ready for good (events stay
// queued). World reset clears the queue and the ready state.
// REQUIRES: SendEvent_v417, SetUserProperty and the component on the main thread.
#pragma once

#include <string>
#include <vector>

#include "sprout/common/analytics_event.h"
#include "sprout/engine/core/export.h"
#include "sprout/engine/core/object.h"

SPROUT_API_BEGIN

namespace sprout {

class AnalyticsManager : public engine::Component {
 public:
  static void SendEvent_v417(const std::string& eventName, EventParams param, bool isSDK);
  // Sets the property on the client when it is ready; dropped otherwise (never queued).
  static void SetUserProperty(const std::string& name, const std::string& property);

  // The static state: a copy of the queue, oldest first, and whether the client is ready.
  static std::vector<eventStruct> eventList();
  static bool analyticsInitialized();
  // Diagnostics: a check outcome has arrived and waits to be applied on the main thread.
  static bool checkOutcomeWaiting();

  // "Event:" + name, then " (" + name + ":" + value + ")" for each parameter, in order.
  static std::string EventText(const std::string& eventName, const EventParams& param);

  void Start() override;

 private:
  engine::Task<> WaitForDependencies();
  // Applies a parked check outcome, if any (main thread).
  static void ApplyCheckResult();
};

}  // namespace sprout

SPROUT_API_END
