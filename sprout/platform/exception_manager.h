// The log hook of the diagnostics overlay: in debug builds on a device, every logged error and
// exception becomes a tip (message, a line break, the stack trace).
//
// The process has one hook (Shared(), dropped on a World reset); SDKManager's `exception` is a
// view onto it, so the overlay's switch belongs to the platform services, not to the ads layer.
//
// Init registers LogCallback on engine::Log::messageReceived when the program runs on a device
// and the launch configuration's DebugMode is on; otherwise it does nothing. Registering is
// done once per manager (a second Init adds nothing); the hook stays until the manager is
// destroyed or the world is reset. The engine delivers every message on the main thread, so
// tips are only ever created there.
//
// A tip that itself logs an error (an overlay that cannot be built) does not recurse: messages
// logged while the hook is making a tip are not turned into tips.
// REQUIRES: main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/log.h"

SPROUT_API_BEGIN

namespace sprout {

class ExceptionManager {
 public:
  ExceptionManager() = default;
  ~ExceptionManager();
  ExceptionManager(const ExceptionManager&) = delete;
  ExceptionManager& operator=(const ExceptionManager&) = delete;

  // The process's hook, made on first use.
  static ExceptionManager& Shared();

  void Init();
  // Acts only for errors and exceptions, on a device, with DebugMode on.
  void LogCallback(const std::string& condition, const std::string& stackTrace,
                   engine::LogType type);

  bool hooked() const { return subscription_.has_value(); }

 private:
  std::optional<std::uint64_t> subscription_;
  bool inCallback_ = false;
};

}  // namespace sprout

SPROUT_API_END
