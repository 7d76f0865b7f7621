#include "update/streaming_web_request.h"

#include <filesystem>
#include <system_error>

#include "engine/event.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/web_request.h"
#include "update/streaming_downloader.h"

namespace sprout {

StreamingWebRequest::StreamingWebRequest(std::string webUrl, std::string localFile,
                                         std::int64_t totalSize)
    : localFile_(std::move(localFile)) {
  std::error_code ec;
  std::filesystem::remove(localFile_, ec);

  // The body goes to a temporary file beside the target and is renamed into place only once it
  // is whole, so a crash or a broken transfer never leaves a partial file under the real name.
  _fs = std::make_unique<engine::AtomicFileWriter>();
  if (engine::Status st = _fs->Open(localFile_); !st) {
    engine::Log::Error("Download... cannot create " + localFile_ + ": " + st.message());
    _fs.reset();
    downloader_ = std::make_shared<StreamingDownloader>(nullptr, kBufferSize, totalSize);
    _isError = true;
    finished_ = true;
    return;
  }

  _request = engine::WebRequest::Get(std::move(webUrl));
  // Uncompressed, so the announced length is the file's length and progress is true to it.
  _request->SetRequestHeader("Accept-Encoding", "");
  downloader_ = std::make_shared<StreamingDownloader>(_fs.get(), kBufferSize, totalSize);
  _request->SetDownloadHandler(downloader_);
  _request->SendWebRequest();
}

StreamingWebRequest::~StreamingWebRequest() { Dispose(); }

float StreamingWebRequest::Progress() { return downloader_ ? downloader_->Progress() : 0.0f; }

bool StreamingWebRequest::keepWaiting() {
  engine::Invoke(OnProgress, Progress());
  return Poll();
}

bool StreamingWebRequest::Poll() {
  if (finished_) return false;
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
    Finish(false);
    return false;
  }
  if (r == Result::InProgress) return true;
  Finish(true);
  return false;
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
    // No fsync: the zip packages fetched here are checked against their digest before use, and
    // syncing a large file would stall the frame.
    if (engine::Status st = _fs->Commit(/*durable=*/false); !st) {
      engine::Log::Error("Download... cannot write " + localFile_ + ": " + st.message());
      ok = false;
    }
  }
  if (!ok) {
    _fs->Abort();
    _isError = true;
  }
}

void StreamingWebRequest::Dispose() {
  // A transfer that ended but was never polled is settled like a polled one; one still running
  // is cut short and leaves nothing behind.
  if (!finished_) {
    if (_request && _request->isDone())
      Poll();
    else
      Finish(false);
  }
  _fs.reset();
  if (_request) {
    _request->Dispose();
    _request.reset();
  }
}

}  // namespace sprout
