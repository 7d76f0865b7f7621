#include "sprout/engine/io/download_handler.h"

#include <algorithm>

#include "sprout/engine/io/web_request.h"

namespace sprout::engine {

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

bool DownloadHandler::DeliverRestart() {
  if (!Restart()) return false;
  received_ = 0;
  contentLength_ = -1;
  done_ = false;
  error_.clear();
  return true;
}

bool DownloadHandlerBuffer::Restart() {
  std::string().swap(bytes_);
  return true;
}

bool DownloadHandlerBuffer::ReceiveData(const char* data, std::size_t len) {
  const std::uint64_t need = bytes_.size() + len;
  const std::uint64_t limit = bodyLimit();
  if (need > bytes_.capacity() && limit) {
    if (contentLength() < 0 && limit <= kWholeLimitReserve) {
      // No length announced, a modest limit: room for all of it at once. Only the pages the
      // bytes land on are used, and the buffer never moves (a move holds two copies).
      bytes_.reserve(std::size_t(std::max(need, limit)));
    } else if (2 * std::uint64_t(bytes_.capacity()) > limit) {
      // Doubling, but never past the limit: left to itself a string may double from just under
      // the limit to nearly twice it (reserve doubles too).
      std::string grown;
      grown.reserve(std::size_t(std::max(need, limit)));  // from empty: exactly this much
      grown.append(bytes_);
      bytes_.swap(grown);
    }
  }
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

}  // namespace sprout::engine
