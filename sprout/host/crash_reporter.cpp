/*
 * Keeps one process-wide atomic flag, set up on first use along with the handler that clears it.
 */
#include "sprout/host/crash_reporter.h"

#include <atomic>

#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"

namespace sprout::host {

namespace {

std::atomic<bool>& Fatal() {
  static std::atomic<bool>* fatal = [] {
    static std::atomic<bool> storage{false};
    engine::World::OnReset([] { storage = false; });
    return &storage;
  }();
  return *fatal;
}

}  // namespace

void CrashReporter::SetReportUncaughtExceptionsAsFatal(bool fatal) {
  // exchange stores and returns the old value in one step, so two threads setting true together
  // log one change.
  if (Fatal().exchange(fatal) != fatal)
    engine::Log::Info(std::string("CrashReporter>>> report uncaught exceptions as fatal: ") +
                      (fatal ? "true" : "false"));
}

bool CrashReporter::ReportUncaughtExceptionsAsFatal() { return Fatal().load(); }

}  // namespace sprout::host
