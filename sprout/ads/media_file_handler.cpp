/*
 * Streams a download into an atomic file writer: Open creates it, ReceiveData appends each piece,
 * and Commit or Abort ends it, so a null writer_ means not opened, failed or already finished.
 */
#include "sprout/ads/media_file_handler.h"

#include <string_view>

#include "sprout/engine/io/files.h"

namespace sprout {

MediaFileHandler::MediaFileHandler(std::filesystem::path target, std::uint64_t limit)
    : engine::DownloadHandlerScript(kChunkBytes), target_(std::move(target)), limit_(limit) {}

MediaFileHandler::~MediaFileHandler() = default;

engine::Status MediaFileHandler::Open() {
  writer_ = std::make_unique<engine::AtomicFileWriter>();
  engine::Status st = writer_->Open(target_);
  if (!st) writer_.reset();
  return st;
}

bool MediaFileHandler::ReceiveData(const char* data, std::size_t len) {
  if (!writer_) {
    SetError("no file to write to");
    return false;
  }
  if (engine::Status st = writer_->Write(std::string_view(data, len)); !st) {
    SetError("write failed: " + st.message());
    writer_.reset();
    return false;
  }
  return true;
}

engine::Status MediaFileHandler::Commit() {
  // A failed write has already dropped writer_, so a later Commit ends here and returns the text
  // held by error().
  if (!writer_ || !complete_ || !error().empty()) {
    Abort();
    return engine::Status::Error(engine::Status::Kind::IoError,
                                 error().empty() ? "the body did not arrive whole" : error());
  }
  engine::Status st = writer_->Commit(/*durable=*/false);
  writer_.reset();
  return st;
}

void MediaFileHandler::Abort() {
  if (writer_) writer_->Abort();
  // Once reset, a repeated Abort does nothing, as when Dispose follows one.
  writer_.reset();
}

}  // namespace sprout
