// The crash reporter's one switch: whether uncaught exceptions are reported as fatal crashes.
//
// The stand-in keeps the switch (off at start and after a World reset) and logs when it changes;
// it sends nothing anywhere. Thread-safe.
#pragma once

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::host {

class CrashReporter {
 public:
  static void SetReportUncaughtExceptionsAsFatal(bool fatal);
  static bool ReportUncaughtExceptionsAsFatal();
};

}  // namespace sprout::host

SPROUT_API_END
