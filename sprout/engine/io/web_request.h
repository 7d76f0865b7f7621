// WebRequest: one HTTP(S) or file request, awaited from a task or polled.
//
//   auto req = engine::WebRequest::Get(url);
//   req->SetRequestHeader("Cache-Control", "no-cache");
//   req->timeout = 10;
//   co_await req->SendWebRequest();
//   if (req->result() == engine::WebRequest::Result::Success) Use(req->downloadHandler()->text());
//
// Threading: a request is used on the main thread only. The transfer runs elsewhere (the
// network thread for http/https, the file thread for file:// URLs and plain paths, the fake
// transport in tests); what it receives is handed to the download handler on the main thread,
// at the start of a frame (Engine::Step), and a finished transfer wakes a sleeping frame loop.
//
// Lifetime: a sent request is kept alive by the engine until it is done, so a request nobody
// holds (fire and forget) still runs to its end. Abort() or Dispose() ends it early; a world
// reset aborts every request in flight.
//
// Limits: besides the optional overall `timeout`, every network transfer has a connect
// time-out (10 s), a stall limit (30 s without a received byte) and a minimum rate (fewer than
// 1 KiB a second on average over 30 s), so a server that accepts and never answers, stops
// mid-body or trickles a byte now and then cannot hold a request for good. All are fields, set
// per request before sending.
//
// Body limit: `maxBodyBytes` caps what one response may carry; a DownloadHandlerBuffer also
// stops at its own ceiling (DownloadHandlerBuffer::kMaxBytes) when no smaller limit is set. A
// response that announces a longer body is refused as soon as its headers arrive; one that grows
// past the limit (no length announced, or a server that lies) is cut off there. Either ends as a
// DataProcessingError, "Response body too large: ...", logged as a warning. With the transport's
// own bound (4 MiB, or `maxQueuedBytes`), memory stays within the limit plus that whatever the
// server sends.
//
// Retries: with `retries` > 0, a transient failure (a connection error other than the overall
// time-out, or a 5xx status) of an http(s) request starts the transfer over after `retryDelay`
// seconds (up to a quarter longer, at random), doubling for each further retry, up to
// `retries` times. Meanwhile the request stays
// InProgress and nothing is reported: `completed` is raised once, for the outcome of the last
// attempt, and a retried 5xx body never reaches the handler. The handler is told to start over
// (DownloadHandler::Restart); one that cannot is not retried. A 4xx, an abort, a refused body
// and the overall `timeout` (which each attempt has in full) are final.
//
// Encoding and agent: every http(s) request accepts the encodings libcurl decodes (gzip, deflate,
// ...) and names itself "Sprout/<version>"; a request header "Accept-Encoding" or "User-Agent"
// replaces either. Bodies reach the handler decoded, so body limits, downloadedBytes and digests
// are of the decoded bytes, and an encoded response announces no length (the length on the
// wire is not the body's).
//
// URLs: an http(s) URL is sent with what no URL may carry raw (space, non-ASCII bytes, ...)
// percent-escaped (engine::EscapeUrl); a valid URL goes out as written. url() is as given.
//
// Results: Success for a 1xx-3xx status; ProtocolError with the status code for >= 400 (the
// body is still delivered to the handler); ConnectionError when no complete response arrived
// (the address did not answer, the file is missing, the time-out passed: "Request timeout",
// the connect time-out: "Connect timeout", the stall limit: "Transfer stalled: no data for
// <n> s", the minimum rate: "Transfer stalled: below <n> bytes/s for <m> s", Abort(): "Request
// aborted"); DataProcessingError when the handler rejected the data. A file read answers 200 when
// it worked; a missing or unreadable file is a ConnectionError with responseCode 0 and an error
// naming the path, as a device build reports a failed file read.
#pragma once

#include <coroutine>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sprout/engine/core/event.h"
#include "sprout/engine/core/export.h"
#include "sprout/engine/core/status.h"
#include "sprout/engine/core/task.h"
#include "sprout/engine/io/download_handler.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class WebRequest;
namespace detail {
class Transfer;
class TransferHub;
std::shared_ptr<Transfer> TransferOf(const WebRequest& r);
}  // namespace detail

