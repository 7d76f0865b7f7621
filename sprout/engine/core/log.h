// The engine log: plain lines at four levels, with a hook on every logged message.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "sprout/engine/core/event.h"
#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::engine {

enum class LogType { Error, Assert, Warning, Log, Exception };

// Text of a level as tests and the console show it: "Info", "Warning", "Error", "Exception".
const char* LogTypeName(LogType t);

class Log {
 public:
  static void Info(std::string_view message);
  static void Warning(std::string_view message);
  static void Error(std::string_view message);
  // Logs the exception's text with the stack trace of the point of logging.
  static void Exception(std::string_view message);
  static void Exception(const std::exception& e);
  static void Write(LogType type, std::string_view message);

  // Raised for every message with (message, stack-trace text, type). Messages logged on the
  // main thread are delivered at once; messages from other threads are delivered on the main
  // thread at the start of the next frame, so subscribers never need a lock.
  static Event<const std::string&, const std::string&, LogType> messageReceived;

  // Console output: messages at or above this level go to stderr. Quiet programs raise it.
  enum class Console { All, Warnings, Errors, None };
  static void SetConsole(Console level);
  static Console GetConsole();
  // Where console lines go instead of stderr (a terminal progress display moves its bar out of
  // the way first); empty restores stderr. `line` is the text as stderr would show it, without
  // the newline. Called on the logging thread under the console lock: lines never interleave,
  // and once SetConsoleSink returns the previous sink is not running and never runs again.
  // REQUIRES: the sink does not log.
  using ConsoleSink = std::function<void(LogType type, const std::string& line)>;
  static void SetConsoleSink(ConsoleSink sink);

  // Called by the frame loop on the main thread: hands over messages logged on other threads.
  // At most kMaxPending wait between two calls; later ones still reach the console but not
  // messageReceived, and the next delivery ends with one warning that counts them.
  static constexpr std::size_t kMaxPending = 4096;
  static void DeliverPending();
  // Marks the calling thread as the main thread (the engine does it on start).
  static void SetMainThread();
  static bool OnMainThread();

  // The current call stack as text, one frame a line (best effort, symbol names where known).
  static std::string StackTrace(int skip = 1);
};

}  // namespace sprout::engine

SPROUT_API_END
