// Engine-internal: the seam between WebRequest and the code that moves bytes.
//
// A WebRequest that is sent becomes a Transfer, handed to the transport its URL routes to:
// libcurl for http/https (or the fake installed by tests), the file transport for file:// URLs
// and plain paths. The transport produces on its own thread (or the main thread, for the fake):
// SetResponse once, then PushData any number of times, then Finish once. The main thread drains
// what was produced at the start of each frame and hands it to the request.
//
// Bounded memory: PushData refuses bytes once the undelivered data of a transfer would pass its
// bound, TransferSpec::maxUndelivered (kMaxUndeliveredBytes unless the request set a smaller
// one), unless nothing is queued. The transport then holds what it has and
// waits for Resume(), which the main thread sends once it has drained the transfer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sprout/engine/core/export.h"
#include "sprout/engine/io/web_request.h"

SPROUT_API_BEGIN

namespace sprout::engine::detail {

constexpr std::size_t kMaxUndeliveredBytes = std::size_t(4) << 20;

class WebTransport;

struct TransferSpec {
  std::string url;
  std::string method;  // "GET", "POST"
  std::string body;
  WebRequest::Headers headers;
  int timeoutSeconds = 0;
  double connectTimeoutSeconds = 0;  // 0: the transport's own
  double stallTimeoutSeconds = 0;    // 0: none
  std::uint32_t lowSpeedLimit = 0;   // bytes a second; 0: no minimum rate
  double lowSpeedSeconds = 0;        // the window it is averaged over; 0: no minimum rate
  std::size_t maxUndelivered = kMaxUndeliveredBytes;  // see "Bounded memory" above
  // The bytes a window of the minimum rate must move; 0 when there is no minimum.
  double LowSpeedWindowBytes() const {
    return lowSpeedLimit > 0 && lowSpeedSeconds > 0 ? double(lowSpeedLimit) * lowSpeedSeconds : 0;
  }
};

// The text a transfer ended by its stall limit reports, and by its minimum rate.
std::string StallError(double seconds);
std::string LowSpeedError(std::uint32_t bytesPerSecond, double seconds);

// The limits new requests start with (WebRequest::kDefault*), replaceable so tests against
// stalling servers can use short ones; a world reset restores the defaults.
struct TransferLimits {
  float connectTimeout = WebRequest::kDefaultConnectTimeout;
  float stallTimeout = WebRequest::kDefaultStallTimeout;
  std::uint32_t lowSpeedLimit = WebRequest::kDefaultLowSpeedLimit;
  float lowSpeedTime = WebRequest::kDefaultLowSpeedTime;
};
void SetDefaultTransferLimits(TransferLimits limits);
TransferLimits DefaultTransferLimits();

class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  Transfer(TransferSpec spec, std::shared_ptr<WebTransport> transport)
      : spec_(std::move(spec)), transport_(std::move(transport)) {}
  const TransferSpec& spec() const { return spec_; }
  WebTransport& transport() const { return *transport_; }

  // ---- producer side, any one thread at a time. Calls after Finish or cancel are ignored.
  // The final response's status (0 for none), status line, headers and length (-1 unknown).
  void SetResponse(long code, std::string statusLine, WebRequest::Headers headers,
                   std::int64_t contentLength);
  // Queues body bytes; false when refused (see the file comment): hold them until Resume().
  bool PushData(const char* data, std::size_t len);
  void Finish(WebRequest::Result result, long code, std::string error);
  // Set once the main thread gave up on the transfer (abort, dispose, reset).
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // ---- diagnostics (tests assert the bound holds)
  std::size_t undeliveredHighWater() const;
  int pauseCount() const;

  // ---- main thread
  struct Response {
    long code = 0;
    std::string statusLine;
    WebRequest::Headers headers;
    std::int64_t contentLength = -1;
  };
  struct Done {
    WebRequest::Result result = WebRequest::Result::InProgress;
    long code = 0;
    std::string error;
  };
  struct Drained {
    std::optional<Response> response;
    std::string data;
    std::optional<Done> done;
    bool resume = false;  // the producer was refused and waits for Resume()
  };
  Drained Drain();
  // Hands a drained buffer back once its bytes were delivered: the next ones are queued into it,
  // so a long transfer reuses two buffers instead of growing a new one for every batch.
  void Recycle(std::string buffer);
  void Cancel() { cancelled_.store(true, std::memory_order_release); }
  WebRequest* owner = nullptr;  // main thread only; null once the request let go

 private:
  void Signal();  // tells the hub there is something to drain, wakes the frame loop

  TransferSpec spec_;
  std::shared_ptr<WebTransport> transport_;
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mu_;
  Drained pending_;
  std::string spare_;  // an emptied buffer for the next batch
  bool finished_ = false;
  bool refused_ = false;
  bool signalled_ = false;
  std::size_t highWater_ = 0;
  int pauses_ = 0;
};

class WebTransport {
 public:
  virtual ~WebTransport() = default;
  // Main thread: begin moving bytes for `t`.
  virtual void Start(std::shared_ptr<Transfer> t) = 0;
  // Main thread: the request gave up (t->cancelled() is already set); stop and drop it.
  virtual void Cancel(std::shared_ptr<Transfer> t) = 0;
  // Main thread: `t` was drained after PushData refused bytes; go on.
  virtual void Resume(std::shared_ptr<Transfer> t) = 0;
  // Main thread, every frame before delivery (transports that live on the main thread).
  virtual void Poll() {}
};

// The built-in transports (process-wide; their threads start on first use, stop at exit).
std::shared_ptr<WebTransport> CurlTransport();
std::shared_ptr<WebTransport> FileTransport();

// Refuses every request it is given on the next delivery, as a ConnectionError with
// kOfflineError and without a retry, touching no socket: a program's "no network" mode installs
// it with SetHttpTransport so nothing the system or the game asks for leaves the machine.
std::shared_ptr<WebTransport> OfflineTransport();
inline constexpr const char* kOfflineError = "Offline: no network requests are made";

// Routes http/https requests to `t` instead of libcurl (tests); null restores libcurl.
// Requests already in flight stay with the transport they started on.
void SetHttpTransport(std::shared_ptr<WebTransport> t);
std::shared_ptr<WebTransport> HttpTransport();

// The transfer behind a sent request (null before SendWebRequest), for diagnostics in tests.
std::shared_ptr<Transfer> TransferOf(const WebRequest& r);

}  // namespace sprout::engine::detail

SPROUT_API_END
