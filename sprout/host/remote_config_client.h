// The hosted remote-configuration client's stand-in.
//
// Values are texts by key. Three layers: in-client defaults (SetDefaultsAsync), fetched values
// (the last successful fetch, not yet in use) and active values (what GetValue answers after
// ActivateAsync). GetValue looks in the active values, then the defaults; an unknown key is an
// empty text.
//
// A fetch reads the source (Settings::source: an http(s) URL, a file:// URL or a plain path) with
// a web request. The document is one JSON object of key to text; a value that is not a string
// is kept as its JSON text, so an object under "common_key" reads as that object's JSON. A
// failed request, a status >= 400, a body that is not a JSON object or one longer than
// kMaxDocumentBytes is a failed fetch: the fetched and active values stay as they were. With a
// cache expiration, a fetch within that many seconds of the last successful one completes at once
// without a request.
//
// A fetch over http(s) whose last document came with validators (ETag, Last-Modified) asks for it
// only if changed (If-None-Match, If-Modified-Since); a 304 is a successful fetch of that same
// document's values. The validators are persisted with the values they belong to (only once those
// are active), so a persisted file that is missing or damaged means an unconditional fetch.
//
// Activated values persist in the data directory ("remote_config.json", written atomically) and
// are active from the next start (the first DefaultInstance after a World reset, reading the data
// directory of that moment) until a fetch succeeds and is activated.
//
// Asynchronous calls return an AsyncOp that completes on the main thread. World reset drops
// the instance; completions of requests in flight are not delivered after it.
// REQUIRES: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/task.h"
#include "sprout/engine/io/http_validators.h"

SPROUT_API_BEGIN

namespace sprout::host {

// An asynchronous call's outcome. Completed means finished, successfully or not (IsFaulted).
// A task may co_await it (it is a WaitCondition; keep the shared_ptr alive while waiting).
class AsyncOp : public engine::WaitCondition {
 public:
  bool IsCompleted() const { return completed_; }
  bool IsFaulted() const { return faulted_; }
  const std::string& error() const { return error_; }

  // Runs `next` on the main thread once this op has completed: at once when it already has.
  // Returns an op that completes after `next` ran (faulted when `next` threw; the exception is
  // logged).
  std::shared_ptr<AsyncOp> ContinueWithOnMainThread(std::function<void(const AsyncOp&)> next);

  bool keepWaiting() override { return !completed_; }

  // Producer side. Completing twice is ignored.
  void Complete();
  void Fail(std::string error);
  static std::shared_ptr<AsyncOp> Done();

 private:
  void Finish(bool faulted, std::string error);
  bool completed_ = false;
  bool faulted_ = false;
  std::string error_;
  std::vector<std::function<void()>> continuations_;
};

enum class FetchStatus { Success, Failure, Pending };
// "Success", "Failure", "Pending".
const char* FetchStatusName(FetchStatus s);

struct ConfigInfo {
  // Pending until a fetch has finished.
  FetchStatus LastFetchStatus = FetchStatus::Pending;
  // The last successful fetch, milliseconds since 1970 (UTC); 0: none.
  std::int64_t FetchTime = 0;
  // Why the last fetch failed (empty after a success).
  std::string LastFetchFailureReason;
};

enum class ValueSource { StaticValue, DefaultValue, RemoteValue };

struct ConfigValue {
  std::string StringValue;
  ValueSource Source = ValueSource::StaticValue;
};

class RemoteConfigClient {
 public:
  static constexpr const char* kFileName = "remote_config.json";
  // The largest document a fetch takes (a few keys of text: a hundred times what one holds). The
  // persisted file, which holds the same values escaped as JSON text, may be kMaxStoredBytes;
  // a larger one is ignored with a warning, unread.
  static constexpr std::uint64_t kMaxDocumentBytes = 1u << 20;
  static constexpr std::uint64_t kMaxStoredBytes = 8 * kMaxDocumentBytes;

  struct Settings {
    std::string source;  // empty: every fetch fails ("no source")
    int fetchTimeoutSeconds = 60;
  };
  static void Configure(const Settings& s);
  static const Settings& settings();

  // The process-wide client, created on first use (loading the persisted active values).
  static RemoteConfigClient& DefaultInstance();

  std::shared_ptr<AsyncOp> SetDefaultsAsync(std::map<std::string, std::string> defaults);
  std::shared_ptr<AsyncOp> FetchAsync(std::int64_t cacheExpirationSeconds);
  const ConfigInfo& Info() const { return info_; }
  // Makes the fetched values active; completes at once. Nothing new fetched: nothing changes.
  std::shared_ptr<AsyncOp> ActivateAsync();
  ConfigValue GetValue(const std::string& key) const;

  // Diagnostics: the layers as they are.
  const std::map<std::string, std::string>& activeValues() const { return active_; }
  bool hasUnactivatedFetch() const { return fetchedPending_; }

  RemoteConfigClient(const RemoteConfigClient&) = delete;
  RemoteConfigClient& operator=(const RemoteConfigClient&) = delete;

 private:
  RemoteConfigClient();
  void LoadPersisted();
  void Persist();
  void OnFetched(std::shared_ptr<AsyncOp> op, long code, bool ok, const std::string& error,
                 const std::string& body, const std::string& source,
                 const engine::HttpValidators& validators);
  // A fetch that succeeded with `values` (a new document, or the last one unchanged).
  void OnFetched(std::shared_ptr<AsyncOp> op, std::map<std::string, std::string> values);

  ConfigInfo info_;
  std::map<std::string, std::string> defaults_;
  std::map<std::string, std::string> fetched_;
  std::map<std::string, std::string> active_;
  bool fetchedPending_ = false;
  std::int64_t lastSuccessMs_ = 0;  // for the cache expiration, this run only
  std::uint64_t generation_ = 0;
  // The validators of the document last fetched from validatedSource_ and the values it held
  // (empty source: none known, the next fetch is unconditional).
  std::string validatedSource_;
  engine::HttpValidators validators_;
  std::map<std::string, std::string> validatedValues_;
};

}  // namespace sprout::host

SPROUT_API_END
