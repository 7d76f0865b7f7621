// StreamingDownloader: the body receiver of StreamingWebRequest; hands each received chunk to the
// output file's background writer as it arrives, so a large body is never held in memory and the
// frame thread never waits on the disk.
//
// API summary:
//   StreamingDownloader(engine::BackgroundFileWriter* fs, std::size_t buffer, std::int64_t
//   totalSize); float Progress();          // 0 when the size is unknown; received/total; 1 once
//   complete bool IsComplete() const;   // _totalLen > 0 && _receivedLen >= _totalLen bool
//   writeFailed() const;  // a chunk could not be written (the request then fails)
//
// The file is owned by the StreamingWebRequest; a null file drops the bytes (they are still
// counted). `buffer` is the largest chunk handed over at once. While the writer is busy the
// handler takes no more (ReadyForData), so the transfer pauses instead of filling memory. Main
// thread only, like every download handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "sprout/engine/core/export.h"
#include "sprout/engine/io/download_handler.h"

SPROUT_API_BEGIN

namespace sprout::engine {
class BackgroundFileWriter;
}

namespace sprout {

class StreamingDownloader : public engine::DownloadHandlerScript {
 public:
  StreamingDownloader(engine::BackgroundFileWriter* fs, std::size_t buffer, std::int64_t totalSize);

  float Progress() { return GetProgress(); }
  bool IsComplete() const { return _totalLen > 0 && _receivedLen >= _totalLen; }
  bool writeFailed() const { return writeFailed_; }
  // Stops writing: later chunks are counted and dropped (the owner settled the file).
  void DetachFile() { _fileStream = nullptr; }
  // Writes later chunks to `fs`; `kept` bytes of the file were there before this response (a
  // resumed transfer), so they count as received and add to the announced length.
  void AttachFile(engine::BackgroundFileWriter* fs, std::int64_t kept);
  // Runs once, before the first chunk is handled, when the response's status and headers are
  // known; false refuses the body (the request fails). The owner clears it before it goes.
  std::function<bool()> beforeFirstChunk;
  std::int64_t totalLen() const { return _totalLen; }
  std::int64_t receivedLen() const { return _receivedLen; }

  float GetProgress() override;
  void ReceiveContentLengthHeader(std::uint64_t contentLength) override;
  bool ReceiveData(const char* data, std::size_t len) override;
  void CompleteContent() override;
  bool ReadyForData() const override;

 private:
  engine::BackgroundFileWriter* _fileStream;
  // Sizes are 64-bit so bodies of 2 GiB and more neither wrap nor overflow.
  std::int64_t _totalLen;
  std::int64_t _receivedLen = 0;
  bool writeFailed_ = false;
  bool started_ = false;
  bool lengthAnnounced_ = false;
};

}  // namespace sprout

SPROUT_API_END
