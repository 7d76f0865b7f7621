/*
 * Turns each log call into a console line and a messageReceived event. Write runs on the calling
 * thread: it prints first, then raises the event at once on the main thread or queues the message
 * on another. DeliverPending, called by the frame loop, drains that queue. The console and the
 * queue have separate mutexes, and this code holds neither while it raises the event.
 */
#include "sprout/engine/core/log.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sprout::engine {

Event<const std::string&, const std::string&, LogType> Log::messageReceived;

namespace {
std::mutex g_console_mu;
Log::ConsoleSink g_console_sink;  // guarded by g_console_mu
std::atomic<int> g_console{static_cast<int>(Log::Console::All)};
// Rewritten by every Engine::Run while other threads log.
std::atomic<std::thread::id> g_main_thread{std::this_thread::get_id()};

struct Pending {
  std::string message, trace;
  LogType type;
};
std::mutex g_pending_mu;
std::vector<Pending> g_pending;     // guarded by g_pending_mu, at most Log::kMaxPending
std::size_t g_pending_dropped = 0;  // guarded by g_pending_mu: lines over the bound since a drain

// LogType is not numbered by severity (Error comes first, Log fourth), so the levels are matched
// by name and not with < or >.
bool ShownOnConsole(LogType t) {
  auto level = static_cast<Log::Console>(g_console.load());
  switch (level) {
    case Log::Console::All:
      return true;
    case Log::Console::Warnings:
      return t != LogType::Log;
    case Log::Console::Errors:
      return t == LogType::Error || t == LogType::Exception || t == LogType::Assert;
    case Log::Console::None:
      return false;
  }
  return true;
}
}  // namespace

const char* LogTypeName(LogType t) {
  switch (t) {
    case LogType::Log:
      return "Info";
    case LogType::Warning:
      return "Warning";
    case LogType::Error:
      return "Error";
    case LogType::Assert:
      return "Assert";
    case LogType::Exception:
      return "Exception";
  }
  return "Info";
}

void Log::SetConsole(Console level) { g_console = static_cast<int>(level); }
Log::Console Log::GetConsole() { return static_cast<Console>(g_console.load()); }
void Log::SetConsoleSink(ConsoleSink sink) {
  std::lock_guard<std::mutex> lock(g_console_mu);
  g_console_sink = std::move(sink);
}
void Log::SetMainThread() { g_main_thread.store(std::this_thread::get_id()); }
bool Log::OnMainThread() { return std::this_thread::get_id() == g_main_thread.load(); }

void Log::Info(std::string_view m) { Write(LogType::Log, m); }
void Log::Warning(std::string_view m) { Write(LogType::Warning, m); }
void Log::Error(std::string_view m) { Write(LogType::Error, m); }
void Log::Exception(std::string_view m) { Write(LogType::Exception, m); }
void Log::Exception(const std::exception& e) { Write(LogType::Exception, e.what()); }

// The console level filters the console only: under Console::None a message still goes on to
// messageReceived. A warning is shown as "[Warning] text", a plain line without a prefix.
void Log::Write(LogType type, std::string_view message) {
  std::string text(message);
  // Only errors carry a trace: collecting one costs more than the line itself.
  std::string trace = (type == LogType::Error || type == LogType::Exception) ? StackTrace(2) : "";
  if (ShownOnConsole(type)) {
    std::lock_guard<std::mutex> lock(g_console_mu);
    if (g_console_sink)
      g_console_sink(
          type, type == LogType::Log ? text : "[" + std::string(LogTypeName(type)) + "] " + text);
    else if (type == LogType::Log)
      std::fprintf(stderr, "%s\n", text.c_str());
    else
      std::fprintf(stderr, "[%s] %s\n", LogTypeName(type), text.c_str());
  }
  if (OnMainThread()) {
    // No lock is held here, so a subscriber may log in turn; that re-enters Write before this call
    // returns.
    messageReceived.Invoke(text, trace, type);
  } else {
    // A worker logging in a loop while the main thread is held up must not exhaust memory: the
    // first lines are kept (they usually name the cause), the rest are counted.
    std::lock_guard<std::mutex> lock(g_pending_mu);
    if (g_pending.size() < kMaxPending)
      g_pending.push_back({std::move(text), std::move(trace), type});
    else
      ++g_pending_dropped;
  }
}

void Log::DeliverPending() {
  std::vector<Pending> batch;
  std::size_t dropped = 0;
  {
    std::lock_guard<std::mutex> lock(g_pending_mu);
    // The swap empties the queue under a short lock. Lines that workers log during the delivery
    // wait for the next call.
    batch.swap(g_pending);
    std::swap(dropped, g_pending_dropped);
  }
  for (auto& p : batch) messageReceived.Invoke(p.message, p.trace, p.type);
  // Sent after the batch, so the count comes last: 4121 waiting lines deliver 4096 messages and
  // then a warning that says 25.
  if (dropped > 0)
    Warning(std::to_string(dropped) + " log messages from other threads dropped: more than " +
            std::to_string(kMaxPending) + " waited for the main thread");
}

// `skip` counts from this function's own frame: 0 includes StackTrace, 1 starts at its caller, and
// Write passes 2 to leave itself out too. At most 32 frames are captured, so a deeper stack loses
// its outermost calls.
std::string Log::StackTrace(int skip) {
  void* frames[32];
  int n = backtrace(frames, 32);
  // One allocated block holds all the strings, so a single free releases it. It is null on
  // failure, which leaves the result empty.
  char** symbols = backtrace_symbols(frames, n);
  std::string out;
  for (int i = skip; i < n && symbols; ++i) {
    std::string line = symbols[i];
    // "lib(mangled+0x12) [0x...]": demangle the middle when possible.
    auto open = line.find('('), plus = line.find('+', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      std::string mangled = line.substr(open + 1, plus - open - 1);
      int status = 0;
      char* dem = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
      if (status == 0 && dem) line = dem;
      std::free(dem);
    }
    out += line;
    out += '\n';
  }
  std::free(symbols);
  return out;
}

}  // namespace sprout::engine
