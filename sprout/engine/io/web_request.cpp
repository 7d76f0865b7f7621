#include "sprout/engine/io/web_request.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <random>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/core/object.h"
#include "sprout/engine/core/one_shot_timer.h"
#include "sprout/engine/core/text.h"
#include "sprout/engine/io/url.h"
#include "sprout/engine/io/web_transport.h"

namespace sprout::engine {

namespace {

std::string NumberText(long v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// A limit as the transports take it: 0 (none) for zero, negative, infinite or NaN; capped at
// about 115 days so no clock arithmetic overflows.
double LimitSeconds(float s) { return std::isfinite(s) && s > 0 ? std::min(double(s), 1e7) : 0.0; }

bool HasControlBreak(const std::string& s) {
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Takes requests that never reach a real transport (bad URL): they finish through the same
// delivery path as the rest, on the next frame.
class NullTransport : public detail::WebTransport {
 public:
  void Start(std::shared_ptr<detail::Transfer>) override {}
  void Cancel(std::shared_ptr<detail::Transfer>) override {}
  void Resume(std::shared_ptr<detail::Transfer>) override {}
};

std::shared_ptr<detail::WebTransport> NullTransportInstance() {
  static auto t = std::make_shared<NullTransport>();
  return t;
}

class Offline : public detail::WebTransport {
 public:
  void Start(std::shared_ptr<detail::Transfer> t) override {
    t->Finish(WebRequest::Result::ConnectionError, 0, detail::kOfflineError);
  }
  void Cancel(std::shared_ptr<detail::Transfer>) override {}
  void Resume(std::shared_ptr<detail::Transfer>) override {}
};

}  // namespace

namespace detail {

// Keeps requests in flight alive and hands what their transfers produced to them.
class TransferHub {
 public:
  static TransferHub& Get() {
    static TransferHub* hub = new TransferHub();  // outlives every transport thread
    return *hub;
  }

  void MarkReady(std::shared_ptr<Transfer> t) {
    std::lock_guard<std::mutex> lock(readyMu_);
    ready_.push_back(std::move(t));
  }

  void Add(std::shared_ptr<WebRequest> r) { inflight_.push_back(std::move(r)); }
  void Remove(const WebRequest* r) {
    std::erase_if(inflight_, [r](const std::shared_ptr<WebRequest>& p) { return p.get() == r; });
    std::erase_if(retries_, [r](const PendingRetry& p) { return p.request == r; });
  }

  // Starts `r`'s next attempt once `delay` unscaled seconds have passed. A timer wakes a sleeping
  // frame loop at that moment (nothing else would: no task deadline stands for it).
  void ScheduleRetry(WebRequest* r, double delay) {
    double due = Time::unscaledTimeD() + delay;
    retries_.push_back({r, due});
    ArmWake();
  }

  // Main thread, at the start of every frame.
  void Deliver() {
    if (httpOverride) httpOverride->Poll();
    std::vector<std::shared_ptr<Transfer>> batch;
    {
      std::lock_guard<std::mutex> lock(readyMu_);
      batch.swap(ready_);
    }
    for (auto& t : batch) DeliverOne(t);
    StartDueRetries();
  }

  // World reset: every request in flight ends quietly (its subscribers are gone).
  void Reset() {
    retries_.clear();
    wake_.Stop();
    wakeDue_ = -1;
    auto inflight = std::move(inflight_);
    inflight_.clear();
    for (auto& r : inflight) {
      if (r->transfer_) {
        r->transfer_->Cancel();
        r->transfer_->transport().Cancel(r->transfer_);
      }
      r->Finish(WebRequest::Result::ConnectionError, 0, "Request aborted", false);
    }
    std::lock_guard<std::mutex> lock(readyMu_);
    ready_.clear();
  }

  std::shared_ptr<WebTransport> httpOverride;

 private:
  void DeliverOne(const std::shared_ptr<Transfer>& t) {
    // A busy handler takes nothing this frame; the transfer waits its turn (paused once full).
    if (t->owner && t->owner->handler_ && !t->owner->handler_->ReadyForData()) {
      MarkReady(t);
      return;
    }
    Transfer::Drained d = t->Drain();
    if (!t->owner) return;
    // Handler callbacks may drop the last outside reference or abort the request.
    std::shared_ptr<WebRequest> r = t->owner->shared_from_this();
    // Over once the request is done or has let this attempt go (a retry was scheduled).
    auto over = [&] { return r->isDone() || t->owner != r.get(); };
    try {
      if (d.response)
        r->OnResponse(d.response->code, std::move(d.response->statusLine),
                      std::move(d.response->headers), d.response->contentLength);
      if (over()) return;
      if (!d.data.empty() && !r->OnData(d.data.data(), d.data.size())) return;
      t->Recycle(std::move(d.data));
    } catch (const std::exception& e) {
      r->HandlerFailed(e.what());
      return;
    } catch (...) {
      r->HandlerFailed("unknown exception");
      return;
    }
    if (over()) return;
    if (d.done) {
      if (r->RetryLater(d.done->result, d.done->code, d.done->error)) return;
      r->Finish(d.done->result, d.done->code, std::move(d.done->error));
    } else if (d.resume) {
      t->transport().Resume(t);
    }
  }

  struct PendingRetry {
    WebRequest* request;  // in inflight_ until done; Remove drops its retry too
    double due;
  };

  void StartDueRetries() {
    if (retries_.empty()) return;
    double now = Time::unscaledTimeD();
    std::vector<WebRequest*> due;
    std::erase_if(retries_, [&](const PendingRetry& p) {
      if (p.due > now) return false;
      due.push_back(p.request);
      return true;
    });
    for (WebRequest* r : due) {
      auto keep = r->shared_from_this();
      if (!r->isDone()) r->StartTransfer();
    }
    wakeDue_ = -1;
    ArmWake();
  }

  void ArmWake() {
    if (retries_.empty()) return;
    double first = retries_.front().due;
    for (auto& p : retries_) first = std::min(first, p.due);
    if (wakeDue_ >= 0 && wakeDue_ <= first) return;
    wakeDue_ = first;
    double wait = std::max(0.0, first - Time::unscaledTimeD());
    // A millisecond late rather than early: the frame it wakes must find the retry due.
    wake_.Start(std::int64_t(std::ceil(wait * 1000)) + 1, [] { Engine::Wake(); });
  }

  std::mutex readyMu_;
  std::vector<std::shared_ptr<Transfer>> ready_;
  std::vector<std::shared_ptr<WebRequest>> inflight_;  // main thread
  std::vector<PendingRetry> retries_;                  // main thread
  OneShotTimer wake_;
  double wakeDue_ = -1;  // when wake_ fires (unscaled time); -1: not armed for a retry
};

// ---------------------------------------------------------------- Transfer

void Transfer::SetResponse(long code, std::string statusLine, WebRequest::Headers headers,
                           std::int64_t contentLength) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (finished_ || cancelled()) return;
    pending_.response = Response{code, std::move(statusLine), std::move(headers), contentLength};
  }
  Signal();
}

bool Transfer::PushData(const char* data, std::size_t len) {
  if (len == 0) return true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (finished_ || cancelled()) return true;  // nobody wants it: let the producer run out
    std::size_t queued = pending_.data.size();
    if (queued > 0 && queued + len > spec_.maxUndelivered) {
      if (!refused_) ++pauses_;
      refused_ = true;
      return false;
    }
    pending_.data.append(data, len);
    highWater_ = std::max(highWater_, pending_.data.size());
  }
  Signal();
  return true;
}

void Transfer::Finish(WebRequest::Result result, long code, std::string error) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (finished_ || cancelled()) return;
    finished_ = true;
    pending_.done = Done{result, code, std::move(error)};
  }
  Signal();
}