// What SendWebRequest returns: a handle on the request that a task can co_await.
class WebRequestAsyncOperation {
 public:
  WebRequestAsyncOperation() = default;
  explicit WebRequestAsyncOperation(std::shared_ptr<WebRequest> r) : request_(std::move(r)) {}
  bool isDone() const;
  float progress() const;
  const std::shared_ptr<WebRequest>& webRequest() const { return request_; }

 private:
  std::shared_ptr<WebRequest> request_;
};

class WebRequest : public std::enable_shared_from_this<WebRequest> {
  struct Private {};

 public:
  enum class Result { InProgress, Success, ConnectionError, ProtocolError, DataProcessingError };
  using Headers = std::vector<std::pair<std::string, std::string>>;

  static std::shared_ptr<WebRequest> Get(std::string url);
  // A POST with `body` as the payload and `contentType` as its Content-Type.
  static std::shared_ptr<WebRequest> Post(std::string url, std::string body,
                                          std::string contentType);

  WebRequest(Private, std::string url, std::string method);
  ~WebRequest();
  WebRequest(const WebRequest&) = delete;
  WebRequest& operator=(const WebRequest&) = delete;

  // Seconds until a transfer that has not finished is ended with "Request timeout"; 0: none.
  // Real time for network requests; unscaled game time for the fake transport; file reads
  // ignore it.
  int timeout = 0;
  // Seconds allowed to establish the connection, name lookup included (http/https only);
  // 0: libcurl's own limit. The fake transport has no connection to wait for.
  float connectTimeout;
  // Seconds in which no byte moved (none received, headers or body, and none of an upload
  // sent) that end the transfer as a ConnectionError; 0: none. Only waiting on the server
  // counts: a transfer held back because the main thread has not yet taken what arrived is not
  // stalled. Real time for network requests; unscaled game time for the fake transport; file
  // reads ignore it (a local read has no server to wait on).
  float stallTimeout;
  // The minimum rate, as curl's low-speed limit: a transfer that moves fewer than
  // lowSpeedLimit * lowSpeedTime bytes (received, or of an upload sent) in a window of
  // lowSpeedTime seconds ends as a ConnectionError, "Transfer stalled: below <n> bytes/s for
  // <m> s". Windows follow one another from the start; a transfer held back by the main thread
  // starts a fresh window once it goes on. Either 0: no minimum. The default lets a poor mobile
  // link (a few KiB a second) finish a package of hundreds of megabytes, and ends a trickle of a
  // byte every few seconds within a minute. Clocks as for stallTimeout; file reads ignore it.
  std::uint32_t lowSpeedLimit;
  float lowSpeedTime;
  static constexpr float kDefaultConnectTimeout = 10;
  static constexpr float kDefaultStallTimeout = 30;
  static constexpr std::uint32_t kDefaultLowSpeedLimit = 1024;
  static constexpr float kDefaultLowSpeedTime = 30;
  // Most body bytes taken (see "Body limit" above); 0: no limit of the request's own.
  std::uint64_t maxBodyBytes = 0;
  // Received bytes the transport queues for the handler before it pauses the transfer until the
  // next frame took them; 0 (or more than the transport's 4 MiB): 4 MiB. A handler that only
  // passes the bytes on (to a file) sets a smaller one: ten transfers in flight then hold little,
  // at the price of at most that much a frame per transfer.
  std::size_t maxQueuedBytes = 0;
  // Transient failures retried before the outcome is reported (see "Retries" above); 0: none.
  int retries = 0;
  // Unscaled seconds before the first retry; each further one waits twice as long as the last.
  // Each wait is stretched by a random share of up to kRetryJitter (RetryWait).
  float retryDelay = kDefaultRetryDelay;
  static constexpr float kDefaultRetryDelay = 0.5f;
  static constexpr double kRetryJitter = 0.25;
  // The wait before retry `attempt` (0: the first): `base` doubled per earlier retry, times a
  // random factor in [1, 1 + kRetryJitter). Clients cut off by the same outage then come back
  // spread over a window rather than all in the same instant.
  static double RetryWait(double base, int attempt);

  // REQUIRES: before SendWebRequest. A name or value with CR, LF or NUL is refused (logged),
  // since it would smuggle extra header lines into the request.
  void SetRequestHeader(const std::string& name, const std::string& value);
  std::optional<std::string> GetRequestHeader(const std::string& name) const;
  const Headers& requestHeaders() const { return requestHeaders_; }

