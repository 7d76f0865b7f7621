/*
 * Carries web and file requests from sending to completion, with transports producing data and the
 * main thread consuming it. SendWebRequest picks a transport by URL scheme, wraps the request in a
 * Transfer and registers it with the hub. The transport reports headers, body and outcome to the
 * Transfer, which queues them under its mutex and marks itself ready. Once a frame the hub drains
 * the ready transfers and passes their contents to the request in that order. Completion, abort
 * and handler failure all end in WebRequest::Finish, which settles the result once and releases
 * the hub's reference.
 */
#include "engine/web_request.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/object.h"
#include "engine/url.h"
#include "engine/web_transport.h"

namespace engine {

namespace {

bool IEquals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter because tolower is undefined for negative char values other than
           // EOF, which bytes above 0x7F can be.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool IStartsWith(const std::string& s, const char* prefix) {
  std::string p(prefix);
  return s.size() >= p.size() && IEquals(s.substr(0, p.size()), p);
}

std::string NumberText(long v) {
  // A 64-bit value needs at most 20 characters with its sign, so the conversion cannot run out of
  // room.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// A limit as the transports take it: 0 (none) for zero, negative, infinite or NaN; capped at
// about 115 days so no clock arithmetic overflows.
double LimitSeconds(float s) { return std::isfinite(s) && s > 0 ? std::min(double(s), 1e7) : 0.0; }

bool HasControlBreak(const std::string& s) {
  // The explicit length 3 keeps the NUL in the search set; a plain literal would stop before it.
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

}  // namespace

namespace detail {

// Keeps requests in flight alive and hands what their transfers produced to them.
class TransferHub {
 public:
  static TransferHub& Get() {
    static TransferHub* hub = new TransferHub();  // outlives every transport thread
    return *hub;
  }

  // Callable from transport threads, hence the lock; inflight_ has none and stays with the main
  // thread.
  void MarkReady(std::shared_ptr<Transfer> t) {
    std::lock_guard<std::mutex> lock(readyMu_);
    ready_.push_back(std::move(t));
  }

  // This reference lets a caller drop its own pointer after sending without ending the request.
  void Add(std::shared_ptr<WebRequest> r) { inflight_.push_back(std::move(r)); }
  void Remove(const WebRequest* r) {
    std::erase_if(inflight_, [r](const std::shared_ptr<WebRequest>& p) { return p.get() == r; });
  }

  // Main thread, at the start of every frame.
  void Deliver() {
    if (httpOverride) httpOverride->Poll();
    std::vector<std::shared_ptr<Transfer>> batch;
    {
      std::lock_guard<std::mutex> lock(readyMu_);
      // Swapping keeps the lock short and lets handlers run without it. A transfer marked again
      // during delivery goes into the fresh list and waits for the next call.
      batch.swap(ready_);
    }
    for (auto& t : batch) DeliverOne(t);
  }

  // World reset: every request in flight ends quietly (its subscribers are gone).
  void Reset() {
    // Finish calls Remove, which edits inflight_, so the loop must run over a list that has been
    // moved out.
    auto inflight = std::move(inflight_);
    inflight_.clear();
    for (auto& r : inflight) {
      if (r->transfer_) {
        r->transfer_->Cancel();
        r->transfer_->transport().Cancel(r->transfer_);
      }
      // The false argument suppresses the completed event.
      r->Finish(WebRequest::Result::ConnectionError, 0, "Request aborted", false);
    }
    std::lock_guard<std::mutex> lock(readyMu_);
    ready_.clear();
  }

  std::shared_ptr<WebTransport> httpOverride;

 private:
  static void DeliverOne(const std::shared_ptr<Transfer>& t) {
    // Draining comes before the owner check so that leftovers of a request already finished are
    // taken out and dropped.
    Transfer::Drained d = t->Drain();
    if (!t->owner) return;
    // Handler callbacks may drop the last outside reference or abort the request.
    std::shared_ptr<WebRequest> r = t->owner->shared_from_this();
    try {
      // One batch may hold headers, body and outcome together. They are handed over in that order,
      // so the handler has the whole body before completion, and isDone() is checked between steps
      // because a handler may abort.
      if (d.response)
        r->OnResponse(d.response->code, std::move(d.response->statusLine),
                      std::move(d.response->headers), d.response->contentLength);
      if (r->isDone()) return;
      if (!d.data.empty() && !r->OnData(d.data.data(), d.data.size())) return;
    } catch (const std::exception& e) {
      r->HandlerFailed(e.what());
      return;
    } catch (...) {
      r->HandlerFailed("unknown exception");
      return;
    }
    if (r->isDone()) return;
    // An outcome makes resuming pointless. Otherwise a producer that was refused is restarted now
    // that its queue has been emptied.
    if (d.done) {
      r->Finish(d.done->result, d.done->code, std::move(d.done->error));
    } else if (d.resume) {
      t->transport().Resume(t);
    }
  }

  std::mutex readyMu_;
  std::vector<std::shared_ptr<Transfer>> ready_;
  std::vector<std::shared_ptr<WebRequest>> inflight_;  // main thread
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

// Returns false when the chunk was not taken; the producer must keep it and offer it again after
// the transport's Resume. With a bound of 100, a chunk of 30 is refused while 80 bytes are queued,
// but one of 120 is accepted into an empty queue, since it could otherwise never get through.
bool Transfer::PushData(const char* data, std::size_t len) {
  if (len == 0) return true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (finished_ || cancelled()) return true;  // nobody wants it: let the producer run out
    std::size_t queued = pending_.data.size();
    if (queued > 0 && queued + len > kMaxUndeliveredBytes) {
      // Repeated refusals before the next drain count as one pause.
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
    // The first outcome wins, and nothing is recorded after a cancel, since the request is then
    // finished by whoever cancelled it.
    if (finished_ || cancelled()) return;
    finished_ = true;
    pending_.done = Done{result, code, std::move(error)};
  }
  Signal();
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
  // Assigned afresh because moved-from strings are not guaranteed to be empty.
  pending_ = Drained{};
  out.resume = refused_;
  refused_ = false;
  // Cleared under the same lock that takes the data, so anything pushed afterwards signals again
  // and cannot be left stranded.
  signalled_ = false;
  return out;
}

// Puts the transfer on the hub's list at most once between drains, however many chunks arrive. The
// transfer's lock is released before the hub's is taken, so the two are never nested here. The
// wake is sent each time, so a sleeping loop comes round to deliver.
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

// Installing a null override brings back the curl transport for later requests; those already sent
// keep the one stored in their Transfer.
std::shared_ptr<WebTransport> HttpTransport() {
  auto& o = TransferHub::Get().httpOverride;
  return o ? o : CurlTransport();
}

std::shared_ptr<Transfer> TransferOf(const WebRequest& r) { return r.transfer_; }

std::string StallError(double seconds) {
  char buf[32];
  // Shortest form of the float the limit was set as: 0.3f reads "0.3".
  auto res = std::to_chars(buf, buf + sizeof buf, float(seconds));
  return "Transfer stalled: no data for " + std::string(buf, res.ptr) + " s";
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
  // The predicate holds its own reference, so the request outlives the wait. The external kind
  // lets the loop sleep between deliveries, relying on the wakes from Signal and Finish.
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

// The default limits are copied here, so changing them later does not affect requests that already
// exist.
WebRequest::WebRequest(Private, std::string url, std::string method)
    : connectTimeout(detail::DefaultTransferLimits().connectTimeout),
      stallTimeout(detail::DefaultTransferLimits().stallTimeout),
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

void WebRequest::SetRequestHeader(const std::string& name, const std::string& value) {
  if (sent_) {
    Log::Error("WebRequest: request headers cannot be set once the request was sent");
    return;
  }
  // A line break in a name or value could start another header line, and a colon would end the
  // name early, so such headers are refused whole.
  if (name.empty() || HasControlBreak(name) || HasControlBreak(value) ||
      name.find(':') != std::string::npos) {
    // The logged name is cut at the first control character, which keeps the message on one line.
    Log::Error("WebRequest: refused request header with invalid characters: " +
               name.substr(0, name.find_first_of(std::string("\r\n\0", 3))));
    return;
  }
  for (auto& h : requestHeaders_)
    if (IEquals(h.first, name)) {
      h.second = value;
      return;
    }
  requestHeaders_.emplace_back(name, value);
}

std::optional<std::string> WebRequest::GetRequestHeader(const std::string& name) const {
  for (auto& h : requestHeaders_)
    if (IEquals(h.first, name)) return h.second;
  return std::nullopt;
}

void WebRequest::SetDownloadHandler(std::shared_ptr<DownloadHandler> handler) {
  if (sent_) {
    Log::Error("WebRequest: the download handler cannot be changed once the request was sent");
    return;
  }
  // Null selects a fresh buffer, so the delivery code can use handler_ without a check.
  handler_ = handler ? std::move(handler) : std::make_shared<DownloadHandlerBuffer>();
}

WebRequestAsyncOperation WebRequest::SendWebRequest() {
  auto self = shared_from_this();
  // A repeated send starts nothing and returns another operation for the same request.
  if (sent_) return WebRequestAsyncOperation(self);
  sent_ = true;

  // The settings are copied into the spec, so later changes to the request's fields do not reach a
  // running transfer. Negative limits become 0.
  detail::TransferSpec spec{url_,
                            method_,
                            body_,
                            requestHeaders_,
                            std::max(0, timeout),
                            LimitSeconds(connectTimeout),
                            LimitSeconds(stallTimeout)};
  std::shared_ptr<detail::WebTransport> transport;
  std::string refusal;
  if (IStartsWith(url_, "http://") || IStartsWith(url_, "https://")) {
    // Only http and https addresses are escaped; file URLs and plain paths go to the transport
    // unchanged.
    spec.url = EscapeUrl(url_);
    transport = detail::HttpTransport();
  } else if (IStartsWith(url_, "file://")) {
    transport = detail::FileTransport();
  } else if (url_.empty()) {
    refusal = "Invalid URL: empty";
  } else if (url_.find("://") != std::string::npos) {
    refusal = "Unsupported protocol: " + url_.substr(0, url_.find("://"));
  } else {
    transport = detail::FileTransport();  // a plain path
  }
  if (!transport) transport = NullTransportInstance();

  transfer_ = std::make_shared<detail::Transfer>(std::move(spec), transport);
  // The owner and the hub entry must be in place before Start, since the transport may report from
  // another thread straight away and delivery needs both.
  transfer_->owner = this;
  detail::TransferHub::Get().Add(self);
  if (!refusal.empty())
    transfer_->Finish(Result::ConnectionError, 0, std::move(refusal));
  else
    transport->Start(transfer_);
  return WebRequestAsyncOperation(self);
}

// Cancelling first makes the Transfer ignore whatever the transport still pushes. Finish then runs
// the completed callbacks before this returns. Before sending or after the end, nothing happens.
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
    if (IEquals(h.first, name)) out = out ? *out + ", " + h.second : h.second;
  return out;
}

void WebRequest::OnResponse(long code, std::string statusLine, Headers headers,
                            std::int64_t length) {
  responseCode_ = code;
  statusLine_ = std::move(statusLine);
  responseHeaders_ = std::move(headers);
  // A negative length means the size is not known, and the handler is then not told of one.
  if (length >= 0) handler_->DeliverContentLength(std::uint64_t(length));
}

void WebRequest::HandlerFailed(const std::string& what) {
  // A throwing handler ends its own request only, never the frame.
  Log::Exception("WebRequest " + url_ + ": download handler failed: " + what);
  if (isDone()) return;
  transfer_->Cancel();
  transfer_->transport().Cancel(transfer_);
  Finish(Result::DataProcessingError, 0, "Download handler failed: " + what);
}

// Returns false once the request is over, which tells DeliverOne to stop. The bytes are counted
// even if the handler rejects them.
bool WebRequest::OnData(const char* data, std::size_t len) {
  downloadedBytes_ += len;
  if (handler_->Deliver(data, len, *this)) return true;
  if (isDone()) return false;  // the handler aborted the request itself
  transfer_->Cancel();
  transfer_->transport().Cancel(transfer_);
  Finish(Result::DataProcessingError, 0, "Failed to receive data");
  return false;
}

// The first call settles the request; later ones return at once.
void WebRequest::Finish(Result r, long code, std::string error, bool notify) {
  if (isDone()) return;
  auto self = shared_from_this();  // Remove may drop the last reference
  // Code 0 means none is supplied, so a request aborted after a 200 response still reports 200.
  if (code) responseCode_ = code;
  // A transport calls any complete exchange a success; statuses from 400 up become protocol errors
  // here. The error text is the status line or, without one, a built one such as "HTTP/1.1 404".
  if (r == Result::Success && responseCode_ >= 400) {
    r = Result::ProtocolError;
    error = statusLine_.empty() ? "HTTP/1.1 " + NumberText(responseCode_) : statusLine_;
  }
  // Protocol errors complete the handler too, so the body of an error page can be read.
  if (r == Result::Success || r == Result::ProtocolError) {
    try {
      handler_->DeliverComplete();
    } catch (const std::exception& e) {
      Log::Exception("WebRequest " + url_ + ": download handler failed: " + e.what());
      r = Result::DataProcessingError;
      error = std::string("Download handler failed: ") + e.what();
    }
    // The handler's own error replaces a success only, so an HTTP error keeps its status text.
    if (r == Result::Success && !handler_->error().empty()) {
      r = Result::DataProcessingError;
      error = handler_->error();
    }
  }
  result_ = r;
  error_ = std::move(error);
  // Detached before the callbacks run, so a batch still queued for this transfer finds no owner
  // and is dropped.
  if (transfer_) transfer_->owner = nullptr;
  detail::TransferHub::Get().Remove(this);
  if (notify) {
    try {
      // Result and error are stored by now, so subscribers see a finished request. A standard
      // exception from one is logged and does not undo the outcome.
      completed.Invoke(*this);
    } catch (const std::exception& e) {
      Log::Exception(e);
    }
    Engine::Wake();
  }
}

}  // namespace engine