void Transfer::Recycle(std::string buffer) {
  buffer.clear();
  std::lock_guard<std::mutex> lock(mu_);
  if (pending_.data.empty() && pending_.data.capacity() < buffer.capacity())
    pending_.data.swap(buffer);
  else if (spare_.capacity() < buffer.capacity())
    spare_.swap(buffer);
}

std::size_t Transfer::undeliveredHighWater() const {
  std::lock_guard<std::mutex> lock(mu_);
  return highWater_;
}

int Transfer::pauseCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pauses_;
}

Transfer::Drained Transfer::Drain() {
  std::lock_guard<std::mutex> lock(mu_);
  Drained out = std::move(pending_);
  pending_ = Drained{};
  pending_.data.swap(spare_);
  out.resume = refused_;
  refused_ = false;
  signalled_ = false;
  return out;
}

void Transfer::Signal() {
  bool mark;
  {
    std::lock_guard<std::mutex> lock(mu_);
    mark = !signalled_;
    signalled_ = true;
  }
  if (mark) TransferHub::Get().MarkReady(shared_from_this());
  Engine::Wake();
}

void SetHttpTransport(std::shared_ptr<WebTransport> t) {
  TransferHub::Get().httpOverride = std::move(t);
}

std::shared_ptr<WebTransport> HttpTransport() {
  auto& o = TransferHub::Get().httpOverride;
  return o ? o : CurlTransport();
}

