#include "sprout/update/streaming_web_request.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string_view>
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
                                         std::uint64_t maxBytes, bool small, bool resumable,
                                         bool compressed)
    : webUrl_(std::move(webUrl)),
      localFile_(std::move(localFile)),
      totalSize_(totalSize),
      maxBytes_(maxBytes > 0 ? maxBytes : kMaxStreamedBytes),
      digest_(digest),
      small_(small),
      compressed_(compressed),
      resumable_(resumable) {
  if (resumable_) {
    partial_ = PartialPath(localFile_);
    sidecar_ = partial_ + ".meta";
  }
  std::error_code ec;
  std::filesystem::remove(localFile_, ec);
  StartAttempt();
}

namespace {

constexpr std::string_view kSidecarMagic = "sprout-partial 1";

struct ContentRange {
  std::uint64_t first = 0, last = 0, total = 0;
};

// "bytes <first>-<last>/<total>"; nothing for any other form (an unknown total included).
std::optional<ContentRange> ParseContentRange(const std::optional<std::string>& header) {
  if (!header) return std::nullopt;
  std::string_view v = *header;
  if (!v.starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  ContentRange r;
  auto number = [&v](std::uint64_t& out, char end) {
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    if (ec != std::errc() || p == v.data()) return false;
    v.remove_prefix(std::size_t(p - v.data()));
    if (end == 0) return v.empty();
    if (v.empty() || v.front() != end) return false;
    v.remove_prefix(1);
    return true;
  };
  if (!number(r.first, '-') || !number(r.last, '/') || !number(r.total, 0)) return std::nullopt;
  if (r.first > r.last || r.last >= r.total) return std::nullopt;
  return r;
}

// The validator a later If-Range may name: a strong ETag, else Last-Modified.
std::string ValidatorOf(const engine::WebRequest& req) {
  if (auto etag = req.ResponseHeader("ETag");
      etag && !etag->empty() && !etag->starts_with("W/") && etag->find('\n') == std::string::npos)
    return *etag;
  if (auto lm = req.ResponseHeader("Last-Modified");
      lm && !lm->empty() && lm->find('\n') == std::string::npos)
    return *lm;
  return {};
}

}  // namespace

bool StreamingWebRequest::OpenWriter(std::uint64_t keep) {
  // The body goes to a temporary file beside the target and is renamed into place only once it
  // is whole, so a crash or a broken transfer never leaves a partial file under the real name.
  _fs = std::make_unique<engine::BackgroundFileWriter>(digest_);
  if (small_) _fs->SetBusyBytes(kWriterBacklogBytes);
  engine::Status st;
  if (resumable_) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(localFile_).parent_path(), ec);
    st = _fs->OpenAt(localFile_, partial_, keep);
  } else {
    st = _fs->Open(localFile_);
  }
  if (!st) {
    engine::Log::Error("Download... cannot create " + localFile_ + ": " + st.message());
    _fs.reset();
    return false;
  }
  return true;
}

void StreamingWebRequest::StartAttempt() {
  resumeFrom_ = 0;
  hasValidator_ = false;
  sidecarWhenCut_ = false;
  std::string validator;
  if (resumable_) {
    // A kept copy is resumed only for the URL that began it and with the validator it sent.
    // The common case, no copy kept, costs one stat: a sidecar without its copy is only looked
    // for once the copy is there (a lone one is overwritten or removed with the next copy).
    std::error_code ec;
    const std::uintmax_t have = std::filesystem::file_size(partial_, ec);
    if (!ec) {
      std::optional<std::string> meta = engine::ReadFile(sidecar_);
      const std::string expect = std::string(kSidecarMagic) + "\n" + webUrl_ + "\n";
      if (have > 0 && have < maxBytes_ && meta && meta->size() > expect.size() + 1 &&
          meta->starts_with(expect) && meta->back() == '\n') {
        validator = meta->substr(expect.size(), meta->size() - expect.size() - 1);
        if (validator.find('\n') == std::string::npos) resumeFrom_ = have;
      }
      if (resumeFrom_ == 0) DropPartial();
    }
  }
  // A resumed attempt opens its file once the answer shows whether it continues the copy.
  if (resumeFrom_ == 0 && !OpenWriter(0)) {
    downloader_ = std::make_shared<StreamingDownloader>(nullptr, kBufferSize, totalSize_);
    _isError = true;
    finished_ = true;
    return;
  }

  _request = engine::WebRequest::Get(webUrl_);
  // Uncompressed, so the announced length is the file's length and progress is true to it.
  // A ranged body must be the plain bytes, and a compressed one has no true length.
  if (!compressed_ || resumeFrom_ > 0) _request->SetRequestHeader("Accept-Encoding", "");
  if (resumeFrom_ > 0) {
    _request->SetRequestHeader("Range", "bytes=" + std::to_string(resumeFrom_) + "-");
    _request->SetRequestHeader("If-Range", validator);
  }
  // A server that sends without end, or more than it described, fills no disk.
  _request->maxBodyBytes = maxBytes_;
  if (small_) _request->maxQueuedBytes = kQueueBytes;
  downloader_ = std::make_shared<StreamingDownloader>(_fs.get(), kBufferSize, totalSize_);
  // The downloader goes with this request (Dispose clears the hook first).
  if (resumable_) downloader_->beforeFirstChunk = [this] { return OnFirstChunk(); };
  _request->SetDownloadHandler(downloader_);
  _request->SendWebRequest();
}