  // REQUIRES: before SendWebRequest. Null restores a DownloadHandlerBuffer.
  void SetDownloadHandler(std::shared_ptr<DownloadHandler> handler);
  const std::shared_ptr<DownloadHandler>& downloadHandler() const { return handler_; }

  // Starts the transfer. A second call returns the same operation and starts nothing.
  WebRequestAsyncOperation SendWebRequest();
  // Ends a transfer in flight: ConnectionError, "Request aborted". No-op when done or unsent.
  void Abort();
  // Aborts and frees the handler's data. The request stays readable (result, code, error).
  void Dispose();

  const std::string& url() const { return url_; }
  const std::string& method() const { return method_; }
  const std::string& uploadBody() const { return body_; }
  bool isDone() const { return result_ != Result::InProgress; }
  bool isSent() const { return sent_; }
  Result result() const { return result_; }
  long responseCode() const { return responseCode_; }
  // Empty on success; the status line ("HTTP/1.1 404 Not Found"), the transport's error text,
  // "Request timeout", "Request aborted", or the handler's error.
  const std::string& error() const { return error_; }
  std::uint64_t downloadedBytes() const { return downloadedBytes_; }
  // Retries started so far (0 while on the first attempt).
  int retryCount() const { return attempt_; }
  // 0..1 (1 once done); the handler's GetProgress while running.
  float downloadProgress() const;

  // Response header by name (any case), or nullopt; repeated headers are joined with ", ".
  std::optional<std::string> ResponseHeader(const std::string& name) const;
  const Headers& responseHeaders() const { return responseHeaders_; }

  // Raised on the main thread when the request is done (success or not).
  Event<WebRequest&> completed;

  static const char* ResultName(Result r);
  // Whether an attempt that ended (or, InProgress, answered) so is worth another, the rule
  // `retries` follows: a connection error other than the overall time-out, or a 5xx status.
  static bool IsTransient(Result r, long code, const std::string& error);

  // Trusts the certificate authorities in the PEM file `path` for https, in addition to the
  // system's; certificates are always checked. Process-wide, for transfers started afterwards;
  // an empty path (or a world reset) goes back to the system's authorities alone. A file that
  // cannot be read, is larger than kMaxCaFileBytes or holds no certificate is refused with a
  // readable message, and the setting stays as it was.
  static Status SetExtraCaFile(const std::string& path);
  static constexpr std::uint64_t kMaxCaFileBytes = 4u << 20;

 private:
  friend class detail::TransferHub;
  friend std::shared_ptr<detail::Transfer> detail::TransferOf(const WebRequest& r);
  // Creates the transfer of the current attempt and hands it to its transport.
  void StartTransfer();
  void OnResponse(long code, std::string statusLine, Headers headers, std::int64_t length);
  bool OnData(const char* data, std::size_t len);  // false: the handler refused
  // The limit in force: maxBodyBytes, else the handler's ceiling; 0 none.
  std::uint64_t BodyLimit() const;
  // Ends the request for a body over the limit.
  void RefuseBody(std::string error);
  // A transient failure of this attempt with retries left: drops the attempt and schedules the
  // next one. False when the failure is to be reported.
  bool RetryLater(WebRequest::Result r, long code, const std::string& error);
  void HandlerFailed(const std::string& what);  // a handler callback threw
  // `notify`: raise `completed` (not during a world reset, whose subscribers are gone).
  void Finish(Result r, long code, std::string error, bool notify = true);

  std::string url_, method_, body_;
  Headers requestHeaders_;
  std::shared_ptr<DownloadHandler> handler_;
  std::shared_ptr<detail::Transfer> transfer_;
  bool sent_ = false;
  bool http_ = false;  // retries apply to http(s) only
  int attempt_ = 0;
  Result result_ = Result::InProgress;
  long responseCode_ = 0;
  std::string statusLine_;
  std::string error_;
  std::uint64_t downloadedBytes_ = 0;
  Headers responseHeaders_;
};

// co_await on an operation suspends the task until the request is done.
struct WebRequestAwaiter {
  std::shared_ptr<WebRequest> request;
  detail::WaitAwaiter wait;
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    wait.await_suspend(h);
  }
  void await_resume() const noexcept {}
};
WebRequestAwaiter operator co_await(const WebRequestAsyncOperation& op);

}  // namespace sprout::engine

SPROUT_API_END
