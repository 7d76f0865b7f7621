#include "sprout/update/streaming_web_request.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "sprout/engine/core/engine.h"
#include "sprout/engine/core/event.h"
#include "sprout/engine/core/log.h"
#include "sprout/engine/io/background_file_writer.h"
#include "sprout/engine/io/files.h"
#include "sprout/engine/io/web_request.h"
#include "sprout/update/streaming_downloader.h"

namespace sprout {

StreamingWebRequest::StreamingWebRequest(std::string webUrl, std::string localFile,
                                         std::int64_t totalSize, bool digest,
                                         std::uint64_t maxBytes, bool small, bool compressed)
    : webUrl_(std::move(webUrl)),
      localFile_(std::move(localFile)),
      totalSize_(totalSize),
      maxBytes_(maxBytes > 0 ? maxBytes : kMaxStreamedBytes),
      digest_(digest),
      small_(small),
      compressed_(compressed) {
  std::error_code ec;
  std::filesystem::remove(localFile_, ec);
  StartAttempt();
}

void StreamingWebRequest::StartAttempt() {
  // The body goes to a temporary file beside the target and is renamed into place only once it
  // is whole, so a crash or a broken transfer never leaves a partial file under the real name.
  _fs = std::make_unique<engine::BackgroundFileWriter>(digest_);
  if (small_) _fs->SetBusyBytes(kWriterBacklogBytes);
  if (engine::Status st = _fs->Open(localFile_); !st) {
    engine::Log::Error("Download... cannot create " + localFile_ + ": " + st.message());
    _fs.reset();
    downloader_ = std::make_shared<StreamingDownloader>(nullptr, kBufferSize, totalSize_);
    _isError = true;
    finished_ = true;
    return;
  }

  _request = engine::WebRequest::Get(webUrl_);
  // Uncompressed, so the announced length is the file's length and progress is true to it.
  if (!compressed_) _request->SetRequestHeader("Accept-Encoding", "");
  // A server that sends without end, or more than it described, fills no disk.
  _request->maxBodyBytes = maxBytes_;
  if (small_) _request->maxQueuedBytes = kQueueBytes;
  downloader_ = std::make_shared<StreamingDownloader>(_fs.get(), kBufferSize, totalSize_);
  _request->SetDownloadHandler(downloader_);
  _request->SendWebRequest();
}

StreamingWebRequest::~StreamingWebRequest() { Dispose(); }

float StreamingWebRequest::Progress() {
  // A retry starts its body over; what is shown does not go back with it.
  if (downloader_) shownProgress_ = std::max(shownProgress_, downloader_->Progress());
  return shownProgress_;
}

bool StreamingWebRequest::keepWaiting() {
  engine::Invoke(OnProgress, Progress());
  return Poll();
}

bool StreamingWebRequest::Poll() {
  if (closing_) return !Settle();
  if (finished_) return false;
  if (retryAt_ >= 0) {
    if (engine::Time::unscaledTimeD() < retryAt_) return true;
    retryAt_ = -1;
    StartAttempt();
    if (finished_) return false;
  }
  if (!_request) {
    Finish(false);
    return false;
  }
  using Result = engine::WebRequest::Result;
  Result r = _request->result();
  long code = _request->responseCode();
  // The status is known as soon as the response starts, so a 404 ends the wait without waiting
  // for its body. A refused or unwritable chunk (DataProcessingError) is a failure too.
  if (r == Result::ProtocolError || r == Result::ConnectionError ||
      r == Result::DataProcessingError || (code >= 1 && code != 200)) {
    if (RetryLater()) return true;
    Finish(false);
    return false;
  }
  if (r == Result::InProgress) return true;
  Finish(true);
  return closing_ && !Settle();
}

bool StreamingWebRequest::RetryLater() {
  if (attempt_ >= kTransferRetries ||
      !engine::WebRequest::IsTransient(_request->result(), _request->responseCode(),
                                       _request->error()))
    return false;
  // This attempt goes entirely, partial file included; the next one starts from nothing.
  Progress();
  downloader_->DetachFile();
  _fs->Abort();
  _fs.reset();
  _request->Dispose();
  _request.reset();
  retryAt_ = engine::Time::unscaledTimeD() + double(kRetryDelaySeconds) * double(1 << attempt_);
  ++attempt_;
  return true;
}

void StreamingWebRequest::Finish(bool ok) {
  if (finished_) return;
  finished_ = true;
  if (downloader_) downloader_->DetachFile();
  if (!_fs) {
    _isError = true;
    return;
  }
  if (ok) {
    // The writer renames the file into place once its last chunk is written (no fsync: the
    // packages fetched here are checked against their digest before use).
    _fs->Close(/*commit=*/true);
    closing_ = true;
    return;
  }
  if (downloader_ && downloader_->writeFailed() && _request) {
    engine::Log::Error("Download... cannot write " + localFile_ + ": " + _request->error());
  } else if (_request && _request->isDone()) {
    // Why it ended (a stall, a body over its size, a status) is what a reader of the log needs.
    engine::Log::Warning("Download...failed: " + webUrl_ + ": " +
                         (_request->error().empty()
                              ? "HTTP " + std::to_string(_request->responseCode())
                              : _request->error()));
  }
  _fs->Abort();
  _isError = true;
}

bool StreamingWebRequest::Settle() {
  if (!_fs->closed()) return false;
  closing_ = false;
  if (engine::Status st = _fs->status(); !st) {
    engine::Log::Error("Download... cannot write " + localFile_ + ": " + st.message());
    _isError = true;
  } else {
    fileDigest_ = _fs->digest();
    bytesWritten_ = _fs->bytesWritten();
  }
  return true;
}

void StreamingWebRequest::Dispose() {
  // A transfer that ended but was never polled is settled like a polled one; one still running
  // is cut short and leaves nothing behind.
  if (!finished_ && _request && _request->isDone()) Poll();
  if (!finished_) Finish(false);  // no further attempt either
  if (closing_) {
    _fs->Abort();  // waits for the file to be put in place
    Settle();
  }
  _fs.reset();
  if (_request) {
    _request->Dispose();
    _request.reset();
  }
}

}  // namespace sprout
