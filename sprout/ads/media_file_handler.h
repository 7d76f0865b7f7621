// MediaFileHandler: a download handler that streams a response body into a temporary file next
// to `target`. Commit() renames the finished file into place; anything else (a failed, cut or
// aborted transfer, a body over `limit` bytes, destroying the handler uncommitted) leaves
// `target` as it was, so a cut download never sits under the real name.
//
//   auto file = std::make_shared<MediaFileHandler>(path, MediaFileHandler::kMaxBytes);
//   if (auto st = file->Open(); !st) ...;
//   req->SetDownloadHandler(file);
//   co_await req->SendWebRequest();
//   if (req->result() == Success) st = file->Commit(); else file->Abort();
//
// The limit is the handler's body ceiling, which the request enforces (a longer announced body
// is refused at its headers, a growing one cut off). Each piece is written as it arrives (on
// the main thread, as handlers are called), so a body is never held whole in memory; no fsync,
// which would hold the frame for a large video (the rename still keeps a killed process from
// leaving a torn file under the real name).
// REQUIRES: main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "sprout/engine/core/export.h"
#include "sprout/engine/core/status.h"
#include "sprout/engine/io/download_handler.h"

SPROUT_API_BEGIN

namespace sprout::engine {
class AtomicFileWriter;
}

namespace sprout {

class MediaFileHandler : public engine::DownloadHandlerScript {
 public:
  // Largest promotion file accepted.
  static constexpr std::uint64_t kMaxBytes = 64ull * 1024 * 1024;
  // Largest piece written at once, so one frame's write stays short.
  static constexpr std::size_t kChunkBytes = 256 * 1024;

  MediaFileHandler(std::filesystem::path target, std::uint64_t limit);
  ~MediaFileHandler() override;

  // Creates the temporary file. REQUIRES: before the request is sent.
  engine::Status Open();
  // Renames the whole body into place. Fails unless the body arrived complete and was written.
  engine::Status Commit();
  // Drops the temporary file.
  void Abort();

  bool ReceiveData(const char* data, std::size_t len) override;
  void CompleteContent() override { complete_ = true; }
  std::uint64_t BodyCeiling() const override { return limit_; }
  // A retried transfer would append to what the first attempt wrote.
  bool Restart() override { return false; }
  void Dispose() override { Abort(); }

 private:
  std::filesystem::path target_;
  std::uint64_t limit_;
  bool complete_ = false;
  std::unique_ptr<engine::AtomicFileWriter> writer_;
};

}  // namespace sprout

SPROUT_API_END
