/*
 * Turns each event into a line of JSON that is kept in memory, appended to a log file and, when a
 * collector URL is set, queued for posting in batches. The LogEvent overloads all lead to Emit,
 * which records the line under the lock and then calls PostPending. A post's completion removes
 * the delivered lines from the queue, or leaves them there after a failure. All of it shares the
 * one State behind S(), guarded by its mutex and emptied by a world reset.
 */
#include "sprout/host/analytics_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "sprout/engine/core/application.h"
#include "sprout/engine/core/clock.h"
#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/core/one_shot_timer.h"
#include "sprout/engine/io/json.h"
#include "sprout/engine/io/web_request.h"

namespace sprout::host {

namespace {

// Bounds only what eventLines returns; the log file is not trimmed.
constexpr std::size_t kKeptLines = 1000;

// The mutex guards every other member. The first inFlight entries of `pending` are the ones being
// posted, and they stay there until the post succeeds.
struct State {
  std::mutex mu;
  AnalyticsClient::Settings settings;
  bool collection = true;
  int events = 0;
  std::deque<std::string> lines;    // the last kKeptLines lines written
  std::deque<std::string> pending;  // lines waiting for the collector
  std::size_t inFlight = 0;         // lines of the post in flight (0: none)
  std::map<std::string, std::string> userProperties;
  std::set<std::string> unwritable;  // paths already warned about
  std::vector<std::unique_ptr<engine::OneShotTimer>> timers;
  std::uint64_t generation = 0;  // bumped by a reset: late completions of old posts are dropped
};

// The initializer of the static pointer runs once, even with several threads arriving together, so
// the reset hook is registered a single time.
State& S() {
  static State* state = [] {
    static State storage;
    engine::World::OnReset([] {
      std::vector<std::unique_ptr<engine::OneShotTimer>> timers;
      {
        std::lock_guard<std::mutex> lock(storage.mu);
        timers.swap(storage.timers);
        storage.settings = {};
        storage.collection = true;
        storage.events = 0;
        storage.lines.clear();
        storage.pending.clear();
        storage.inFlight = 0;
        storage.userProperties.clear();
        storage.unwritable.clear();
        ++storage.generation;
      }
      // Stopped outside the lock: a callback that is running right now is waited for.
      for (auto& t : timers) t->Stop();
    });
    return &storage;
  }();
  return *state;
}

// The caller holds the mutex. It is not recursive, so this reads s.settings directly; calling
// settings() here would deadlock.
std::string PathLocked(const State& s) {
  if (!s.settings.logPath.empty()) return s.settings.logPath;
  return (std::filesystem::path(engine::Application::persistentDataPath()) /
          AnalyticsClient::kFileName)
      .string();
}

// One write(2) with O_APPEND per line: concurrent writers never interleave within a line.
bool AppendLine(const std::string& path, const std::string& line, std::string* error) {
  // A failure to create the directory is not reported here; it shows when open fails and sets
  // errno.
  std::error_code ec;
  auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  std::string data = line + "\n";
  const char* p = data.data();
  std::size_t left = data.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      // Interrupted by a signal before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      *error = std::strerror(errno);
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
  return ok;
}

void PostPending(bool force);

void Emit(const std::string& name, const std::vector<AnalyticsParameter>& params) {
  State& s = S();
  nlohmann::ordered_json ev;
  ev["name"] = name;
  // Set explicitly so that an event without parameters carries {} and not null. A parameter name
  // given twice keeps the later value.
  ev["params"] = nlohmann::ordered_json::object();
  for (const AnalyticsParameter& p : params) ev["params"][p.name] = p.value;
  ev["time"] = engine::Clock::Now();
  std::string line = engine::json::Dump(ev);

  std::string path, error;
  bool warn = false, dropped = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    // With collection off the event leaves no trace: it is not counted, kept, written or queued.
    if (!s.collection) return;
    ++s.events;
    s.lines.push_back(line);
    if (s.lines.size() > kKeptLines) s.lines.pop_front();
    path = PathLocked(s);
    // Written under the lock, so lines from this process reach the file in the same order as
    // `lines`. insert reports true only for a path not seen since the last reset, which limits the
    // warning to one per path.
    if (!AppendLine(path, line, &error)) warn = s.unwritable.insert(path).second;
    if (!s.settings.collectorUrl.empty()) {
      s.pending.push_back(line);
      if (s.pending.size() > AnalyticsClient::kMaxPendingEvents) {
        s.pending.pop_front();
        // The dropped line was at the front and so part of the running post. With 20 in flight the
        // count falls to 19, and the completion then erases 19; erasing 20 would lose a line that
        // was never sent.
        if (s.inFlight > 0) --s.inFlight;
        dropped = true;
      }
    }
  }
  // Logged outside the lock: a log subscriber may log events itself.
  if (warn) engine::Log::Warning("AnalyticsClient>>> cannot write " + path + ": " + error);
  if (dropped)
    engine::Log::Warning("AnalyticsClient>>> collector backlog full, dropped the oldest event");
  PostPending(false);
}

// Off the main thread this does nothing: the lines stay queued until a later event or Flush on the
// main thread sends them. It takes the mutex itself, so callers must not hold it.
void PostPending(bool force) {
  if (!engine::Log::OnMainThread()) return;
  State& s = S();
  std::string url, body;
  std::uint64_t generation;
  std::size_t count;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.settings.collectorUrl.empty() || s.inFlight > 0 || s.pending.empty()) return;
    // A batch size of 0 or less counts as 1, so each event is posted at once.
    std::size_t batch = static_cast<std::size_t>(std::max(1, s.settings.batchSize));
    if (!force && s.pending.size() < batch) return;
    // With a batch size of 20, 7 waiting lines go out only when forced, and 45 waiting lines give
    // a post of 20 even then.
    count = std::min(batch, s.pending.size());
    body = "{\"events\":[";
    // The lines are JSON objects already, so they are joined with commas and not parsed again.
    for (std::size_t i = 0; i < count; ++i) body += (i ? "," : "") + s.pending[i];
    // These are the properties at the time of the post, not those that held when the events were
    // logged.
    nlohmann::ordered_json props(s.userProperties);
    body += "],\"user_properties\":" + engine::json::Dump(props) + "}";
    // Set before the lock is released, so a second PostPending sees the post and returns without
    // sending the same lines twice.
    s.inFlight = count;
    url = s.settings.collectorUrl;
    generation = s.generation;
  }
  auto req = engine::WebRequest::Post(url, std::move(body), "application/json");
  req->timeout = 30;
  // Subscribed before sending, so the completion cannot be missed. The generation is captured by
  // value, to be compared with the current one after a possible reset.
  req->completed.Subscribe([generation](engine::WebRequest& r) {
    State& st = S();
    bool ok = r.result() == engine::WebRequest::Result::Success;
    bool more = false;
    {
      std::lock_guard<std::mutex> lock(st.mu);
      // After a reset the queue holds other events, and erasing its front for an old post would
      // lose them.
      if (st.generation != generation) return;
      if (ok) {
        std::size_t n = std::min(st.inFlight, st.pending.size());
        st.pending.erase(st.pending.begin(), st.pending.begin() + static_cast<std::ptrdiff_t>(n));
      }
      st.inFlight = 0;
      // Only a success leads straight to another post. Going on after a failure would hammer an
      // unreachable collector in a loop.
      more = ok && !st.pending.empty();
    }
    if (!ok)
      engine::Log::Warning("AnalyticsClient>>> post to " + r.url() + " failed: " + r.error() +
                           "; events kept for the next post");
    // A full batch that built up meanwhile goes at once; a remainder waits for more or Flush().
    if (more) PostPending(false);
  });
  req->SendWebRequest();
}

}  // namespace