bool StreamingWebRequest::OnFirstChunk() {
  const long code = _request->responseCode();
  const bool hadSidecar = resumeFrom_ > 0;
  if (resumeFrom_ > 0) {
    if (code == 206) {
      const auto range = ParseContentRange(_request->ResponseHeader("Content-Range"));
      if (!range || range->first != resumeFrom_ || range->last + 1 != range->total ||
          range->total > maxBytes_) {
        engine::Log::Warning("Download...cannot resume " + webUrl_ + " (Content-Range " +
                             _request->ResponseHeader("Content-Range").value_or("missing") +
                             "): starting over");
        restartNow_ = true;
        return false;
      }
      // The whole file stays within its cap, the kept part included.
      _request->maxBodyBytes = maxBytes_ - resumeFrom_;
      if (!OpenWriter(resumeFrom_)) return false;
      downloader_->AttachFile(_fs.get(), std::int64_t(resumeFrom_));
      hasValidator_ = true;
      engine::Log::Info("Download...resuming " + webUrl_ + " at byte " +
                        std::to_string(resumeFrom_));
      return true;
    }
    if (code != 200) return true;  // a failure: its body is dropped and Poll reports it
    // No ranges here, or the file changed since the copy began: never mix two versions.
    engine::Log::Info("Download..." + webUrl_ + " sent the whole file: starting over");
    resumeFrom_ = 0;
    if (!OpenWriter(0)) return false;
    downloader_->AttachFile(_fs.get(), 0);
  }
  // A small body most often arrives whole: its sidecar is written only if the transfer is cut
  // (DropOrKeep), sparing each of an update's many small files a file write and a rename. A
  // process killed half-way then starts such a file over, which costs less than that.
  if (code == 200) {
    const auto length = _request->ResponseHeader("Content-Length");
    std::uint64_t announced = 0;
    if (length) std::from_chars(length->data(), length->data() + length->size(), announced);
    if (announced == 0 || announced >= kEarlySidecarBytes)
      WriteSidecar();
    else {
      sidecarWhenCut_ = true;
      if (hadSidecar) {
        std::error_code ec;
        std::filesystem::remove(sidecar_, ec);  // it named the copy now started over
      }
    }
  }
  return true;
}

void StreamingWebRequest::WriteSidecar() {
  const std::string validator = ValidatorOf(*_request);
  // Tiny and not synced: a sidecar lost in a power cut costs a download from zero, no more.
  // Without a validator a kept copy could mix versions, so it is never resumed.
  engine::AtomicFileWriter w;
  hasValidator_ = !validator.empty() && w.Open(sidecar_) &&
                  w.Write(std::string(kSidecarMagic) + "\n" + webUrl_ + "\n" + validator + "\n") &&
                  w.Commit(/*durable=*/false);
  if (!hasValidator_) {
    std::error_code ec;
    std::filesystem::remove(sidecar_, ec);
  }
}

void StreamingWebRequest::DropPartial() {
  if (!resumable_) return;
  std::error_code ec;
  std::filesystem::remove(partial_, ec);
  std::filesystem::remove(sidecar_, ec);
}

void StreamingWebRequest::DropOrKeep(bool cut) {
  if (downloader_) {
    downloader_->beforeFirstChunk = nullptr;
    downloader_->DetachFile();
  }
  using Result = engine::WebRequest::Result;
  const bool transient =
      cut || (_request && (_request->result() == Result::ConnectionError ||
                           engine::WebRequest::IsTransient(
                               _request->result(), _request->responseCode(), _request->error())));
  // Before its file was opened, a resumed attempt's copy is the one its sidecar validated.
  bool validated = _fs ? hasValidator_ : resumeFrom_ > 0;
  const bool keepable = resumable_ && transient && !(downloader_ && downloader_->writeFailed());
  if (keepable && _fs && !validated && sidecarWhenCut_ && _request) {
    WriteSidecar();
    validated = hasValidator_;
  }
  if (keepable && validated) {
    if (!_fs) return;
    _fs->Keep();
    engine::Log::Info("Download...kept " + std::to_string(_fs->bytesWritten()) + " bytes of " +
                      localFile_ + " to resume");
    return;
  }
  if (_fs) _fs->Abort();
  DropPartial();
}

