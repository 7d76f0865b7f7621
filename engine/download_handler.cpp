#include "engine/download_handler.h"

#include <algorithm>

#include "engine/web_request.h"

namespace engine {

float DownloadHandler::GetProgress() {
  if (done_) return 1.0f;
  if (contentLength_ <= 0) return 0.0f;
  return std::min(1.0f, float(double(received_) / double(contentLength_)));
}

bool DownloadHandler::Deliver(const char* data, std::size_t len, const WebRequest& owner) {
  // Pieces are cut to the handler's buffer size here, so every transport may hand over
  // whatever it read in one go.
  std::size_t step = maxChunk_ ? maxChunk_ : len;
  for (std::size_t off = 0; off < len; off += step) {
    std::size_t n = std::min(step, len - off);
    received_ += n;
    if (!ReceiveData(data + off, n)) return false;
    if (owner.isDone()) return true;
  }
  return true;
}

void DownloadHandler::DeliverContentLength(std::uint64_t n) {
  contentLength_ = std::int64_t(std::min<std::uint64_t>(n, INT64_MAX));
  ReceiveContentLengthHeader(n);
}

void DownloadHandler::DeliverComplete() {
  done_ = true;
  CompleteContent();
}

bool DownloadHandlerBuffer::ReceiveData(const char* data, std::size_t len) {
  bytes_.append(data, len);
  return true;
}

void DownloadHandlerBuffer::ReceiveContentLengthHeader(std::uint64_t contentLength) {
  // The announced length is only a hint: a lying server must not make us allocate gigabytes
  // up front.
  constexpr std::uint64_t kMaxReserve = 64u << 20;
  bytes_.reserve(std::size_t(std::min(contentLength, kMaxReserve)));
}

void DownloadHandlerBuffer::Dispose() { std::string().swap(bytes_); }

}  // namespace engine
