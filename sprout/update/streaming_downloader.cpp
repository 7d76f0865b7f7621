/*
 * Counts a response body as it arrives and passes each chunk to the attached background writer, if
 * there is one. The received and total counts drive the progress, and AttachFile shifts them when
 * kept bytes precede the body.
 */
#include "sprout/update/streaming_downloader.h"

#include <string_view>

#include "sprout/engine/io/background_file_writer.h"

namespace sprout {

StreamingDownloader::StreamingDownloader(engine::BackgroundFileWriter* fs, std::size_t buffer,
                                         std::int64_t totalSize)
    : engine::DownloadHandlerScript(buffer), _fileStream(fs), _totalLen(totalSize) {}

float StreamingDownloader::GetProgress() {
  if (_totalLen == 0) return 0.0f;
  if (_receivedLen < _totalLen) return float(double(_receivedLen) / double(_totalLen));
  return 1.0f;
}

void StreamingDownloader::ReceiveContentLengthHeader(std::uint64_t contentLength) {
  _totalLen = std::int64_t(contentLength);
  lengthAnnounced_ = true;
}

void StreamingDownloader::AttachFile(engine::BackgroundFileWriter* fs, std::int64_t kept) {
  _fileStream = fs;
  _receivedLen += kept;
  // With 3000 bytes kept and 7000 announced, the total becomes 10000 and progress starts at 0.3.
  if (lengthAnnounced_) _totalLen += kept;
}

bool StreamingDownloader::ReceiveData(const char* data, std::size_t len) {
  if (!started_) {
    started_ = true;
    // The hook may call AttachFile, so it must run before _fileStream is looked at; otherwise the
    // first chunk would miss the file.
    if (auto hook = std::move(beforeFirstChunk); hook && !hook()) {
      SetError("refused the response");
      return false;
    }
  }
  if (_fileStream) {
    if (engine::Status st = _fileStream->Write(std::string_view(data, len)); !st) {
      // A body with a hole must not pass for a complete file: fail the request.
      writeFailed_ = true;
      SetError("write failed: " + st.message());
      return false;
    }
  }
  _receivedLen += std::int64_t(len);
  return true;
}

void StreamingDownloader::CompleteContent() { _receivedLen = _totalLen; }

bool StreamingDownloader::ReadyForData() const { return !_fileStream || !_fileStream->Busy(); }

}  // namespace sprout