std::shared_ptr<WebTransport> OfflineTransport() {
  static auto t = std::make_shared<Offline>();
  return t;
}

std::shared_ptr<Transfer> TransferOf(const WebRequest& r) { return r.transfer_; }

std::string StallError(double seconds) {
  char buf[32];
  // Shortest form of the float the limit was set as: 0.3f reads "0.3".
  auto res = std::to_chars(buf, buf + sizeof buf, float(seconds));
  return "Transfer stalled: no data for " + std::string(buf, res.ptr) + " s";
}

std::string LowSpeedError(std::uint32_t bytesPerSecond, double seconds) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, float(seconds));
  return "Transfer stalled: below " + std::to_string(bytesPerSecond) + " bytes/s for " +
         std::string(buf, res.ptr) + " s";
}

namespace {
TransferLimits& Limits() {
  static TransferLimits limits;
  return limits;
}
}  // namespace

void SetDefaultTransferLimits(TransferLimits limits) { Limits() = limits; }
TransferLimits DefaultTransferLimits() { return Limits(); }

namespace {
// Registered when the library loads: Engine::hooks() and World's reset list are function-local
// statics, so this is safe during static initialisation.
const bool kHooksInstalled = [] {
  Engine::hooks().deliverTransfers = [] { TransferHub::Get().Deliver(); };
  World::OnReset([] {
    TransferHub::Get().Reset();
    Limits() = TransferLimits{};
  });
  return true;
}();
}  // namespace

}  // namespace detail

// ---------------------------------------------------------------- WebRequest

bool WebRequestAsyncOperation::isDone() const { return !request_ || request_->isDone(); }
float WebRequestAsyncOperation::progress() const {
  return request_ ? request_->downloadProgress() : 1.0f;
}

WebRequestAwaiter operator co_await(const WebRequestAsyncOperation& op) {
  std::shared_ptr<WebRequest> r = op.webRequest();
  return WebRequestAwaiter{r, UntilExternal([r] { return !r || r->isDone(); })};
}

std::shared_ptr<WebRequest> WebRequest::Get(std::string url) {
  return std::make_shared<WebRequest>(Private{}, std::move(url), "GET");
}

std::shared_ptr<WebRequest> WebRequest::Post(std::string url, std::string body,
                                             std::string contentType) {
  auto r = std::make_shared<WebRequest>(Private{}, std::move(url), "POST");
  r->body_ = std::move(body);
  if (!contentType.empty()) r->SetRequestHeader("Content-Type", contentType);
  return r;
}

WebRequest::WebRequest(Private, std::string url, std::string method)
    : connectTimeout(detail::DefaultTransferLimits().connectTimeout),
      stallTimeout(detail::DefaultTransferLimits().stallTimeout),
      lowSpeedLimit(detail::DefaultTransferLimits().lowSpeedLimit),
      lowSpeedTime(detail::DefaultTransferLimits().lowSpeedTime),
      url_(std::move(url)),
      method_(std::move(method)),
      handler_(std::make_shared<DownloadHandlerBuffer>()) {}

WebRequest::~WebRequest() {
  // The hub holds requests in flight, so only a reset or exit gets here with one running.
  if (transfer_ && !isDone()) {
    transfer_->Cancel();
    transfer_->transport().Cancel(transfer_);
  }
}

const char* WebRequest::ResultName(Result r) {
  switch (r) {
    case Result::InProgress:
      return "InProgress";
    case Result::Success:
      return "Success";
    case Result::ConnectionError:
      return "ConnectionError";
    case Result::ProtocolError:
      return "ProtocolError";
    case Result::DataProcessingError:
      return "DataProcessingError";
  }
  return "Unknown";
}

bool WebRequest::IsTransient(Result r, long code, const std::string& error) {
  // The network or the server failing for the moment. The overall time-out is the caller's
  // budget, a refused body would be refused again, and a 4xx would answer the same.
  // Offline stays offline: a retry would only hold the caller up.
  if (r == Result::ConnectionError)
    return error != "Request timeout" && error != detail::kOfflineError;
  return r != Result::DataProcessingError && code >= 500;
}

