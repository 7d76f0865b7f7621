/*
 * Applies the shared retry settings to the update's GET requests and hands over finished bodies.
 */
#include "sprout/update/base_web_request.h"

#include "sprout/engine/io/web_request.h"

namespace sprout {

std::shared_ptr<engine::WebRequest> UpdateRequest(std::string url, std::uint64_t maxBody) {
  auto req = engine::WebRequest::Get(std::move(url));
  req->retries = kTransferRetries;
  req->retryDelay = kRetryDelaySeconds;
  req->maxBodyBytes = maxBody;
  return req;
}

std::string TakeBody(engine::WebRequest& request) {
  const auto& handler = request.downloadHandler();
  // Moving empties the handler's buffer, so take a body once; without a handler the result is
  // empty.
  if (auto* buffer = dynamic_cast<engine::DownloadHandlerBuffer*>(handler.get()))
    return std::move(buffer->bytes());
  return handler ? handler->text() : std::string();
}

}  // namespace sprout