StreamingWebRequest::~StreamingWebRequest() { Dispose(); }

float StreamingWebRequest::Progress() {
  // A retry starts its body over; what is shown does not go back with it.
  if (downloader_) shownProgress_ = std::max(shownProgress_, downloader_->Progress());
  return shownProgress_;
}

bool StreamingWebRequest::keepWaiting() {
  seenProgress_ = Progress();
  engine::Invoke(OnProgress, seenProgress_);
  const bool waiting = Poll();
  seenCode_ = _request ? _request->responseCode() : -1;
  return waiting;
}

bool StreamingWebRequest::Stirred() {
  if (closing_) return _fs->closed();
  if (finished_) return true;
  if (retryAt_ >= 0) return engine::Time::unscaledTimeD() >= retryAt_;
  if (!_request || restartNow_) return true;
  if (_request->result() != engine::WebRequest::Result::InProgress ||
      _request->responseCode() != seenCode_)
    return true;
  return downloader_ && std::max(shownProgress_, downloader_->Progress()) != seenProgress_;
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
  if (restartNow_ || (resumeFrom_ > 0 && code == 416)) {
    // The kept copy cannot be continued: it goes, and the whole file is asked for at once.
    restartNow_ = false;
    if (downloader_) downloader_->beforeFirstChunk = nullptr;
    if (_fs) _fs->Abort();
    _fs.reset();
    _request->Dispose();
    _request.reset();
    DropPartial();
    StartAttempt();
    return !finished_;
  }
  const bool good = code == 200 || (code == 206 && resumeFrom_ > 0);
  // The status is known as soon as the response starts, so a 404 ends the wait without waiting
  // for its body. A refused or unwritable chunk (DataProcessingError) is a failure too.
  if (r == Result::ProtocolError || r == Result::ConnectionError ||
      r == Result::DataProcessingError || (code >= 1 && !good)) {
    if (RetryLater()) return true;
    Finish(false);
    return false;
  }
  if (r == Result::InProgress) return true;
  // An empty whole body reached no chunk, so no file was opened for it yet.
  if (!_fs && resumeFrom_ > 0 && code == 200) {
    resumeFrom_ = 0;
    OpenWriter(0);
  }
  Finish(true);
  return closing_ && !Settle();
}

bool StreamingWebRequest::RetryLater() {
  if (attempt_ >= kTransferRetries ||
      !engine::WebRequest::IsTransient(_request->result(), _request->responseCode(),
                                       _request->error()))
    return false;
  // A resumable attempt keeps what arrived for the next one; any other starts from nothing.
  Progress();
  DropOrKeep(/*cut=*/false);
  _fs.reset();
  _request->Dispose();
  _request.reset();
  retryAt_ =
      engine::Time::unscaledTimeD() + engine::WebRequest::RetryWait(kRetryDelaySeconds, attempt_);
  ++attempt_;
  return true;
}

void StreamingWebRequest::Finish(bool ok, bool cut) {
  if (finished_) return;
  finished_ = true;
  if (downloader_) {
    downloader_->beforeFirstChunk = nullptr;
    if (ok) downloader_->DetachFile();
  }
  if (!_fs) {
    if (!ok) DropOrKeep(cut);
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
  DropOrKeep(cut);
  _isError = true;
}

bool StreamingWebRequest::Settle() {
  if (!_fs->closed()) return false;
  closing_ = false;
  if (engine::Status st = _fs->status(); !st) {
    engine::Log::Error("Download... cannot write " + localFile_ + ": " + st.message());
    _isError = true;
    DropPartial();
  } else {
    if (resumable_ && hasValidator_) {
      std::error_code ec;
      std::filesystem::remove(sidecar_, ec);  // the copy is the file now
    }
    fileDigest_ = _fs->digest();
    bytesWritten_ = _fs->bytesWritten();
  }
  return true;
}

void StreamingWebRequest::Dispose() {
  // A transfer that ended but was never polled is settled like a polled one; one still running
  // is cut short and leaves nothing behind.
  if (!finished_ && _request && _request->isDone()) Poll();
  if (!finished_) Finish(false, /*cut=*/true);  // no further attempt either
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