const char* DependencyStatusName(DependencyStatus s) {
  switch (s) {
    case DependencyStatus::Available:
      return "Available";
    case DependencyStatus::UnavailableDisabled:
      return "UnavailableDisabled";
    case DependencyStatus::UnavailableInvalid:
      return "UnavailableInvalid";
    case DependencyStatus::UnavailableMissing:
      return "UnavailableMissing";
    case DependencyStatus::UnavailablePermission:
      return "UnavailablePermission";
    case DependencyStatus::UnavailableUpdaterequired:
      return "UnavailableUpdaterequired";
    case DependencyStatus::UnavailableUpdating:
      return "UnavailableUpdating";
    case DependencyStatus::UnavailableOther:
      return "UnavailableOther";
  }
  // Reached only by a value outside the enumerators, for instance one cast from an integer.
  return "UnavailableOther";
}

// Replaces all settings at once. Lines already queued stay queued and go to whatever collector URL
// is set when they are posted.
void AnalyticsClient::Configure(const Settings& settings) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.settings = settings;
}

AnalyticsClient::Settings AnalyticsClient::settings() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.settings;
}

// Nothing is examined: `done` receives the configured status after the configured delay. Both are
// read now, so a later Configure does not change an answer already under way.
void AnalyticsClient::CheckAndFixDependenciesAsync(std::function<void(DependencyStatus)> done) {
  State& s = S();
  auto timer = std::make_unique<engine::OneShotTimer>();
  // Taken before the move into the list, which leaves `timer` null.
  engine::OneShotTimer* raw = timer.get();
  DependencyStatus status;
  int delay;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    status = s.settings.dependencyStatus;
    delay = std::max(0, s.settings.dependencyDelayMs);
    // Drop timers whose callback has already run; a pending one stays armed.
    std::erase_if(s.timers, [](const auto& t) { return !t->pending(); });
    s.timers.push_back(std::move(timer));
  }
  raw->Start(delay, [status, done = std::move(done)] {
    // An empty `done` is allowed; the engine is woken either way.
    if (done) done(status);
    engine::Engine::Wake();
  });
}

// Affects later events only; lines already queued for the collector are still posted.
void AnalyticsClient::SetAnalyticsCollectionEnabled(bool enabled) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.collection = enabled;
}

bool AnalyticsClient::collectionEnabled() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.collection;
}

void AnalyticsClient::LogEvent(const std::string& name) { Emit(name, {}); }

void AnalyticsClient::LogEvent(const std::string& name, const std::string& parameterName,
                               const std::string& parameterValue) {
  Emit(name, {{parameterName, parameterValue}});
}

void AnalyticsClient::LogEvent(const std::string& name,
                               const std::vector<AnalyticsParameter>& parameters) {
  Emit(name, parameters);
}

// A repeated name overwrites the earlier value. Properties travel with the collector posts and are
// not written to the log file.
void AnalyticsClient::SetUserProperty(const std::string& name, const std::string& property) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.userProperties[name] = property;
}

std::map<std::string, std::string> AnalyticsClient::userProperties() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.userProperties;
}

// Starts at most one post, of up to a full batch, and does not wait for it. While another post is
// in flight it does nothing.
void AnalyticsClient::Flush() { PostPending(true); }

// Not capped like the kept lines: after 1500 events this gives 1500, while eventLines returns the
// last 1000.
int AnalyticsClient::eventCount() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.events;
}

std::vector<std::string> AnalyticsClient::eventLines() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  return {s.lines.begin(), s.lines.end()};
}

// Includes the lines of a post in flight, which leave the queue only once it succeeds.
std::size_t AnalyticsClient::pendingForCollector() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.pending.size();
}

std::string AnalyticsClient::logPath() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  return PathLocked(s);
}

}  // namespace sprout::host