void WebRequest::SetRequestHeader(const std::string& name, const std::string& value) {
  if (sent_) {
    Log::Error("WebRequest: request headers cannot be set once the request was sent");
    return;
  }
  if (name.empty() || HasControlBreak(name) || HasControlBreak(value) ||
      name.find(':') != std::string::npos) {
    Log::Error("WebRequest: refused request header with invalid characters: " +
               name.substr(0, name.find_first_of(std::string("\r\n\0", 3))));
    return;
  }
  for (auto& h : requestHeaders_)
    if (EqualsIgnoreCase(h.first, name)) {
      h.second = value;
      return;
    }
  requestHeaders_.emplace_back(name, value);
}

std::optional<std::string> WebRequest::GetRequestHeader(const std::string& name) const {
  for (auto& h : requestHeaders_)
    if (EqualsIgnoreCase(h.first, name)) return h.second;
  return std::nullopt;
}

void WebRequest::SetDownloadHandler(std::shared_ptr<DownloadHandler> handler) {
  if (sent_) {
    Log::Error("WebRequest: the download handler cannot be changed once the request was sent");
    return;
  }
  handler_ = handler ? std::move(handler) : std::make_shared<DownloadHandlerBuffer>();
}

WebRequestAsyncOperation WebRequest::SendWebRequest() {
  auto self = shared_from_this();
  if (sent_) return WebRequestAsyncOperation(self);
  sent_ = true;
  detail::TransferHub::Get().Add(self);
  StartTransfer();
  return WebRequestAsyncOperation(self);
}

void WebRequest::StartTransfer() {
  detail::TransferSpec spec{url_,
                            method_,
                            body_,
                            requestHeaders_,
                            std::max(0, timeout),
                            LimitSeconds(connectTimeout),
                            LimitSeconds(stallTimeout),
                            lowSpeedLimit,
                            LimitSeconds(lowSpeedTime),
                            maxQueuedBytes > 0
                                ? std::min(maxQueuedBytes, detail::kMaxUndeliveredBytes)
                                : detail::kMaxUndeliveredBytes};
  std::shared_ptr<detail::WebTransport> transport;
  std::string refusal;
  if (StartsWithIgnoreCase(url_, "http://") || StartsWithIgnoreCase(url_, "https://")) {
    spec.url = EscapeUrl(url_);
    transport = detail::HttpTransport();
    http_ = true;
  } else if (StartsWithIgnoreCase(url_, "file://")) {
    transport = detail::FileTransport();
  } else if (url_.empty()) {
    refusal = "Invalid URL: empty";
  } else if (url_.find("://") != std::string::npos) {
    refusal = "Unsupported protocol: " + url_.substr(0, url_.find("://"));
  } else {
    transport = detail::FileTransport();  // a plain path
  }
  if (!transport) transport = NullTransportInstance();

  handler_->bodyLimit_ = BodyLimit();
  transfer_ = std::make_shared<detail::Transfer>(std::move(spec), transport);
  transfer_->owner = this;
  if (!refusal.empty())
    transfer_->Finish(Result::ConnectionError, 0, std::move(refusal));
  else
    transport->Start(transfer_);
}

double WebRequest::RetryWait(double base, int attempt) {
  // One generator per thread, seeded once: requests are made on the frame thread, and a library
  // keeps its randomness to itself.
  thread_local std::minstd_rand random{std::random_device{}()};
  std::uniform_real_distribution<double> stretch(1.0, 1.0 + kRetryJitter);
  return base * std::ldexp(1.0, std::clamp(attempt, 0, 30)) * stretch(random);
}

bool WebRequest::RetryLater(Result r, long code, const std::string& error) {
  if (!http_ || attempt_ >= retries || isDone() || !IsTransient(r, code, error)) return false;
  if (!handler_->DeliverRestart()) return false;
  transfer_->Cancel();
  transfer_->transport().Cancel(transfer_);
  transfer_->owner = nullptr;
  responseCode_ = 0;
  statusLine_.clear();
  responseHeaders_.clear();
  downloadedBytes_ = 0;
  double delay = RetryWait(LimitSeconds(retryDelay), attempt_);
  ++attempt_;
  detail::TransferHub::Get().ScheduleRetry(this, delay);
  return true;
}

