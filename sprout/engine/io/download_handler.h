// Download handlers: where a WebRequest puts the body it receives.
//
// A handler belongs to one request. The request calls it on the main thread only, in this
// order: ReceiveContentLengthHeader (when the response announces a length), ReceiveData for
// each piece of the body, and CompleteContent once the whole body has arrived (also for an
// HTTP error status, whose body is delivered like any other). After a connection error, an
// abort or a rejected piece, CompleteContent is not called.
//
// Subclasses override the virtuals: returning false from ReceiveData aborts the request with
// DataProcessingError (its error the handler's SetError text, if it set one), and a handler that
// sets an error (SetError, e.g. an image that does not decode in CompleteContent) turns a
// successful request into DataProcessingError with that text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sprout/engine/core/export.h"

SPROUT_API_BEGIN

namespace sprout::engine {

class WebRequest;

class DownloadHandler {
 public:
  DownloadHandler() = default;
  virtual ~DownloadHandler() = default;
  DownloadHandler(const DownloadHandler&) = delete;
  DownloadHandler& operator=(const DownloadHandler&) = delete;

  // The body bytes this handler keeps (empty for handlers that stream elsewhere).
  virtual std::string_view data() const { return {}; }
  // The kept bytes as UTF-8 text, unchanged.
  virtual std::string text() const { return std::string(data()); }
  // Called by the request (main thread); public so handlers can be composed and tested alone.
  // Return false to abort the request (DataProcessingError).
  virtual bool ReceiveData(const char* data, std::size_t len) { return true; }
  virtual void ReceiveContentLengthHeader(std::uint64_t contentLength) {}
  virtual void CompleteContent() {}
  // 0..1: received bytes over the announced length; 0 while the length is unknown.
  virtual float GetProgress();

  bool isDone() const { return done_; }
  // Set by the handler when it could not process the body; empty otherwise.
  const std::string& error() const { return error_; }
  // Bytes handed to ReceiveData so far, and the announced length (-1 while unknown).
  std::uint64_t receivedBytes() const { return received_; }
  std::int64_t contentLength() const { return contentLength_; }
  // The most body bytes the request will hand over (its limit, see WebRequest::maxBodyBytes);
  // 0: no limit. Known from the moment the request is sent.
  std::uint64_t bodyLimit() const { return bodyLimit_; }

  // Frees what the handler holds (WebRequest::Dispose calls it). Buffers drop their bytes.
  virtual void Dispose() {}

  // Called by a request that retries (WebRequest::retries) before the transfer starts over:
  // forget what was received and return true, or return false when the body cannot be taken
  // again, and the request then reports the failure as it is. The default can start over only
  // while nothing was received. The counts of receivedBytes/contentLength start over either way.
  virtual bool Restart() { return received_ == 0; }
  // The most bytes this handler can hold, which a request without a smaller maxBodyBytes
  // enforces; 0: no ceiling (handlers that stream elsewhere).
  virtual std::uint64_t BodyCeiling() const { return 0; }
  // False while the handler is still busy with what it was given (a file written on a worker):
  // the request then hands it nothing more, and the transport pauses the transfer once its 4 MiB
  // queue is full. A handler that answers false calls Engine::Wake() once it is ready again.
  virtual bool ReadyForData() const { return true; }

 protected:
  void SetError(std::string text) { error_ = std::move(text); }
  // Largest piece ReceiveData is given at once; 0 means no limit.
  void SetMaxChunkSize(std::size_t n) { maxChunk_ = n; }

 private:
  friend class WebRequest;
  // Called by WebRequest: bookkeeping, then the virtuals. Stops early once `owner` is done
  // (the handler aborted it from a callback).
  bool Deliver(const char* data, std::size_t len, const WebRequest& owner);
  void DeliverContentLength(std::uint64_t n);
  void DeliverComplete();
  bool DeliverRestart();

  std::size_t maxChunk_ = 0;
  std::uint64_t bodyLimit_ = 0;
  std::uint64_t received_ = 0;
  std::int64_t contentLength_ = -1;
  bool done_ = false;
  std::string error_;
};

// Keeps the whole body in memory: data() for bytes, text() for text. The default handler.
// It holds at most kMaxBytes (a request with a smaller maxBodyBytes holds less), so a server
// sending without end fails the request instead of exhausting memory.
class DownloadHandlerBuffer : public DownloadHandler {
 public:
  static constexpr std::uint64_t kMaxBytes = std::uint64_t(1) << 30;  // 1 GiB
  // A body of unknown length under a limit up to this size gets room for the whole limit when
  // it starts (address space; memory is used only as bytes arrive), so it is never moved.
  static constexpr std::uint64_t kWholeLimitReserve = std::uint64_t(64) << 20;
  std::uint64_t BodyCeiling() const override { return kMaxBytes; }
  bool Restart() override;
  std::string_view data() const override { return bytes_; }
  // The kept bytes; a caller may move them out once the request is done.
  std::string& bytes() { return bytes_; }
  void Dispose() override;
  bool ReceiveData(const char* data, std::size_t len) override;
  void ReceiveContentLengthHeader(std::uint64_t contentLength) override;

 private:
  std::string bytes_;
};

// Base for handlers that process the body as it streams in (write to a file, hash, parse).
// Subclass it and override ReceiveData (and the other virtuals as needed). With a buffer size,
// ReceiveData never gets more than that many bytes at once; without one, pieces are as large
// as they arrive (at most the 4 MiB the request queues before pausing the transfer).
class DownloadHandlerScript : public DownloadHandler {
 public:
  DownloadHandlerScript() = default;
  explicit DownloadHandlerScript(std::size_t bufferSize) { SetMaxChunkSize(bufferSize); }
};

}  // namespace sprout::engine

SPROUT_API_END