void WebRequest::Abort() {
  if (!sent_ || isDone()) return;
  transfer_->Cancel();
  transfer_->transport().Cancel(transfer_);
  Finish(Result::ConnectionError, 0, "Request aborted");
}

void WebRequest::Dispose() {
  Abort();
  if (handler_) handler_->Dispose();
}

float WebRequest::downloadProgress() const {
  if (isDone()) return 1.0f;
  if (!sent_ || !handler_) return 0.0f;
  return std::clamp(handler_->GetProgress(), 0.0f, 1.0f);
}

std::optional<std::string> WebRequest::ResponseHeader(const std::string& name) const {
  std::optional<std::string> out;
  for (auto& h : responseHeaders_)
    if (EqualsIgnoreCase(h.first, name)) out = out ? *out + ", " + h.second : h.second;
  return out;
}

void WebRequest::OnResponse(long code, std::string statusLine, Headers headers,
                            std::int64_t length) {
  // A 5xx worth retrying is dropped before its body reaches the handler.
  if (code >= 500 && RetryLater(Result::ProtocolError, code, {})) return;
  responseCode_ = code;
  statusLine_ = std::move(statusLine);
  responseHeaders_ = std::move(headers);
  if (std::uint64_t limit = BodyLimit(); limit && length >= 0 && std::uint64_t(length) > limit) {
    RefuseBody("Response body too large: " + NumberText(long(length)) +
               " bytes announced, the limit is " + NumberText(long(limit)));
    return;
  }
  if (length >= 0) handler_->DeliverContentLength(std::uint64_t(length));
}

std::uint64_t WebRequest::BodyLimit() const {
  std::uint64_t ceiling = handler_ ? handler_->BodyCeiling() : 0;
  if (maxBodyBytes && ceiling) return std::min(maxBodyBytes, ceiling);
  return maxBodyBytes ? maxBodyBytes : ceiling;
}

void WebRequest::RefuseBody(std::string error) {
  Log::Warning("WebRequest " + url_ + ": " + error);
  transfer_->Cancel();
  transfer_->transport().Cancel(transfer_);
  Finish(Result::DataProcessingError, 0, std::move(error));
}

void WebRequest::HandlerFailed(const std::string& what) {
  // A throwing handler ends its own request only, never the frame.
  Log::Exception("WebRequest " + url_ + ": download handler failed: " + what);
  if (isDone()) return;
  transfer_->Cancel();
  transfer_->transport().Cancel(transfer_);
  Finish(Result::DataProcessingError, 0, "Download handler failed: " + what);
}

bool WebRequest::OnData(const char* data, std::size_t len) {
  if (std::uint64_t limit = BodyLimit(); limit && downloadedBytes_ + len > limit) {
    RefuseBody("Response body too large: more than " + NumberText(long(limit)) + " bytes");
    return false;
  }
  downloadedBytes_ += len;
  if (handler_->Deliver(data, len, *this)) return true;
  if (isDone()) return false;  // the handler aborted the request itself
  transfer_->Cancel();
  transfer_->transport().Cancel(transfer_);
  // A handler that said why it refused (a full disk) keeps its reason for the log.
  Finish(Result::DataProcessingError, 0,
         handler_->error().empty() ? "Failed to receive data" : handler_->error());
  return false;
}

void WebRequest::Finish(Result r, long code, std::string error, bool notify) {
  if (isDone()) return;
  auto self = shared_from_this();  // Remove may drop the last reference
  if (code) responseCode_ = code;
  if (r == Result::Success && responseCode_ >= 400) {
    r = Result::ProtocolError;
    error = statusLine_.empty() ? "HTTP/1.1 " + NumberText(responseCode_) : statusLine_;
  }
  if (r == Result::Success || r == Result::ProtocolError) {
    try {
      handler_->DeliverComplete();
    } catch (const std::exception& e) {
      Log::Exception("WebRequest " + url_ + ": download handler failed: " + e.what());
      r = Result::DataProcessingError;
      error = std::string("Download handler failed: ") + e.what();
    }
    if (r == Result::Success && !handler_->error().empty()) {
      r = Result::DataProcessingError;
      error = handler_->error();
    }
  }
  result_ = r;
  error_ = std::move(error);
  if (transfer_) transfer_->owner = nullptr;
  detail::TransferHub::Get().Remove(this);
  if (notify) {
    try {
      completed.Invoke(*this);
    } catch (const std::exception& e) {
      Log::Exception(e);
    }
    Engine::Wake();
  }
}

}  // namespace sprout::engine
